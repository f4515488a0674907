// The Orvel test and calibration screen.
#pragma once

#include <atomic>

void run_orvel_tune_thread();

// The level the Tune screen shows as 0 dB, in hundredths of a dB.
extern std::atomic<float> tune_level_reference;
