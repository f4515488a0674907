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
// fft1 bins per segment and the centre bin of the first one.
extern int32_t txtest_seg_bins;
extern int32_t txtest_first_bin;

// One transform measured in every segment; the fft1 read position moves on
// by one transform.
void measure_txtest_transform();
// txtest_mean from the rows of the last "spek avgnum" transforms.
void average_txtest_rows();
