// The TX menu and its processor files.
#pragma once

#include <cstdint>

int setup_tx_mode();

// Input blocks before the receiver is muted while keyed, and before the
// muting ends after the key is up; from the processor file of the mode.
extern int32_t rx_mute_on_blocks;
extern int32_t rx_mute_off_blocks;
