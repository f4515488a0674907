// The Kestrelon receiver through the VT84RX API library.
#pragma once

#include <cstdint>

#include "ddcapi/vt84rx_records.h"

void kestrelon_input();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_kestrelon();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_kestrelon_parms(int32_t* line);

// par_kestrelon in key order.
enum KestrelonParIndex : int32_t {
  KESTRELON_RATE_NO = 0,
  KESTRELON_SAMPLE_RATE = 1,
  KESTRELON_CLOCK_ADJUST = 2,
  KESTRELON_MW_MAXFREQ = 3,
  KESTRELON_DITHER = 4,
  KESTRELON_CHECK_KEY = 5,
  KESTRELON_PAR_COUNT = 6,
};
extern int32_t kestrelon_par[KESTRELON_PAR_COUNT];
extern int32_t kestrelon_handle;
extern int32_t kestrelon_ddc_type_count;

// The serial numbers of up to 16 receivers; their count.
int32_t find_kestrelon_units(char serials[][9]);
// Opens the receiver of par_kestrelon_sernum: `rx_device_state` 0.
void open_kestrelon();
void start_kestrelon();
void stop_kestrelon();
void close_kestrelon();
void kestrelon_ddc1_callback(const void* samples, uint32_t count, uint32_t bits, uintptr_t user);
void wait_kestrelon_block();
// The rate list and the choice of a DDC type from line `*line` on.
void list_kestrelon_rates(int32_t* line);
// The DDC1 frequency (Hz, before rounding) for a centre in MHz: one beyond
// half the clock sets the centre to 7.05 MHz.
double kestrelon_tuning(double& centre_mhz, double clock_hz);
// Whether the MW filter is on at a centre, for the highest frequency that
// runs without it and the sampling rate.
bool kestrelon_mw_filter_on(double centre_mhz, int32_t maxfreq, int32_t rate);
void set_kestrelon_frequency();
void set_kestrelon_att();
// The text at line 5 and a key wait.
void show_kestrelon_message(const char* text);
