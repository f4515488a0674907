#include "wideband/calibration.h"

int32_t cal_xoffset;
int32_t cal_size;
int32_t cal_display_mode;
float cal_xscale = 1;
