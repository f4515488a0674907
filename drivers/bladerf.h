// The bladeRF receiver.
#pragma once

void bladerf_input();
void run_bladerf_stream_thread();
// Run on thread Sys: the DC offset calibration of an open device.
void calibrate_bladerf_dc();
