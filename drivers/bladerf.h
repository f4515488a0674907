// The bladeRF receiver.
#pragma once

#include <cstdint>

void bladerf_input();
void run_bladerf_stream_thread();
// Run on thread Sys: the DC offset calibration of an open device.
void calibrate_bladerf_dc();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_bladerf();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_bladerf_parms(int32_t* line);
