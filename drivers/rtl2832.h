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

// par_rtl2832 in key order; "Gain mode" 0 is the tuner's own gain.
constexpr int32_t RTL2832_PAR_COUNT = 9;
constexpr int32_t RTL2832_GAIN_MODE = 4;
extern int32_t rtl2832_par[RTL2832_PAR_COUNT];
// The tuner gains the library reports (tenths of dB), filled when the
// device opens, and the entry the gain dispatch chose.
extern int32_t rtl2832_gain_list[256];
extern int32_t rtl2832_gain_count;
extern int32_t rtl2832_gain;
