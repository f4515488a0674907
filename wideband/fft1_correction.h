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
// A change of the filter table while transforms are corrected: between
// the two calls the correction reads a copy of the old table, so that
// every transform is corrected by one whole table.
void begin_filter_corr_change();
void end_filter_corr_change();
// The same for `fft1_iq_corr`, which the fft1 transforms apply: a transform
// takes the table once and releases it when its channels are corrected.
void begin_iq_corr_change();
void end_iq_corr_change();
const float* acquire_iq_corr_table();
void release_iq_corr_table();
// One transform's power row (one channel: a float per bin; two: |X1|^2,
// |X2|^2, Im and Re of X1 conj X2) more in the spur-detection average; a
// complete average goes to the spur code. Two channels sum bins first2 ..
// last2.
void add_to_spur_average(const float* row, int32_t first2, int32_t last2);
// The power of the two channels combined at their best polarization, from
// the four sums of a bin; 0 when both are silent.
float two_channel_power(const float* sums);
// 1000 log10 of a scaled power, -32767 for 0 or an invalid power; the
// waterfall's int16 of such a value, truncated and limited.
float waterfall_log(float scaled);
int16_t waterfall_value(float v);
// Inside critical section 1.
void update_fft1_power_sums();
void show_fft1_avg_count();
void accumulate_wg_waterfall();
void advance_wg_waterfall();
