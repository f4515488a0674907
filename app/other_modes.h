// The runners of the radar, analog tune, sound-card test and TX test modes.
#pragma once

void run_txtest_mode();
void run_soundcard_test_mode();
void run_tune_mode();
void run_radar_mode();
