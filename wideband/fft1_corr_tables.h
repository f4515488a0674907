// The fft1 correction tables: filter response, passband and I/Q balance.
#pragma once

#include <cstdint>

// Per bin one complex factor per RF channel, and the passband amplitude.
extern float* fft1_filter_corr;
extern float* fft1_filter_ampl;
// Bit 0 the filter correction is calibrated, bit 1 the I/Q table is valid.
extern int32_t corr_flags;
// The bins shown by the wide graph, corrected and powered, and the
// calibrated passband.
extern int32_t wg_first_point;
extern int32_t wg_last_point;
extern int32_t fft1_first_bin;
extern int32_t fft1_last_bin;
extern int32_t fft1_pass_first;
extern int32_t fft1_pass_last;
// Sum of the squared amplitudes over all bins.
extern float fft1_ampl_sumsq;
// Loudness correction of the weak part for the strong-marked bins.
extern float fft1_level_factor;
