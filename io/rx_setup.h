// The RX sound and hardware set-up screens.
#pragma once

void setup_rx_io();
