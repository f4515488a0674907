// The CloudIQ network receiver.
#pragma once

#include <cstdint>

void cloudiq_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_cloudiq_gain();
void set_cloudiq_frequency();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_cloudiq();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_cloudiq_parms(int32_t* line);

// par_cloudiq, in the file's key order.
enum CloudiqParIndex : int32_t {
  CLOUDIQ_PORT = 4,
  CLOUDIQ_DIVIDEND = 5,
  CLOUDIQ_FORMAT = 6,
  CLOUDIQ_UDP_SIZE = 7,
  CLOUDIQ_DITHER = 8,
  CLOUDIQ_ADGAIN = 9,
  CLOUDIQ_RF_FILTER = 10,
  CLOUDIQ_CONNECT = 11,
  CLOUDIQ_CLOCK_ADJUST = 12,
  CLOUDIQ_CHECK_KEY = 13,
  CLOUDIQ_PAR_COUNT = 14,
};
extern int32_t cloudiq_par[CLOUDIQ_PAR_COUNT];
extern int32_t cloudiq_socket;
bool check_cloudiq_parms(const int32_t* par);
// 30720000 x clock / dividend.
double cloudiq_rate(const int32_t* par, double clock);
void close_cloudiq();
