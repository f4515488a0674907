// State of the calibration screens.
#pragma once

#include <cstdint>

// Horizontal offset of the calibration graph and the size it shows in its
// frequency display; the display mode is non-zero for the time display.
extern int32_t cal_xoffset;
extern int32_t cal_size;
extern int32_t cal_display_mode;
extern float cal_xscale;
// Moves the graph by a tenth of its width per step.
void shift_cal_xoffset(int32_t steps);

// 1 while the calibration menu runs.
extern int32_t calibration_active;
// log2 of `cal_size`.
extern int32_t cal_n;
// The calibration result (`cal_size` complex corrections per RF channel
// and amplitudes) and the time response of the size reduction.
extern float* cal_result_corr;
extern float* cal_result_ampl;
extern float* pulse_time;

// Vertical scale of the calibration graphs.
extern float cal_yscale;
// The filter calibration's averaged response: per point and channel the
// relative power and the phase.
extern float* cal_response;
