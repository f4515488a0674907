// The Mirics receiver.
#pragma once

#include <cstdint>

void mirics_input();
void run_mirics_async_thread();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_mirics();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_mirics_parms(int32_t* line);

// The tuner gains the library reports (dB), filled when the device opens,
// and the entry the gain dispatch chose.
extern int32_t mirics_gain_list[256];
extern int32_t mirics_gain_count;
extern int32_t mirics_gain;
