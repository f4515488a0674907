// The Perseus receiver.
#pragma once

#include <cstdint>

void perseus_input();
// Closes the device and marks no SDR device open; a stop uses it to release
// a read blocked in the device library. Safe from any thread: the library
// itself is freed only once thread Pers has left it.
void close_perseus();
// Loads and binds the library and opens the receiver: `rx_device_state` 0
// on success.
void open_perseus();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_perseus();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_perseus_parms(int32_t* line);

// par_perseus in key order.
enum PerseusParIndex : int32_t {
  PERSEUS_RATE_NO = 0,
  PERSEUS_CLOCK_ADJUST = 1,
  PERSEUS_PRESELECTOR = 2,
  PERSEUS_PREAMP = 3,
  PERSEUS_DITHER = 4,
  PERSEUS_CHECK_KEY = 5,
  PERSEUS_PAR_COUNT = 6,
};
extern int32_t perseus_par[PERSEUS_PAR_COUNT];

// The sample rates: a divider of the 80 MHz clock and its FPGA image.
struct PerseusRate {
  double divider;
  const char* image;
  uint8_t descriptor[6];
};
constexpr int32_t PERSEUS_RATE_COUNT = 10;
extern const PerseusRate perseus_rate_table[PERSEUS_RATE_COUNT];
// Upper edges (MHz) of preselector filters 0..9; filter 10 lies above.
constexpr int32_t PERSEUS_PRESELECTOR_EDGES = 10;
extern const double perseus_preselector_edges[PERSEUS_PRESELECTOR_EDGES];
// The filter for a centre frequency in MHz.
int32_t perseus_preselector_filter(double mhz);
// Control bits (1 sampling, 2 dither, 4 preamplifier) and the NCO word.
extern uint8_t perseus_sio[5];

// Bytes of a USB transfer unit for a library version, and the transfer that
// a block of `block_bytes` takes: 1 to 16 units.
int32_t perseus_transfer_unit(int32_t major, int32_t minor);
int32_t perseus_transfer_bytes(int32_t unit, int32_t block_bytes);

// Firmware and the rate's FPGA image: 0, or the fatal error's number.
int32_t load_perseus_fpga(int32_t rate_no);
void start_perseus_stream();
void stop_perseus();
void* perseus_callback(void* buffer, void* context);
// 6-byte records of 24-bit I and Q into timf1's two 32-bit words each, the
// values in their upper three bytes.
void convert_perseus_transfer(const uint8_t* in, int32_t records, uint8_t* out);
void wait_perseus_block();
void set_perseus_frequency();
void set_perseus_att();
void set_perseus_preselector(int32_t filter);
void set_perseus_attenuator(int32_t value);
