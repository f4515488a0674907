#include "wideband/calibration.h"

int32_t cal_xoffset;
int32_t cal_size;
int32_t cal_display_mode;
float cal_xscale = 1;
int32_t calibration_active;
int32_t cal_n;
float* cal_result_corr;
float* cal_result_ampl;
float* pulse_time;
