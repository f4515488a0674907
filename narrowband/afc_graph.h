// The AFC graph window.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

// Graph position of the newest transform, advanced by one per transform by
// the spectrum source and restarted by the AFC's acquisition, and its mask
// (graph positions - 1).
extern std::atomic<int32_t> afc_transform_index;
extern std::atomic<int32_t> afc_transform_mask;

// Pick routine of the AFC graph: installs the mouse routine for the press.
void pick_ag_mouse_handler();

// The screen thread's updaters of the AFC graph.
void draw_ag_graph();
void draw_ag_columns();
// Picks and shows the help entry for the mouse position in the AFC graph.
void show_ag_help();

// Reads par_<mode>_ag or sets defaults, derives the AFC limits and makes
// the AFC graph.
void init_ag_window();

// The AFC geometry the graph's make routine sets from its settings: drift
// hypotheses (odd count, the no-drift row, bins per transform between
// neighbours), the largest search width in bins, the largest drift in bins
// per transform.
extern int32_t afc_drift_count;
extern int32_t afc_drift_centre;
extern float afc_drift_step;
extern int32_t afc_search_limit;
extern float afc_max_drift;
// The running average of spectra: its length (odd) and half, the largest
// length allowed, its weights (summing to 1) and their noise factor; the
// transforms needed before mix1 may follow the track.
extern int32_t afc_avgnum;
extern int32_t afc_avg_half;
extern int32_t afc_avgnum_limit;
extern float* afc_weights;
extern float afc_weight_noise;
extern int32_t afc_ready_count;
// The work arrays of the "afc" block: the work matrix (drift rows of the
// search width), its four-float form for two RF channels, the group sums.
extern float* afc_work;
extern float* afc_work4;
extern float* afc_group_sums;
// The graph's traces for channel 0, one float per graph position (mask
// `afc_transform_mask`): frequency handed to mix1, measured peak, fitted
// line (Hz, -1 = empty), log10 of peak/noise (0 = empty).
extern float* ag_used_trace;
extern float* ag_measured_trace;
extern float* ag_fit_trace;
extern float* ag_snr_trace;

// Lays the window out and (re)allocates the "afc" block; with `redraw`
// the old area is cleared first.
void make_ag_window(int32_t redraw);
// make_ag_window with clearing, then a redraw request.
void remake_ag_window();
// The averaging length and weights for the wanted count.
void set_afc_avgnum(int32_t wanted);
// Fit points and delay within their limits, and the delay mix1 keeps.
void clamp_ag_fit_delay();
// The fitted and measured traces empty (-1), the S/N trace 0.
void clear_ag_traces();
// The mode, window and count boxes and the three bars.
void draw_ag_boxes();

// The boxes of the window, numbered for the mouse (box + 1): its four
// edges, the two frequency range arrows and the row along the bottom.
constexpr int32_t AG_BUTTON_COUNT = 11;
enum AgButton : int32_t {
  AG_TOP = 0,
  AG_BOTTOM = 1,
  AG_LEFT = 2,
  AG_RIGHT = 3,
  AG_RANGE_NARROW = 4,
  AG_RANGE_WIDE = 5,
  AG_MODE = 6,
  AG_WINDOW = 7,
  AG_AVGNUM = 8,
  AG_FIT = 9,
  AG_DELAY = 10,
};
extern ButtonBox ag_buttons[AG_BUTTON_COUNT];
// The three bars: minimum S/N, lock range, search range. Their columns,
// from the bar top (y1) to the graph bottom (y2), and the top of each bar
// as drawn.
constexpr int32_t AG_BAR_COUNT = 3;
extern ButtonBox ag_bars[AG_BAR_COUNT];
extern int32_t ag_bar_y[AG_BAR_COUNT];
// The graph: rows between top and bottom (both excluded), first column and
// width in columns.
struct AgLayout {
  int32_t graph_top;
  int32_t graph_bottom;
  int32_t graph_left;
  int32_t graph_width;
};
extern AgLayout ag_layout;
// 1 while the window is shown with its block.
extern int32_t ag_window_open;
// The help entry for the mouse position; -1 outside every box and bar.
int32_t ag_help_number();
