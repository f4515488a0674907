// The oscilloscope test screen.
#pragma once

#include <atomic>
#include <cstdint>

void run_oscilloscope_screen();

// Display settings, changed by the keyboard command thread and read at every
// drawing step: amplitude and frequency scales, samples per pixel, and the
// trigger mode 0 "Low rise", 1 "Low fall", 2 "High rise", 3 "High fall".
extern std::atomic<float> osc_ampl_scale;
extern std::atomic<int32_t> osc_time_scale;
extern std::atomic<float> osc_freq_scale;
extern std::atomic<int32_t> osc_trigger_mode;

// The key help with the current values.
void show_oscilloscope_keys();
// While paused: the traces erased, the grid and the stored traces redrawn at
// the current scales.
void redraw_oscilloscope_grid();
