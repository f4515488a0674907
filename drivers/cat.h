// CAT control of a transceiver over the serial port.
#pragma once

#include <cstdint>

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
// Set while the CAT serial port is open and polling works.
extern int32_t cat_port_open;
// The transceiver's last answer.
extern char cat_answer[50];
// "K3 RX last 3 digits", 0..999 kHz, 0 off.
extern int32_t cat_rx_last_digits;
// The K3 poll and its answer; nothing while the port is closed.
void cat_poll_trx();
void cat_read_trx();
// The converter offset follows the transceiver: -mhz, then a new tuning.
void cat_follow_trx_frequency(double mhz);

// Picks the CAT offset band for a new centre frequency.
void select_cat_band();
