// The SSE kernels of the fft1 implementations "Twin Radix 4 DIT SIMD" and
// "Quad Radix 4 DIT SIMD real".
#pragma once

#include <cstdint>

#include "wideband/fft_tables.h"

// The radix-4 DIT passes over twin data after the input stage, ending in
// the fft1 bin order.
void fft_twin_radix4_dit_simd(int32_t points, int32_t n, float* data, const SinCos* table);

// Input stages that read timf1 from the byte position of the call.
void fft1_input_twin_radix4_simd_i16(int32_t timf1_pos, float* slot);
void fft1_input_twin_radix4_simd_i16_win(int32_t timf1_pos, float* slot);
void fft1_input_twin_radix4_simd_i32(int32_t timf1_pos, float* slot);
void fft1_input_twin_radix4_simd_i32_win(int32_t timf1_pos, float* slot);
void fft1_input_real_quad_simd_i16(int32_t timf1_pos, float* work);
void fft1_input_real_quad_simd_i16_win(int32_t timf1_pos, float* work);
