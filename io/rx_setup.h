// The RX sound and hardware set-up screens.
#pragma once

#include <cstdint>
#include <cstdio>

void setup_rx_io();
// Set while the RX input is a device of the ASIO host API: the Portaudio
// device list then leaves out the other ASIO devices.
extern int32_t rx_input_is_asio;
// The set-up log of the RX and TX set-up screens: what they show goes
// into it, and so do the lines of the device tests they run, while it is
// open.
extern FILE* setup_log;
extern int32_t setup_log_open;
