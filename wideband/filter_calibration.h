// Filter calibration from pulses.
#pragma once

void run_filter_calibration_thread();
