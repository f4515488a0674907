// The calibration menu and the calibration memory block.
#pragma once

#include <cstdint>

// 1 while the calibration menu runs.
extern int32_t calibration_active;

void run_calibration_menu();
