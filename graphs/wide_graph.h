// The wide graph: spectrum and waterfall of the whole input, its
// parameters, layout and buttons.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/par_files.h"

// Power rows summed in the averaged spectrum.
extern int32_t wg_avg_groups;
// Waterfall weight per fft1 point.
extern float* wg_wf_weight;
// Pixel columns in use: the values of one waterfall row in `wg_waterfall`.
extern int32_t wg_pixels;
// The wideband stage makes waterfall rows while it is 1.
extern std::atomic<int32_t> wg_waterfall_on;

// Pick routines of the wide graph, for a left and a right press.
void pick_wg_mouse_handler();
void pick_wg_right_mouse_handler();
// Moves the listening frequency by clicks wheel steps.
void tune_by_wheel(int32_t clicks);

// Reads par_<mode>_wg or sets defaults, lays out and registers the wide graph.
void init_wg_window();
