// The Afedri-NET network receiver.
#pragma once

#include <cstdint>

void netafedri_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_netafedri_gain();
void set_netafedri_frequency();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_netafedri();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_netafedri_parms(int32_t* line);

// par_netafedri, in the file's key order.
enum NetafedriParIndex : int32_t {
  NETAFEDRI_PORT = 4,
  NETAFEDRI_RATE = 5,
  NETAFEDRI_FORMAT = 6,
  NETAFEDRI_UDP_SIZE = 7,
  NETAFEDRI_CLOCK_ADJUST = 8,
  NETAFEDRI_CHANNELS = 9,
  NETAFEDRI_VGA_TYPE = 10,
  NETAFEDRI_MULTISTREAM = 11,
  NETAFEDRI_CHECK_KEY = 12,
  NETAFEDRI_PAR_COUNT = 13,
};
extern int32_t netafedri_par[NETAFEDRI_PAR_COUNT];
extern int32_t netafedri_socket;
bool check_netafedri_parms(const int32_t* par);
void close_netafedri();
// The receiver's gain code for a gain of -10 to 35 dB.
int32_t netafedri_gain_code(int32_t gain);
// The rate nearest to `entered` that divides the A/D clock; without a
// clock the entered rate.
int32_t snap_netafedri_rate(int64_t adc_clock, int32_t entered);
// The highest rate of an answer to the maximum-rate request.
int64_t netafedri_max_rate(const uint8_t* answer);
