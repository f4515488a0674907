// The parameters of the current mode, as par_<mode> keeps them.
#pragma once

#include <cstdint>

struct GenparmRecord {
  int32_t first_fft_bandwidth;
  int32_t first_fft_window;
  int32_t first_forward_fft_version;
  int32_t first_fft_b_threads;
  int32_t first_fft_storage_time;
  int32_t first_fft_amplitude;
  int32_t main_waterfall_saturate_limit;
  int32_t enable_correlation_spectrum;
  int32_t enable_second_fft;
  int32_t first_backward_fft_version;
  int32_t sellim_maxlevel;
  int32_t first_backward_fft_att_n;
  int32_t second_fft_bandwidth_factor;
  int32_t second_fft_window;
  int32_t second_forward_fft_version;
  int32_t second_forward_fft_att_n;
  int32_t second_fft_storage_time;
  int32_t enable_afc_spur_decode;
  int32_t afc_lock_range_hz;
  int32_t afc_max_drift;
  int32_t enable_morse_decoding;
  int32_t max_spurs_to_cancel;
  int32_t spur_timeconstant;
  int32_t first_mixer_bandwidth_reduction;
  int32_t first_mixer_channels;
  int32_t third_fft_window;
  int32_t baseband_storage_time;
  int32_t output_delay_margin;
  int32_t output_sampling_speed;
  int32_t default_output_mode;
  int32_t audio_expander_exponent;
  int32_t baseband_waterfall_saturate_limit;
  int32_t meter_txt_averages;
  int32_t ad_speed;
  int32_t check;
};
static_assert(sizeof(GenparmRecord) == 35 * 4);

extern GenparmRecord genparm;
