// RTL2832 dongles.
#pragma once

#include <cstdint>

void rtl2832_input();
void run_rtl2832_async_thread();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_rtl2832();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_rtl2832_parms(int32_t* line);
