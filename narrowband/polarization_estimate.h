// The adaptive polarization estimate of two RF channels.
#pragma once

#include <cstdint>

// Entries of the estimate's history table.
extern int32_t pol_history_count;

// Moves the polarization towards the estimate from the main-filter work
// values (x, y) of the `points` picked bins.
void estimate_polarization(const float* work, int32_t points);
