// The TX sound and hardware set-up screen.
#pragma once

void setup_tx_io();
