// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/calibration_menu.h"
#include "wideband/block_completion.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "graphs/screen_thread.h"
#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_sizing.h"
#include "frame/threads.h"
#include "wideband/calibration.h"
#include "wideband/filter_shape_editor.h"

void run_filter_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_iq_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_pulse_adjust_thread() { thread_body_idle(current_thread_number()); }

void run_calibration_menu() {}

// State of parts not written yet, defined here until their code is.
float da_block_time_floor;

float cal_yscale = 1;
float* cal_response;
int edit_desired_filter_shape() { return 0; }
void convert_filter_corr_to_fft2() {}
void calibrate_iq_from_spur() {}
int32_t iq_clear_segments_flag;
