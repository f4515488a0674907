// The SDR-14 and SDR-IQ receivers.
#pragma once

#include <cstdint>

void sdr14_input();
// Closes the device and marks no SDR device open; a stop uses it to release
// a read blocked in the device library.
void close_sdr14();

// The receiver's set-up dialogue, from the RX set-up screen's hardware menu.
void init_sdr14();
// The receiver's settings at column 24 from `*line` on: 0 shown, -1 no
// parameter file, -2 a file too long, k > 0 line k bad.
int32_t show_sdr14_parms(int32_t* line);

// The A/D clock of the open SDR-14 or SDR-IQ in MHz; for the network
// receivers 1 + ppb x 1e-9.
extern double sdr_sampling_clock;

// par_sdr14, in the file's key order.
enum Sdr14ParIndex : int32_t {
  SDR14_M_CIC2 = 0,
  SDR14_M_CIC5 = 1,
  SDR14_M_RCF = 2,
  SDR14_OL_RCF = 3,
  SDR14_CLOCK_ADJUST = 4,
  SDR14_INP_SEL = 6,
  SDR14_CHECK_KEY = 11,
  SDR14_PAR_COUNT = 12,
};
extern int32_t sdr14_par[SDR14_PAR_COUNT];

// Loads the FTDI library and opens the receiver; false after its failure
// screen.
bool open_sdr14();
// The stop state, the replies until its own (at most 0.1 s), then the close.
void stop_sdr14();
void set_sdr14_gain();
void set_sdr14_frequency();
// The check value and the decimations and shift within their ranges.
bool check_sdr14_parms(const int32_t* par);
// The RCF filter's 256 coefficients by register; the number of taps.
int32_t design_sdr14_rcf(int32_t m_cic2, int32_t m_cic5, int32_t m_rcf, int32_t coefficients[256]);
int32_t sdr14_cic2_scale(int32_t m);
int32_t sdr14_cic5_scale(int32_t m);
// The SDR-IQ's attenuator code for a gain and the 10 dB threshold.
int32_t sdriq_gain_code(int32_t gain, int32_t threshold);
// The frequency word for a centre in MHz, folded into the clock's first
// Nyquist zone; the rounding error into `*rounding_error` when not null.
uint32_t sdr14_frequency_word(double mhz, double clock, float* rounding_error);
