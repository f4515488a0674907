// The first FFT of one step of timf1: input stage, core and output stage of
// the chosen implementation, then the I/Q image correction, the spectrum
// direction, the half exchange of a TIMF2 network receive and the channel-2
// correction.
#pragma once

#include <atomic>
#include <cstdint>

// +1 or -1: the direction of the input spectrum.
extern std::atomic<int32_t> fft1_direction;

// Turns the step of timf1 whose new data begins at byte `timf1_pos` into
// fft1_transforms_per_call consecutive transforms from `slot` on. `work` is
// the calling thread's work buffer (8 x fft1_size floats for the quad rows);
// `worker` only names the thread in a message.
void transform_fft1_block(int32_t timf1_pos, float* slot, float* work, int32_t worker);

// The portable input stages that the x86 ones stand in for, reading the
// timf1 samples of the call at byte `timf1_pos` (16- or 32-bit by the input
// mode), windowed with `window` unless it is null: both channels of
// two-channel I/Q side by side, and four consecutive real transforms of one
// channel as two twin transforms of 2 x fft1_size points. Each puts the
// points in bit-reversed order through the first radix-4 stage.
void fft1_input_twin_radix4_iq(int32_t timf1_pos, float* slot, const float* window);
void fft1_input_real_quad(int32_t timf1_pos, float* work, const float* window);
