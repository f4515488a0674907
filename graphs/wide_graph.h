// The wide graph: parameters, layout and buttons.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/par_files.h"

// Power rows summed in the averaged spectrum.
extern int32_t wg_avg_groups;
// Waterfall weight per fft1 point.
extern float* wg_wf_weight;
// Pixel columns in use, and the rows of the waterfall memory.
extern int32_t wg_pixels;
extern int32_t wg_wf_lines;
// The waterfall memory: `wg_wf_lines` rows of `wg_pixels` values, 100 x dB,
// -32768 no data.
extern int16_t* wg_waterfall;
// The wideband stage makes waterfall rows while it is 1.
extern std::atomic<int32_t> wg_waterfall_on;

// The frequencies a mix1 channel may have (Hz above the start of the
// source spectrum), from the wide graph's layout.
extern float mix1_lowest_freq;
extern float mix1_highest_freq;

void pick_wg_mouse_handler();
