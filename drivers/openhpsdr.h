// OpenHPSDR receivers.
#pragma once

#include <cstdint>

void openhpsdr_input();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_openhpsdr();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_openhpsdr_parms(int32_t* line);
// The 60-byte discovery packet (byte 4 = 2) to address:port (host order).
void send_openhpsdr_discovery(uint32_t address, uint16_t port);
