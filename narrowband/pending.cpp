// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/fm_detector.h"
#include "narrowband/polarization_estimate.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "wideband/fft_tables.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"

void run_fm_detector() {}
void estimate_polarization(const float*, int32_t) {}

// State of parts not written yet, defined here until their code is.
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
