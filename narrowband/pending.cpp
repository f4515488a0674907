// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "frame/mouse.h"
#include "narrowband/afc_graph.h"
#include "frame/threads.h"
#include "narrowband/morse_decoder.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }
void show_ag_help() {}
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
float mix1_channel_freq[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
int32_t mix1_channel_bin[MIX1_CHANNELS_MAX];
int32_t narrowband_state;
std::atomic<int32_t> mix1_fft2_slot;
std::atomic<int32_t> timf3_wr;
std::atomic<int32_t> timf3_fft3_rd;
int32_t timf3_mask;
int32_t fft3_wr;
int32_t fft3_baseb_rd;
int32_t fft3_ring_floats;
int32_t fft3_mask;
int32_t fft3_block;
int32_t fft3_new_points;
int32_t baseb_size;
int32_t baseb_write_index;
int32_t baseb_output_index;
float baseband_sampling_speed;
float baseb_filter_hz;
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

void pick_ag_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void init_ag_window() {}
std::atomic<int32_t> cg_scope_inc{1};
std::atomic<int32_t> flat_points{1};
std::atomic<float> fft3_bin_hz{0};
std::atomic<int32_t> bg_filter_change_count{0};
std::atomic<int32_t> spur_clear_request{0};
std::atomic<int32_t> spur_add_request{0};
std::atomic<int32_t> cw_region_start{0};
