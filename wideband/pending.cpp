// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/timf2_fft2_threads.h"
#include "wideband/wideband_thread.h"
#include "frame/threads.h"
#include "wideband/rx_sizing.h"

void run_filter_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_iq_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_pulse_adjust_thread() { thread_body_idle(current_thread_number()); }
void run_fft2_thread() { thread_body_idle(current_thread_number()); }
void run_timf2_thread() { thread_body_idle(current_thread_number()); }
void run_wideband_dsp_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_correction_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_worker_thread() { thread_body_idle(current_thread_number()); }

// State of parts not written yet, defined here until their code is.
float da_block_time_floor;
