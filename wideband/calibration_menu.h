// The calibration menu and the calibration memory block.
#pragma once

void run_calibration_menu();
