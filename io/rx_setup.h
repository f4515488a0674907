// The RX sound and hardware set-up screens.
#pragma once

#include <cstdint>

void setup_rx_io();
// Set while the RX input is a device of the ASIO host API: the Portaudio
// device list then leaves out the other ASIO devices.
extern int32_t rx_input_is_asio;
