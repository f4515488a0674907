// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/block_completion.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "graphs/screen_thread.h"
#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/timf2_fft2_threads.h"
#include "wideband/wideband_thread.h"

void run_filter_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_iq_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_pulse_adjust_thread() { thread_body_idle(current_thread_number()); }
void run_fft2_thread() { thread_body_idle(current_thread_number()); }
void run_timf2_thread() { thread_body_idle(current_thread_number()); }
void run_wideband_dsp_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_correction_thread() { thread_body_idle(current_thread_number()); }
void run_fft1_worker_thread() { thread_body_idle(current_thread_number()); }

void* fft1_block;

std::atomic<int32_t> screen_wake_countdown{1};
std::atomic<int32_t> screen_wake_blocks{1};
std::atomic<double> last_mouse_service_time{0};
void default_right_release() {
  if (mouse_right_state != 2) return;
  screen_request[SCREQ_WG_REDRAW]++;
  mouse_right_state = 0;
  pending_mouse_command = -1;
}
