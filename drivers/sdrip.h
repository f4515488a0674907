// The SDR-IP network receiver.
#pragma once

#include <cstdint>

void sdrip_input();
// Run on thread Sys: the frequency box's gain and frequency to the receiver.
void set_sdrip_gain();
void set_sdrip_frequency();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_sdrip();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_sdrip_parms(int32_t* line);

// par_sdrip, in the file's key order.
enum SdripParIndex : int32_t {
  SDRIP_PORT1 = 8,
  SDRIP_PORT2 = 9,  // -1: one unit only
  SDRIP_DIVIDEND = 10,
  SDRIP_FORMAT = 11,
  SDRIP_UDP_SIZE = 12,
  SDRIP_DITHER = 13,
  SDRIP_ADGAIN = 14,
  SDRIP_RF_FILTER = 15,
  SDRIP_CONNECT = 16,
  SDRIP_CLOCK_ADJUST = 17,
  SDRIP_CHECK_KEY = 18,
  SDRIP_PAR_COUNT = 19,
};
extern int32_t sdrip_par[SDRIP_PAR_COUNT];
// The control connections of the units, -1 when closed.
extern int32_t sdrip_socket[2];

// Valid settings, and the rate 8000000 / dividend into `*rate` when not null.
bool check_sdrip_parms(const int32_t* par, int32_t* rate);
// 8000000 x clock / dividend.
double sdrip_rate(const int32_t* par, double clock);
// The connections of the first and the second unit.
bool connect_sdrip();
bool connect_sdrip2();
void close_sdrip();
void identify_sdrip(int32_t socket, int32_t* line);

// What the SDR-IP and the CloudIQ send alike: the frequency for channel 0
// and then 1 (rounding error kept), and the stream settings before a run.
void send_frequency_to_units(const int32_t* sockets, int32_t count, double mhz, double clock);
void send_stream_settings(const int32_t* sockets, int32_t count, uint32_t rate, int32_t filter, int32_t modes,
                          int32_t udp_size);
int32_t ad_modes_of(int32_t dither, int32_t ad_gain, int32_t connect);
// The settings from the rate dividend on (dividend, format, UDP size,
// dither, A/D gain, RF filter, connection, clock adjust), shown at column
// 24 and asked on the settings screen; the rate is base / dividend kHz.
void show_dividend_settings(int32_t* line, const int32_t* settings, double base_khz);
// False when everything stops.
bool ask_dividend_settings(const char* title, int32_t* settings, double base_khz, int32_t low16, int32_t low24,
                           const char* file);
