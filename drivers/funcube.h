// The FunCube Dongle Pro+ and its window fcdgr. The I/Q audio comes through
// a sound card; over USB HID the program sets its frequency, IF gain, LNA,
// mixer gain and bias-T, opening the dongle for every exchange.
#pragma once

#include <cstdint>

#include "drivers/hardware_window.h"

constexpr unsigned short FCD_VENDOR_ID = 0x04D8;
constexpr unsigned short FCD_PRODUCT_ID = 0xFB31;

enum FcdCommand : int32_t {
  FCD_SET_FREQUENCY = 101,
  FCD_SET_LNA = 110,
  FCD_SET_MIXER_GAIN = 114,
  FCD_SET_IF_GAIN = 117,
  FCD_SET_BIAS_T = 126,
  FCD_READ_LNA = 150,
  FCD_READ_MIXER_GAIN = 154,
  FCD_READ_IF_GAIN = 157,
  FCD_READ_BIAS_T = 166,
};

// The outcome of one exchange; the last one is named in the window's title.
enum FcdExchangeResult : int32_t {
  FCD_NOT_FOUND = 0,    // the dongle could not be opened
  FCD_BOOT_LOADER = 1,  // the answer did not echo the command
  FCD_RUNNING = 2,
};
extern int32_t fcd_exchange_result;
// "Not Found", "BootLoad" or "Running".
const char* fcd_state_name(int32_t result);

// The window's file "<mode file>_hwd_fcdgr": 12 integers in key order.
constexpr int32_t FCDGR_KEY_COUNT = 12;
struct FcdgrParRecord {
  int32_t xleft, ytop;
  int32_t center_freq;     // Hz, the frequency last set
  int32_t freq_increment;  // kHz
  int32_t lna_on_off, mixer_gain_on_off, rf_filter_val, if_filter_val;
  int32_t ppb_correction, if_gain, bias_t_on_off;
  int32_t window_active;
};
static_assert(sizeof(FcdgrParRecord) == FCDGR_KEY_COUNT * sizeof(int32_t));
extern FcdgrParRecord fcdgr_par;
extern HardwareWindow fcdgr_window;
// 10, or 12 after a limited or refused frequency.
extern int32_t fcdgr_status_colour;

// One set exchange; for FCD_SET_FREQUENCY the frequency the dongle
// answered goes to `answer` when it accepted the command (answer is left
// alone otherwise, and may be null). An FcdExchangeResult.
int write_value_to_fcd(int command, int value, int* answer);
// One read exchange: `value` gets the answer's data byte when the dongle
// accepted the command (FCD_RUNNING).
int read_value_from_fcd(int command, char* value);
// The three switches: toggled, then sent; the toggled value is kept when
// the dongle cannot be opened.
void new_fcd_lna_on_off();
void new_fcd_mixer_gain();
void new_fcd_biasT();

// Pick routine of the FunCube window.
void fcdgr_mouse_hit_test();

// At mode start with the FunCube Dongle Pro+: its settings and its window.
void init_fcdgr_window();
// At mode end: the window is gone.
void close_fcdgr_window();
// The window's texts again (while it is open), and its file rewritten.
void draw_fcdgr_texts();

// Set-up dialogue of the radio.
void init_fcdpp();

// The frequency of the frequency-control window, rounded, corrected by the
// crystal trim and sent; the gain limited to 0..59 dB, sent and read back.
void set_fcdpp_frequency();
void set_fcdpp_gain();
