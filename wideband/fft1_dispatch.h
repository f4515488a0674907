// The fft1 dispatch and its input and output stages.
#pragma once

#include <cstdint>

// +1 or -1: the orientation of the spectrum.
extern int32_t fft1_direction;
