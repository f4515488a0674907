// The TX test analysis thread.
#pragma once

void run_txtest_thread();

#include <cstdint>

// Prepares the analysis for the current wide-graph layout.
void setup_txtest_analysis();
// Per 600 Hz segment: the newest peak power, its running average and the
// mean power; the segments' count, first column and columns each.
extern float* txtest_peak;
extern float* txtest_peak_avg;
extern float* txtest_mean;
extern int32_t txtest_segments;
extern int32_t txtest_first_x;
extern int32_t txtest_seg_pixels;
