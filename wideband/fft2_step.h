// The second FFT step machine.
#pragma once

#include <cstdint>

// Slot being computed and the slot mask of the fft2 ring.
extern int32_t fft2_index;
extern int32_t fft2_slot_mask;
// Complete slots, counted up to fft2_slot_mask.
extern int32_t fft2_valid_count;
// Sum of the power rows since the start of the waterfall row being built,
// two channels: four floats per point (the one-channel sum is the
// allocation's `fft2_power_sum`).
extern float* fft2_power2_sum;
// Seconds of input per fft2 transform.
extern float fft2_transform_time;
