// RX and TX hardware dispatch.
#pragma once

#include <cstdint>

// -1 while no SDR receiver is open; a driver's open routine stores its own
// open value, its close routine -1.
extern int32_t rx_device_state;
