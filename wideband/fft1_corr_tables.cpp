/*
 * Defines the variables shared by the passband setup and the correction.
 */
#include "wideband/fft1_corr_tables.h"

std::atomic<int32_t> corr_flags{0};
int32_t fft1_first_bin;
int32_t fft1_last_bin;
int32_t fft1_margin_bins;
