// The Airspy receiver.
#pragma once

#include <cstdint>

void airspy_input();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_airspy();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_airspy_parms(int32_t* line);

// par_airspy in key order; "Real mode" 1: real samples at twice the rate.
constexpr int32_t AIRSPY_PAR_COUNT = 12;
constexpr int32_t AIRSPY_REAL_MODE = 10;
extern int32_t airspy_par[AIRSPY_PAR_COUNT];
