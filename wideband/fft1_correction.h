// The correction of every fft1 transform by the filter table, its power
// rows, the running sums of the averaged spectrum and the wide-graph
// waterfall rows made from them.
#pragma once

#include <atomic>
#include <cstdint>

// Transforms already in the power row at `fft1_power_wr`; a row is complete
// after "avg1num" transforms. The correction moves `fft1_corr_index` and
// `fft1_corr_pos` (one writer: F1c1, Tf2 or Wdsp alone).
extern int32_t fft1_power_count;
// Complete power rows made while the second FFT is on (the strong-signal
// search runs on each).
extern std::atomic<int32_t> fft1_new_power_rows;

// The request for a full recomputation of the running sums (set by the
// wide graph); the slices of the exact recomputation go on at
// `fft1_sum_next`.
extern std::atomic<int32_t> fft1_sums_dirty;

// Transforms in the long-term cross sums, and the reset handshake (the
// command thread bumps the request).
extern int32_t fft1_cross_count;
extern std::atomic<int32_t> fft1_cross_reset_req;
extern int32_t fft1_cross_reset_done;

// Value offset of the next waterfall row to write; rows move backwards, so
// the newest row has the lowest offset. The screen thread reads behind it.
extern std::atomic<int32_t> wg_waterfall_line;
// Power-ring offset of the next complete row for the waterfall, and the
// transforms in the row being built.
extern int32_t wg_waterfall_rd;
extern int32_t wg_waterfall_count;

void correct_fft1_transform();
// Inside critical section 1.
void update_fft1_power_sums();
void show_fft1_avg_count();
void accumulate_wg_waterfall();
void advance_wg_waterfall();
