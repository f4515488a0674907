// The SDR-14 and SDR-IQ receivers.
#pragma once

#include <cstdint>

void sdr14_input();
// Closes the device and marks no SDR device open; a stop uses it to release
// a read blocked in the device library.
void close_sdr14();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_sdr14();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_sdr14_parms(int32_t* line);

// The A/D clock of the open SDR-14 or SDR-IQ in MHz; for the network
// receivers 1 + ppb x 1e-9.
extern double sdr_sampling_clock;
