// fft1 dispatch: one step of timf1 into the next fft1 transforms.
#pragma once

#include <cstdint>

// Spectrum direction: +1 or -1.
extern int32_t fft1_direction;

// The step begins at byte `timf1_pos`; writes the call's transforms from
// `slot` on, using `work` of the calling thread.
void transform_fft1_block(int32_t timf1_pos, float* slot, float* work, int32_t worker);
