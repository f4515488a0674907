// fft3 of every mix1 channel's timf3 region into the fft3 ring, with the
// averaged spectrum and waterfall rows of the baseband graph and the
// squelch detector of the listening channel.
#pragma once

#include <atomic>
#include <cstdint>

// The fft3 ring: float offsets of the next transform written and of the
// next one taken by the baseband stage; its length and mask.
extern std::atomic<int32_t> fft3_wr;
extern std::atomic<int32_t> fft3_baseb_rd;
extern int32_t fft3_ring_floats;
extern int32_t fft3_mask;
// Floats of one ring slot (room for all eight channels), and the new timf3
// points per transform.
extern int32_t fft3_block;
extern int32_t fft3_new_points;

// The averaging of the listening channel's spectrum: the history row
// written next, the rows summed so far, the next point summed afresh, the
// transforms since the last squelch test.
extern int32_t fft3_history_row;
extern std::atomic<int32_t> fft3_avg_count;
extern int32_t fft3_recompute_pos;
extern int32_t fft3_squelch_count;
extern double bg_spectrum_request_time;
// Transforms summed into the waterfall row being built.
extern int32_t bg_waterfall_count;
// The last time the squelch detector found a signal.
extern std::atomic<double> squelch_open_time;

void compute_fft3();
void detect_squelch();
void make_bg_waterfall_row();
// Clears the averaging and waterfall state (the fft3 set-up does it).
void reset_fft3_averages();
