/*
 * Holds state shared by the calibration screens and shifts their graph sideways in proportion to
 * the displayed size.
 */
#include "wideband/calibration.h"

#include "wideband/rx_sizing.h"

int32_t cal_xoffset;
int32_t cal_size;
int32_t cal_display_mode;
float cal_xscale = 1;
int32_t calibration_active;
int32_t cal_n;
float* cal_result_corr;
float* cal_result_ampl;
float* pulse_time;

void shift_cal_xoffset(int32_t steps) {
  double size = cal_display_mode != 0 ? fft1_size : cal_size;
  // With 1024 points and a scale of 1, two steps from zero give 204; the cast drops the fraction.
  cal_xoffset = static_cast<int32_t>(cal_xoffset + steps * size * cal_xscale * 0.1);
}
