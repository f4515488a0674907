// The wideband DSP thread, its fft1 workers and the correction thread.
#pragma once

#include <atomic>

void run_wideband_dsp_thread();
void run_fft1_correction_thread();
void run_fft1_worker_thread();

// The right-button routine of the high-resolution, TX and radar graphs:
// once the button is released the wide graph is redrawn and the command
// ends.
void default_right_release();
// current_time() of the wideband thread's last mouse service; a later value
// holds the next service off.
extern std::atomic<double> last_mouse_service_time;
