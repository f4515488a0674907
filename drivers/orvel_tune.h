// The Orvel test and calibration screen.
#pragma once

void run_orvel_tune_thread();
