// The 16-bit kernels of the second FFT versions "Radix 4 DIT MMX" (one RF
// channel) and "Twin Radix 4 DIT MMX" (two). They transform `fft2_size`
// samples of the int16 timf2 from `timf2_fft2_rd` (weak plus strong part)
// into slot `fft2_index` of `fft2_int16`, in saturating 16-bit arithmetic:
// sums saturate, a twiddle product is the exact 32-bit sum of two products
// shifted right by 15 (16 where a pass halves) and saturated.
//
// The step machine calls a first stage, the radix-4 passes and a final pass;
// together they store about -2^-h sum_t z[t] e^(+j 2 pi t m / N) at bin m,
// h the halvings of the passes (the attenuation). A pass reads its geometry
// from `fft2_span`, `fft2_group` (16-bit values) and `fft2_tw_step`, and
// leaves them set for the next pass.
//
// With `mmx_present` the kernels work in the 16-bit lanes of SSE2; without
// it in portable code with the same results.
#pragma once

// First stages: 4-point transforms of the bit-reversed samples, conjugated.
// The window variants multiply every value by its window entry first: gain
// w/2^15 with one channel, w/2^14 with two.
void fft2_input_mmx();
void fft2_input_mmx_win();
void fft2_input_twin_mmx();
void fft2_input_twin_mmx_win();

// Radix-4 passes without scaling, halving once and halving twice.
void fft2_pass_mmx();
void fft2_pass_half_mmx();
void fft2_pass_quarter_mmx();
void fft2_twin_pass_mmx();
void fft2_twin_pass_half_mmx();
void fft2_twin_pass_quarter_mmx();

// The last pass (radix 4 halving twice, or radix 2 halving once for an odd
// log2 size), then every real part negated: in two's complement with one
// channel (-32768 stays), saturating with two.
void fft2_final_pass_mmx();
void fft2_twin_final_pass_mmx();
