// I/Q balance calibration.
#pragma once

void run_iq_calibration_thread();
