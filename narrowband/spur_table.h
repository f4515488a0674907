// Spur detection and the spur table.
#pragma once

#include <cstdint>

// Entries of the spur table.
extern int32_t spur_count;
// Ring index of the newest transform and the count of transforms made, set
// by the producing step before the cancellation or the search.
extern int32_t spur_newest;
extern int32_t spur_tcount;
// Averaging length in transforms (at least 4), and the transforms in the
// detection sum being built.
extern int32_t spur_navg;
extern int32_t spur_avg_count;
// The detection sums (one channel: one float per bin; two channels: four)
// and the spectrum handed to the detection.
extern float* spur_avg_sum;
extern float* spur_avg_sum2;
extern float* spur_detect;
// Bins of the detection range, both ends included.
extern int32_t spur_search_lo;
extern int32_t spur_search_hi;

// Screens `spur_detect` after each complete sum; returns the scan position.
int32_t detect_spurs();
// One bounded step of the automatic spur search.
void run_spur_search();
