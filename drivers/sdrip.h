// The SDR-IP network receiver.
#pragma once

#include <cstdint>

void sdrip_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_sdrip_gain();
void set_sdrip_frequency();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_sdrip();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_sdrip_parms(int32_t* line);
