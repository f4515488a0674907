// The high-resolution graph.
#pragma once

#include <cstdint>

// Pick routine of the high-resolution graph: installs the mouse routine for the press.
void pick_hg_mouse_handler();

// Reads par_<mode>_hg or sets defaults, lays out and registers the window.
void init_hg_window();
// The record's defaults, and its checks: a failing test gives the defaults,
// values out of use here are corrected.
void set_hg_defaults();
void check_hg_parameters();
// Lays out the window from the record; with `redraw` its old place is cleared.
void make_hg_window(int32_t redraw);
// Rebuilds the averaged spectrum from the stored transforms.
void average_hg_spectrum();
// The display sums of the visible bins (two RF channels: the co- and
// cross-polar powers of `pg_current`); the polarization window calls the
// second when the coefficients change.
void sum_hg_display();
void sum_hg_polarized_display();
// After the stored fft2 rows of bins first .. last (both included) were
// changed in place, the averaged and display sums of those bins are summed
// again from the rows.
void rebuild_hg_average_bins(int32_t first, int32_t last);
// The fft2 bin of the curve's first column.
extern int32_t hg_first_bin;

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
