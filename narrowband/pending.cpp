// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/fm_detector.h"
#include "narrowband/morse_decoder.h"
#include "narrowband/polarization_estimate.h"
#include "narrowband/spurs.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "wideband/fft_tables.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"

void make_spur_template() {}
int32_t detect_spurs() { return 0; }
void run_spur_search() {}
void remove_spurs() {}

void show_ag_help() {}
void pick_ag_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
void make_ag_window(int32_t) {}
void remake_ag_window() {}
void set_afc_avgnum(int32_t) {}
void clamp_ag_fit_delay() {}
void clear_ag_traces() {}
void draw_ag_boxes() {}
void run_cw_decoder() {}
void reset_cw_decoder() {}
void run_fm_detector() {}
void estimate_polarization(const float*, int32_t) {}

// State of parts not written yet, defined here until their code is.
int32_t afc_drift_count = 1;
int32_t afc_drift_centre;
float afc_drift_step;
int32_t afc_search_limit;
float afc_max_drift;
int32_t afc_avgnum;
int32_t afc_avg_half;
int32_t afc_avgnum_limit;
float* afc_weights;
float afc_weight_noise;
int32_t afc_ready_count;
float* afc_work;
float* afc_work4;
float* afc_group_sums;
float* ag_used_trace;
float* ag_measured_trace;
float* ag_fit_trace;
float* ag_snr_trace;
int32_t spur_navg = 4;
int32_t spur_smooth_len;
float spur_max_pstep;
float spur_min_snr;
float spur_keep;
float spur_gain;
float spur_sumsq;
int32_t spur_count;
int32_t spur_newest;
int32_t spur_tcount;
int32_t spur_avg_count;
float* spur_avg_sum;
float* spur_avg_sum2;
float* spur_detect;
int32_t spur_search_lo;
int32_t spur_search_hi;
std::atomic<int32_t> afc_transform_index;
int32_t afc_transform_mask;
int32_t cw_region_start;
int32_t cw_spectrum_count;
float cw_spectrum_decay;
int32_t pol_history_count;
int32_t fm_audio_fir_taps;
float fm_last_phase;
float fm_last_phase2;
float fm_detector_states[4];
int32_t fm_fft_log2;
int32_t fm_fft_points = 1;
SinCos fm_fft_sincos[16];
uint16_t fm_fft_bitrev[32];
float fm_fft_window[32];
int32_t spur_scan_pos;
std::atomic<int32_t> spur_clear_request;
int32_t* spur_bin;
std::atomic<int32_t> spur_add_request{0};
void init_ag_window() {}
