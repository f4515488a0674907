// The editor of the desired filter shape.
#pragma once

// Key U of the filter calibration: 1 when a new correction was installed,
// 0 when skipped or at the stop of everything.
int edit_desired_filter_shape();
// The installed fft1 filter correction copied into the calibration result
// at the calibration size.
void convert_filter_corr_to_fft2();
