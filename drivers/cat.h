// CAT control of a transceiver over the serial port.
#pragma once

// 0 when the port is open.
int open_cat_port();
int close_cat_port();

// Pick routine of the CAT window.
void ug_mouse_hit_test();
