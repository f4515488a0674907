// CAT control of a transceiver over the serial port, and its window ug.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/hardware_window.h"

// A row of the transceiver table, ended by the row named "END LIST   ".
struct CatTransceiver {
  char name[16];
  int32_t baud;
  int32_t two_stop_bits;
  double min_hz;
  double max_hz;
  int32_t line_mode;  // 0 raise RTS, 1 drop RTS and DTR, 2 drop RTS
  int32_t reserved;
};
static_assert(sizeof(CatTransceiver) == 48);
extern const CatTransceiver cat_transceivers[];

// The ug file: 28 integers in key order.
constexpr int32_t UG_KEY_COUNT = 28;
constexpr int32_t UG_BAND_COUNT = 12;
struct UgParRecord {
  int32_t xleft, ytop, serport_number, transceiver_number;
  int32_t offs_hz[UG_BAND_COUNT];
  int32_t offs_khz[UG_BAND_COUNT];
};
static_assert(sizeof(UgParRecord) == UG_KEY_COUNT * sizeof(int32_t));
extern UgParRecord ug_par;
extern const char* const ug_par_keys[UG_KEY_COUNT];

// A status line holds this many characters; longer texts are cut.
constexpr int32_t UG_STATUS_CHARS = 27;
// The status lines are written by key Q and the arrow buttons while the
// screen thread's poll may fail the link: set and read them through
// set_ug_status and copy_ug_status. The flags are read across those threads.
struct UgStatus {
  char lines[3][UG_STATUS_CHARS + 1];
  int32_t colour;  // 15 normal, 14 request, 12 error
};
struct UgState {
  UgStatus status;
  int32_t open_result;  // of the last open_serport
  std::atomic<int32_t> polling;
  std::atomic<int32_t> restart_requested;
  int32_t band;
  int32_t window_open;
};
extern UgState ug;
extern HardwareWindow ug_window;

// 0 when the port is open.
int open_cat_port();
int close_cat_port();

// Pick routine of the CAT window.
void ug_mouse_hit_test();

// At the start of a mode, after the graph windows: the CAT window and its
// serial port.
void cat_mode_start();
void init_ug_window();
// Keys Q (reopen a port that failed, redraw the texts) and U while a mode runs.
void cat_key_q();
void cat_key_u();
// Set while the CAT port is open.
extern std::atomic<int32_t> cat_port_open;
// The transceiver's last answer.
extern char cat_answer[50];
// "K3 RX last 3 digits", 0..999 kHz, 0 off.
extern int32_t cat_rx_last_digits;
// The K3 poll and its answer; nothing while polling is off.
void cat_poll_trx();
void cat_read_trx();
// The converter offset follows the transceiver: -mhz, then a new tuning.
void cat_follow_trx_frequency(double mhz);

// Picks the CAT offset band for a new centre frequency and asks for Q.
void select_cat_band();

// The window's status lines (cut to UG_STATUS_CHARS) and colour.
void set_ug_status(int32_t colour, const char* line1, const char* line2, const char* line3);
UgStatus copy_ug_status();
// Draws the texts again and rewrites the ug file.
void draw_ug_texts();
// The error lines of a failed open by its code; polling off.
void show_cat_open_error(int32_t code);
