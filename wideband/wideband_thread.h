// The wideband DSP thread, its fft1 workers and the correction thread.
#pragma once

void run_wideband_dsp_thread();
void run_fft1_correction_thread();
void run_fft1_worker_thread();

// The right-button routine of the high-resolution, TX and radar graphs:
// once the button is released the wide graph is redrawn and the command
// ends.
void default_right_release();
