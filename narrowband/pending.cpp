// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/fm_detector.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "frame/mouse.h"
#include "frame/threads.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }
void show_ag_help() {}
void pick_ag_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void make_spur_template() {}
int32_t detect_spurs() { return 0; }
void run_spur_search() {}
void remove_spurs() {}

// State of parts not written yet, defined here until their code is.
float baseb_block_time;
float* afc_freq_ring;
float* afc_mid_ring;
float* afc_step_ring;
float* afc_adjust_ring;
int16_t* afc_navg_ring;
float* afc_sig_ring;
float* afc_noise_ring;
float* afc_peak_ring;
float* afc_fit_ring;
int32_t spur_navg = 4;
int32_t spur_smooth_len;
float spur_max_pstep;
float spur_min_snr;
float spur_keep;
float spur_gain;
float spur_sumsq;
FftSpec mix1;
std::atomic<float> mix1_channel_freq[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int32_t> mix1_channel_bin[MIX1_CHANNELS_MAX];
int32_t narrowband_state;
std::atomic<int32_t> mix1_fft2_slot;
std::atomic<int32_t> timf3_wr;
std::atomic<int32_t> timf3_fft3_rd;
int32_t timf3_mask;
std::atomic<int32_t> fft3_wr;
std::atomic<int32_t> fft3_baseb_rd;
int32_t fft3_ring_floats;
int32_t fft3_mask;
int32_t fft3_block;
int32_t fft3_new_points;
std::atomic<double> squelch_open_time;
int32_t fft3_size;
int32_t fft3_n;
float fft3_bin_hz;
int32_t bg_points_shown;
int32_t bg_first_point;
int32_t flat_points;
int32_t curved_points;
int32_t filter_half_points;
int32_t bg_notch_count;
int32_t bg_notch_selected;
int32_t bg_notch_pos[BG_NOTCH_MAX + 1];
int32_t bg_notch_width[BG_NOTCH_MAX + 1];
float output_baseband_ratio;
float output_lowpass_coefs[6];
int32_t output_lowpass_on;
int16_t* bg_spectrum_y;
uint8_t* bg_row_colour;
int16_t* bg_filter_curve_y;
uint8_t* bg_slider_store;
int16_t* bg_coh_curve_y;
int16_t* bg_waterfall;
uint8_t* bg_waterfall_stamps;
int32_t bg_waterfall_size;
float* fft3_power_avg;
int32_t fft3_avg_count;
std::atomic<int32_t> bg_waterfall_wr;
int32_t baseb_size;
int32_t baseb_mask;
std::atomic<int32_t> baseb_write_index;
std::atomic<int32_t> baseb_output_index;
std::atomic<float> baseb_points_made;
int32_t baseb_out_channels;
float baseband_sampling_speed;
float baseb_filter_hz;
int32_t rx_output_bytes = 2;
int32_t rx_output_channels = 1;
int32_t ch2_factor;
int32_t output_rate_divider = 1;
int32_t output_rate_divider_log2;
float* baseb_output;
float* baseb_raw;
float* baseb_raw2;
float* baseb_agc;
int32_t cw_spectrum_points;
float* cw_keying_spectrum;
void make_fft3_buffers() {}
void make_baseband_filter() {}
void make_baseband_buffers() {}
void prepare_baseband_setup() {}
void set_agc_constants() {}
void choose_output_rate_divider() {}
void halt_baseband_output() {}
void limit_fft3_avgnum() {}
int32_t spur_count;
int32_t spur_newest;
int32_t spur_tcount;
int32_t spur_avg_count;
float* spur_avg_sum;
float* spur_avg_sum2;
float* spur_detect;
int32_t spur_search_lo;
int32_t spur_search_hi;
int32_t afc_transform_index;
int32_t afc_transform_mask;
std::atomic<int32_t> narrowband_setup_count;
int32_t fm_audio_fir_taps;
float fm_last_phase;
float fm_last_phase2;
float fm_detector_states[4];
int32_t fm_fft_log2;
int32_t fm_fft_points = 1;
SinCos fm_fft_sincos[16];
uint16_t fm_fft_bitrev[32];
float fm_fft_window[32];
float* fm_audio_fir;
int32_t fm_audio_taps;
int32_t fm_audio_taps_log2;
int32_t baseb_fft_size = -1;
float am_smooth_factor;
float am_smooth_rest;
int32_t baseb_filter_width_6db;
void make_fir_lowpass(int32_t, int32_t, int32_t, int32_t* tap_count, float, float*, float) { *tap_count = 0; }
std::atomic<int32_t> mix1_channel_marker[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int32_t> mix1_channel_afc_state[MIX1_CHANNELS_MAX];
float afc_newest_freq(int32_t channel) { return -1; }
int32_t afc_marker_colour = 14;
int32_t spur_scan_pos;
std::atomic<int32_t> spur_clear_request;
int32_t* spur_bin;
float min_output_delay;


