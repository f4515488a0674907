// The TX menu and its processor files.
#pragma once

#include <complex>
#include <cstdint>

int setup_tx_mode();
// "Select tx format": 1 one channel or 2 (I and Q) into "Tx da channels",
// asked from line *line on.
void select_tx_format(int32_t* line);

// Input blocks before the receiver is muted while keyed, and before the
// muting ends after the key is up; from the processor file of the mode.
extern int32_t rx_mute_on_blocks;
extern int32_t rx_mute_off_blocks;

// The CW keying record (par_cwproc##), keys in file order.
struct CwProc {
  int32_t rise_time, hand_key, tone_key, ascii_input, radar_interval, radar_pulse, delay_margin;
  int32_t carrier_freq, sidetone_ampl, sidetone_freq;
  int32_t wcw_mute_on, wcw_mute_off, ncw_mute_on, ncw_mute_off, ms_mute_on, ms_mute_off;
  int32_t qrss_mute_on, qrss_mute_off, radar_mute_on, radar_mute_off, check;
};
static_assert(sizeof(CwProc) == 21 * 4);
extern CwProc cwproc;

// The sidetone that the RX output plays while the key is down: its phasor
// (magnitude "Sidetone ampl") and the rotation per output frame.
extern std::complex<double> sidetone_phasor;
extern std::complex<double> sidetone_step;

int setup_tx_mode();
