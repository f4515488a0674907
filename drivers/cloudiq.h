// The CloudIQ network receiver.
#pragma once

#include <cstdint>

void cloudiq_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_cloudiq_gain();
void set_cloudiq_frequency();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_cloudiq();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_cloudiq_parms(int32_t* line);
