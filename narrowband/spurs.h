// Spur detection, tracking and removal.
#pragma once

#include <atomic>
#include <cstdint>

// Builds the tone template and clears the spur arrays.
void make_spur_template();

// The averaging length in transforms and the constants derived from it.
extern int32_t spur_navg;
extern int32_t spur_smooth_len;
extern float spur_max_pstep;
extern float spur_min_snr;
extern float spur_keep;
extern float spur_gain;
extern float spur_sumsq;

// Entries of the spur table.
extern int32_t spur_count;
// Ring index of the newest transform and the count of transforms made, set
// by the producing step before the cancellation or the search.
extern int32_t spur_newest;
extern int32_t spur_tcount;
// Transforms in the detection sum being built, the sums (one channel: one
// float per bin; two channels: four) and the spectrum handed to the
// detection.
extern int32_t spur_avg_count;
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
// Cancels every spur of the table in the transform at `spur_newest`.
void remove_spurs();
// Where the automatic search looks next, and the requests of key C and of
// the wide graph's spur button.
extern int32_t spur_scan_pos;
extern std::atomic<int32_t> spur_clear_request;
// The fft1 (or fft2) point of each spur.
extern int32_t* spur_bin;
// The request of key E: one more spur searched for and added.
extern std::atomic<int32_t> spur_add_request;
