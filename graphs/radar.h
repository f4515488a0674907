// Radar mode and its window: the radar thread finds the pulse rows in the
// fft1 power ring, measures the pulse period and adds the rows after each
// pulse into a picture that the radar graph shows.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

// The boxes of the window: its four edges, then the entries.
constexpr int32_t RG_BUTTON_COUNT = 7;
enum RgButton : int32_t {
  RG_TOP = 0,
  RG_BOTTOM = 1,
  RG_LEFT = 2,
  RG_RIGHT = 3,
  RG_TIME = 4,
  RG_ZERO = 5,
  RG_GAIN = 6,
};
extern ButtonBox rg_buttons[RG_BUTTON_COUNT];
extern int32_t rg_window_open;
extern int32_t rg_list_index;
extern float rg_colour_gain;
extern float rg_colour_zero;

// The "rad" block. Row arrays of R entries (the rows of the fft1 power
// ring), the scratch of the period measurement (R entries), and the
// picture: rg_rows_per_pulse rows of rg_bins sums.
extern float* rg_row_ratio;
extern int32_t* rg_row_peak_bin;
extern int32_t* rg_pulse_list;
extern float* rg_row_noise;
extern int32_t* rg_interval_scratch;
extern float* rg_picture;
extern int32_t rg_picture_cols;
extern int32_t rg_picture_rows;

// The pulse train, written by the radar thread, read by the screen thread.
extern std::atomic<int32_t> rg_pulse_interval;
extern std::atomic<int32_t> rg_pulse_bin;
extern std::atomic<int32_t> rg_rows_per_pulse;
extern std::atomic<int32_t> rg_first_bin;
extern std::atomic<int32_t> rg_end_bin;
// 0 until a pulse train has been acquired.
extern std::atomic<int32_t> rg_bins;
extern std::atomic<int32_t> rg_update_pulses;
extern std::atomic<float> rg_decay;
extern int32_t rg_pulses_since_update;
// Float offset in fft1_power of the next row the thread reads.
extern std::atomic<int32_t> rg_power_pos;

// What the radar thread keeps between rows: the ring row being examined,
// the search start, the threshold, acquisition (0) or tracking (1), the
// pulse count (while tracking the list position), and the noise total of
// an acquisition scan's pulses.
struct RgTracker {
  int32_t row;
  int32_t start;
  float threshold;
  int32_t tracking;
  int32_t pulses;
  float noise_total;
};
extern RgTracker rg_tracker;

// Reads par_<mode>_rg or takes the defaults, registers and makes the window.
void init_rg_window();
// Lays out and draws the window and makes the "rad" block anew; with
// `redraw` the area of the kept rectangle is cleared first. The radar
// thread is held meanwhile and searches for the pulse train again after it.
void make_rg_window(int32_t redraw);
void compute_rg_colour_factors();
void compute_rg_averaging();

// The radar thread.
void run_radar();
// The tracker at thread start: every row before `row` is skipped.
void start_rg_tracker(int32_t row);
// Acquisition from the newest row on, with no pulse train shown.
void restart_rg_acquisition();
// The row figures of the power row at rg_power_pos, stored as row
// rg_tracker.row, then acquisition or tracking.
void rg_pulse_step();
// Adds the rows after the pulse at ring row `row` into the picture.
void accumulate_rg_echo(int32_t row);

// Updater of SCREQ_RG_UPDATE.
void update_rg();
// Pick routine of the radar graph: installs the mouse routine for the press.
void pick_rg_mouse_handler();
void rg_button_callback();
void rg_time_entry_done();
void rg_zero_entry_done();
void rg_gain_entry_done();
