// The AFC graph window.
#pragma once

#include <atomic>
#include <cstdint>

// Graph position of the newest transform, advanced by one per transform by
// the spectrum source and restarted by the AFC's acquisition, and its mask
// (graph positions - 1).
extern std::atomic<int32_t> afc_transform_index;
extern int32_t afc_transform_mask;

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
