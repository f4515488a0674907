// The serial-port and parallel-port layers.
#pragma once

// -1 when no port is open; else restores the port's settings and closes it.
int close_serport();
