// The runners of the radar, analog tune, sound-card test and TX test modes.
#pragma once

#include <cstdint>

void run_txtest_mode();
void run_soundcard_test_mode();
void run_tune_mode();
void run_radar_mode();

// Bytes of the tune screen's buffer: whole input blocks that cover at
// least twice the first FFT or 9600 frames. The Tune thread reads it.
int32_t tune_buffer_size(int32_t block_bytes, int32_t fft1_points, int32_t frame_bytes);
extern int32_t tune_buffer_bytes;
