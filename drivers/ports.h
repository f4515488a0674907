// The serial-port and parallel-port layers.
#pragma once

#include <cstdint>

// -1 when no port is open; else restores the port's settings and closes it.
int close_serport();

// 1 when parallel-port output is possible on the port (16: the USB2LPT
// adapter).
int32_t check_parport(int32_t port);

// One register of the parallel port (16, 17, 18: the USB2LPT adapter's).
void write_parport(int32_t data, int32_t address);
