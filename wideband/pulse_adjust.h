// Pulse generator adjustment: measures the spacing and level of the
// calibration pulses from the raw input.
#pragma once

#include <cstdint>

// Results for the calibration menu: the mean pulse spacing in input
// samples (0 until a pattern is seen) and the weakest A/D channel's peak
// as a fraction of full scale.
extern float pulse_spacing;
extern float pulse_peak_ratio;

// The mean period of `count` pulse intervals (sorted in place): gaps of
// two or three periods count as two or three intervals. False, with
// `spacing` left alone, when they show no regular pattern.
bool pulse_spacing_from_intervals(float* intervals, int32_t count, float& spacing);

void run_pulse_adjust_thread();
