// The wide graph's spectrum and waterfall drawing.
#pragma once

#include <cstdint>

// Recomputes the running power sums exactly for the bins first..last from
// the `wg_avg_groups` power rows that end with the row at float offset
// `newest` (and the cross sums while the correlation spectrum is on).
// Clears `fft1_sums_dirty`. Called inside critical section 1.
void sum_wg_spectra(int32_t newest, int32_t first, int32_t last);
