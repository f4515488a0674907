// I/Q balance calibration.
#pragma once

#include <cstdint>

void run_iq_calibration_thread();

// Key U: the measurements turned into an increment of the I/Q correction.
void calibrate_iq_from_spur();
// 1: the segment statuses are cleared at the next set-up of the screen.
extern int32_t iq_clear_segments_flag;
