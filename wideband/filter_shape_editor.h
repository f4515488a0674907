// The editor of the desired filter shape.
#pragma once

#include <cstdint>

// The passband the user asks for, in calibration points.
struct FilterShape {
  int32_t low;   // L: the flat region is L + 1 .. M - 1
  int32_t high;  // M
  int32_t edge;  // U: points of each edge
  int32_t step;  // of the keys
  int32_t kind;  // 0 erfc(x), 1 parabolic
  float gain;    // of the display
};

// One editing key (A to F, I, K, M, + and -) applied for `cal_size`
// points; false for any other key.
bool apply_shape_key(FilterShape& shape, int32_t key);
// The edges kept on the array, and the erfc edge held to twice the flat
// width it leans on.
void fit_shape_edges(FilterShape& shape);

// Key U of the filter calibration: 1 when a new correction was installed,
// 0 when skipped or at the stop of everything.
int edit_desired_filter_shape();
// Key A of the filter calibration: the flat default correction installed
// (while transforms are corrected) and copied into the calibration result.
void clear_filter_corr();
// The installed fft1 filter correction copied into the calibration result
// at the calibration size.
void convert_filter_corr_to_fft2();
