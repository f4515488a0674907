// The second FFT step machine: one fft2 transform of the limited timf2 as a
// sequence of short steps, then the spur removal, the power rows and sums,
// the wide-graph waterfall rows made from fft2, the high-resolution request,
// the AFC marks and the ring positions.
#pragma once

#include <atomic>
#include <cstdint>

// Slot being computed, its value offset is `fft2_wr`; the slot mask of the
// fft2 ring; the newest complete slot.
extern std::atomic<int32_t> fft2_index;
extern int32_t fft2_slot_mask;
extern std::atomic<int32_t> fft2_last_index;
// Complete slots, counted up to fft2_slot_mask.
extern std::atomic<int32_t> fft2_valid_count;
// Sum of the power rows since the start of the waterfall row being built,
// two channels: four floats per point (the one-channel sum is the
// allocation's `fft2_power_sum`).
extern float* fft2_power2_sum;
// Seconds of input per fft2 transform.
extern float fft2_transform_time;

// The step to do next: 0 starts a transform, -1 when it is done.
extern int32_t fft2_state;
// The pass bookkeeping of the radix-4 versions: bits done, the twiddle
// step, the distance of a butterfly's points and the group length (floats,
// or 16-bit values in the MMX versions).
extern int32_t fft2_pass;
extern int32_t fft2_tw_step;
extern int32_t fft2_span;
extern int32_t fft2_group;
// Transforms since the last high-resolution spectrum request.
extern int32_t hg_spectrum_count;

// The ring positions and counts at their start, for the sizes of the mode.
void reset_fft2_ring();
// Performs the step named by `fft2_state` and sets the next one.
void step_fft2();
