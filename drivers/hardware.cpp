/*
 * Holds a single program-wide state value, which starts at -1.
 */
#include "drivers/hardware.h"

int32_t rx_device_state = -1;
