// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/calibration_menu.h"
#include "wideband/fft1_dispatch.h"
#include "wideband/fft_implementations.h"
#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/timf2_fft2_threads.h"
#include "wideband/wideband_thread.h"
#include "frame/threads.h"

void run_filter_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_iq_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_pulse_adjust_thread() { thread_body_idle(current_thread_number()); }
void run_fft2_thread() { thread_body_idle(current_thread_number()); }
void run_timf2_thread() { thread_body_idle(current_thread_number()); }
void run_wideband_dsp_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_correction_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_worker_thread() { thread_body_idle(current_thread_number()); }

int32_t calibration_active;
void run_calibration_menu() {}
void free_rx_buffers() {}
int32_t detect_cpu_simd() { return 0; }
int32_t fft1_implementation_gpu() { return 0; }
int32_t fft1_direction = 1;
void* fft1_block;
