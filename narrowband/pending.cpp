// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "frame/mouse.h"
#include "narrowband/afc_graph.h"
#include "frame/threads.h"

void run_narrowband_dsp_thread() { thread_body_idle(current_thread_number()); }
void make_spur_template() {}

// State of parts not written yet, defined here until their code is.
float* afc_freq_ring;
float* afc_mid_ring;
float* afc_step_ring;
float* afc_adjust_ring;
int16_t* afc_navg_ring;
float* afc_sig_ring;
float* afc_noise_ring;
float* afc_peak_ring;
float* afc_fit_ring;
int32_t spur_navg;
int32_t spur_smooth_len;
float spur_max_pstep;
float spur_min_snr;
float spur_keep;
float spur_gain;
float spur_sumsq;
FftSpec mix1;
float mix1_channel_freq[MIX1_CHANNELS_MAX];
int32_t mix1_channel_bin[MIX1_CHANNELS_MAX];
int32_t narrowband_state;
std::atomic<int32_t> fft2_mix1_index;
std::atomic<int32_t> timf3_wr;
std::atomic<int32_t> timf3_fft3_rd;

void pick_ag_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void show_ag_help() {}
