// The AFC graph window.
#pragma once

#include <cstdint>

// Graph position of the newest transform, advanced by one per transform by
// the spectrum source, and its mask (graph positions - 1).
extern int32_t afc_transform_index;
extern int32_t afc_transform_mask;
