// The TX menu and its processor files.
#pragma once

#include <cstdint>

int setup_tx_mode();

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
int setup_tx_mode();
