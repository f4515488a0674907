// Sizes of the receive chain, set once per mode start.
#pragma once

#include <cstdint>

extern int32_t fft1_size;
