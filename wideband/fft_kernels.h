// The portable transform kernels. Each works in place on points of two
// floats (re, im), or four for the twin forms (transform A, then B, sharing
// every twiddle), takes its twiddles from a sine/cosine table of N/2 entries
// and allocates nothing. With the yield flag set a kernel gives up the time
// slice before each pass, so long transforms do not starve other threads on
// a single processor.
#pragma once

#include <cstdint>

#include "wideband/fft_tables.h"

// Complete radix-2 decimation-in-frequency transforms, natural order in and
// out: all passes, then the bit-reverse reordering.
void fft_radix2_dif_fwd(int32_t size, int32_t n, float* data, const SinCos* table,
                        const uint16_t* bitrev, int32_t yield);
void fft_radix2_dif_inv(int32_t size, int32_t n, float* data, const SinCos* table,
                        const uint16_t* bitrev, int32_t yield);
void fft_twin_radix2_dif_fwd(int32_t size, int32_t n, float* data, const SinCos* table,
                             const uint16_t* bitrev, int32_t yield);
void fft_radix2_dif_fwd_dbl(int32_t size, int32_t n, double* data, const SinCosDbl* table,
                            const uint16_t* bitrev);
// Scaled by 1/size, so it undoes the forward transform.
void fft_radix2_dif_inv_dbl(int32_t size, int32_t n, double* data, const SinCosDbl* table,
                            const uint16_t* bitrev);
// Twiddle e^(+j theta) despite its name, with a 32-bit bit-reverse table.
void fft_radix2_dif_fwd_i32(int32_t size, int32_t n, float* data, const SinCos* table,
                            const int32_t* bitrev, int32_t yield);

// The middle passes 1 .. n-2 of a radix-2 DIF transform with twiddle
// e^(+j theta); the caller does the first pass and the last one.
void fft_radix2_dif_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                           int32_t yield);
void fft_twin_radix2_dif_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                                int32_t yield);

// The radix-4 DIT passes after the first stage: the caller has put the
// samples in bit-reversed order and made the 4-point transform of every
// group of four. Position m then holds conj(X[(m + size/2) mod size]).
void fft_radix4_dit_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                           int32_t yield);
void fft_twin_radix4_dit_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                                int32_t yield);

// Transform of `points` real floats given in bit-reversed order; `half_n` is
// log2(points) - 1 and the table has points/2 entries of 2*pi*k/points. The
// result is half-complex: data[k] = Re X[k] for k <= points/2,
// data[points - k] = Im X[k].
void fft_split_radix_real(float* data, int32_t points, int32_t half_n, const SinCos* table);

// Radix-4 decimation-in-time passes with the kernel e^(-j theta) over points
// of `parts` complex values side by side (1, 2 or 4), after a first stage
// of 4-point transforms of bit-reversed inputs. One pass combines groups of
// `len` points (twiddle entries k * size/len); the radix-2 pass ends an odd
// log2 size. With `conjugate` every result is conjugated in place.
void fft_parts_radix4_dit_pass(int32_t size, int32_t len, int32_t parts, float* data,
                               const SinCos* table, bool conjugate);
void fft_parts_radix2_dit_last_pass(int32_t size, int32_t parts, float* data, const SinCos* table,
                                    bool conjugate);

// Exchanges points i and i + size/2: zero frequency to the middle or back.
void swap_fft_halves(int32_t size, float* data);
