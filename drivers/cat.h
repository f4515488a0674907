// CAT control of a transceiver over the serial port.
#pragma once

// 0 when the port is open.
int open_cat_port();
int close_cat_port();
