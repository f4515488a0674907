// The x86 radix-2 DIF passes: the contract of fft_radix2_dif_passes, for one
// transform or two side by side.
#pragma once

#include <cstdint>

#include "wideband/fft_tables.h"

void fft_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table, int32_t yield);
void fft_twin_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table,
                             int32_t yield);
