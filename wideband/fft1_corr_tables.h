// The per-bin corrections of fft1 and the passband they cover.
#pragma once

#include <atomic>
#include <cstdint>

// Bit 0: the filter correction comes from a calibration; bit 1: the I/Q
// correction table is valid.
extern std::atomic<int32_t> corr_flags;
// The bins that get the filter correction and the power spectrum.
extern int32_t fft1_first_bin;
extern int32_t fft1_last_bin;
// Bins at each end outside the corrected range and its mirror image.
extern int32_t fft1_margin_bins;
