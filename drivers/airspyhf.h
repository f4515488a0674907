// The Airspy HF+ receiver.
#pragma once

#include <cstdint>

void airspyhf_input();

// The optional correction-point entry of the library, null when the library
// lacks it, and the open device.
extern int (*airspyhf_set_optimal_iq_correction_point)(void* device, float point);
extern void* airspyhf_dev;

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_airspyhf();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_airspyhf_parms(int32_t* line);

// par_airspyhf in key order; "HF AGC" 1 leaves the gain to the receiver.
constexpr int32_t AIRSPYHF_PAR_COUNT = 14;
constexpr int32_t AIRSPYHF_HF_AGC = 5;
extern int32_t airspyhf_par[AIRSPYHF_PAR_COUNT];
