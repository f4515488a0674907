// CAT control of a transceiver over the serial port.
#pragma once

// 0 when the port is open.
int open_cat_port();
int close_cat_port();

// Pick routine of the CAT window.
void ug_mouse_hit_test();

// At the start of a mode, after the graph windows: the CAT window and its
// serial port.
void cat_mode_start();
// Keys Q (reopen a port that failed, redraw the texts) and U while a mode runs.
void cat_key_q();
void cat_key_u();
