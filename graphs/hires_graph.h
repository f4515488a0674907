// The high-resolution graph: the fft2 power spectrum around the main
// listening frequency, one pixel per bin, with the controls of the selective
// limiters and the strong-signal search.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

constexpr int32_t HG_BUTTON_COUNT = 26;
// Box indexes; 0..3 are the edges.
enum HgBox : int32_t {
  HG_TOP = 0,
  HG_BOTTOM = 1,
  HG_LEFT = 2,
  HG_RIGHT = 3,
  HG_MODE_DUMB = 4,
  HG_MODE_CLEVER = 5,
  HG_TIMF2_RATE = 6,
  HG_WEAK_GAIN_UP = 7,
  HG_WEAK_GAIN_DOWN = 8,
  HG_STRONG_GAIN_UP = 9,
  HG_STRONG_GAIN_DOWN = 10,
  HG_TIMF2_LINES = 11,
  HG_TIMF2_HOLD = 12,
  HG_SPEK_AVGNUM = 13,
  HG_SPEK_GAIN = 14,
  HG_SPEK_ZERO = 15,
  HG_MAP65_GAIN = 16,
  HG_MAP65_STRONG = 17,
  HG_SELLIM_PAR1 = 18,
  HG_SELLIM_PAR8 = 25,
};
extern ButtonBox hg_buttons[HG_BUTTON_COUNT];

// What make_hg_window lays out: the curve's rows, the S/N bars, the level
// bar and its logarithmic scale (level L at x = level_left +
// trunc(ln(L / level_p) / level_c)).
struct HgLayout {
  int32_t spectrum_top;
  int32_t baseline;
  int32_t bins_shown;
  int32_t bars_bottom;
  int32_t bars_top;
  int32_t bar_height;
  int32_t afc_fifth_y;
  int32_t level_left;
  int32_t level_right;
  int32_t level_y[2];
  int32_t level_height;
  double level_p;
  double level_c;
  int32_t level100_x;
};
extern HgLayout hg_layout;

// The vertical scale that redraw_hg_window computes: dB per pixel, pixels
// per unit of log10 power, the power factor of the curve and the level of
// the baseline (dB).
struct HgScale {
  float db_per_px;
  float px_per_log10;
  double power_factor;
  double baseline_db;
};
extern HgScale hg_scale;

// The S/N bars' ends (fft1, fft2) and the ends as drawn (-1: draw anew).
extern int32_t hg_snr_end_y[2];
extern int32_t hg_snr_drawn_y[2];
// The level bar: each channel's filled length (-1 forgotten), the drawn
// columns of the clever and dumb limit lines (-1 none).
extern int32_t hg_level_fill[2];
extern int32_t hg_clever_line_x;
extern int32_t hg_dumb_line_x;
// The curve's previous row per column (two per column with two channels),
// in the window's memory block.
extern int16_t* hg_curve_y;
// Overflows of the 16-bit timf2 path seen by the timf2 display.
extern int32_t hg_timf2_overflow;
// Scale of the TIMF2 network stream, 10^(-"map65 gain"/20).
extern float timf2_net_scale;

// Pick routine of the high-resolution graph: installs the mouse routine for the press.
void pick_hg_mouse_handler();
// The mouse routines it installs.
void hg_button_callback();
void drag_hg_fft1_snr();
void drag_hg_fft2_snr();
void drag_hg_clever_limit();
void drag_hg_dumb_limit();
void pick_hg_frequency();

// Reads par_<mode>_hg or sets defaults, lays out and registers the window.
void init_hg_window();
// The record's defaults, and its checks: a failing test gives the defaults,
// values out of use here are corrected.
void set_hg_defaults();
void check_hg_parameters();
// par_<mode>_hg, or the defaults when it cannot be read, checked.
void read_hg_parameters();
// Lays out the window from the record; with `redraw` its old place is cleared.
void make_hg_window(int32_t redraw);
// The S/N threshold of a bar ending at row `end_y`; an end within 2 pixels
// of the base is moved to 2 pixels above it.
float hg_snr_of_end(int32_t& end_y);
// Rebuilds the averaged spectrum from the stored transforms when the
// averaging window moved other than by the second FFT's own advance, and
// asks for new display sums.
void average_hg_spectrum();
// The averaging window's start for the newest transform number `newest`
// (the slot the second FFT fills next): the window holds the "spek avgnum"
// transforms before it, from `hg_avg_start`.
int32_t hg_average_start(int32_t newest);
extern std::atomic<int32_t> hg_avg_start;
// The second FFT's own step: the power row `row` is complete, the window
// takes it and drops its oldest rows down to "spek avgnum".
void advance_hg_average(int32_t row);
// The display sums of the visible bins (two RF channels: the co- and
// cross-polar powers of `pg_current`), which the screen thread makes before
// it draws the curve. The polarization window calls the second when the
// coefficients change: it asks the screen thread for new sums.
void sum_hg_display();
void sum_hg_polarized_display();
// After the stored fft2 rows of bins first .. last (both included) were
// changed in place, the averaged sums of those bins are summed again from
// the rows, and the display sums at the next drawing.
void rebuild_hg_average_bins(int32_t first, int32_t last);
// The fft2 bin of the curve's first column.
extern int32_t hg_first_bin;

// Entry completions of boxes 13 to 16.
void set_hg_avgnum();
void set_hg_spek_gain();
void set_hg_spek_zero();
void set_hg_map65_gain();

// The level bar's column of level L.
int32_t hg_level_x(double level);
// Releases the window's memory block at the end of the mode.
void free_hg_memory();

// The screen thread's updaters of the high-resolution graph.
void draw_hg_spectrum();
void draw_hg_map65_boxes();
void draw_hg_sellim_boxes();
void draw_hg_timf2();
void draw_hg_overload();
void draw_hg_frequency_scale();
void redraw_hg_window();
void draw_hg_snr_bars();
// Forgets both drawn S/N bars, so that the next draw starts from the base.
void reset_hg_snr_bars();
// The map65 boxes take part only while the TIMF2 stream is sent.
bool hg_map65_boxes_shown();
extern int32_t hg_window_open;
// Curve columns, frequency of the first column and Hz per column; the rows
// of the two marker lines; the background colour of every screen row.
extern int32_t hg_curve_first_x;
extern int32_t hg_curve_last_x;
extern double hg_first_freq;
extern float hg_hz_per_px;
extern int32_t hg_marker_top;
extern int32_t hg_marker_bottom;
extern uint8_t* hg_row_colour;
