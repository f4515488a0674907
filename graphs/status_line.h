// The status line at the top of the screen with the K3 follower, the A/D
// margin line of TX TEST and RADAR, the selected-frequency readout and the
// TX graph texts.
#pragma once

#include <cstdint>

// The frequency the readout shows, kHz.
extern double selected_freq_khz;
// The smallest A/D margin that gave a warning.
extern float lowest_ad_margin;

void update_status_line();
void show_ad_margin();
// Updater of SCREQ_FREQ_READOUT.
void update_freq_readout();
// Updater of SCREQ_TG_UPDATE.
void update_tg_texts();

// The K3 follower's state between calls.
struct K3FollowerState {
  double if_khz;
  double bandwidth_hz;
  double cw_pitch_hz;
  double vfo_a_hz;
  int32_t mode_digit;
  double rf_gain;
  int32_t agc_code;
  double applied_bandwidth_hz;
  double applied_cw_pitch_hz;
  double applied_rf_gain;
  int32_t applied_agc_code;
};
extern K3FollowerState k3_state;
void reset_k3_follower();
// The fields of a K3 answer; false, with nothing stored, when the answer
// lacks its markers or a digit is not a digit.
struct K3Answer {
  double if_khz;
  double bandwidth_hz;
  double cw_pitch_hz;
  double rf_gain;
  int32_t agc_code;
  double vfo_a_hz;
  int32_t mode_digit;
};
bool parse_k3_answer(const char* answer, K3Answer& fields);
// The network output name of the send bits, or null when none is set.
const char* network_output_name(int32_t network_flag);
