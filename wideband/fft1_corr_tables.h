// The per-bin corrections of fft1 and the passband they cover.
#pragma once

#include <atomic>
#include <cstdint>

// Per bin one complex factor per RF channel (it includes the fft1 gain),
// and the passband amplitude.
extern float* fft1_filter_corr;
extern float* fft1_filter_ampl;
// Bit 0: the filter correction comes from a calibration; bit 1: the I/Q
// correction table is valid.
extern std::atomic<int32_t> corr_flags;
// The bins shown by the wide graph.
extern int32_t wg_first_point;
extern int32_t wg_last_point;
// The bins that get the filter correction and the power spectrum.
extern int32_t fft1_first_bin;
extern int32_t fft1_last_bin;
// The calibrated passband.
extern int32_t fft1_pass_first;
extern int32_t fft1_pass_last;
// Bins at each end outside the corrected range and its mirror image.
extern int32_t fft1_margin_bins;
// Sum of the squared amplitudes over all bins.
extern float fft1_ampl_sumsq;
// Loudness correction of the weak part for the strong-marked bins.
extern float fft1_level_factor;
