// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/fft1_simd_kernels.h"
#include "wideband/fft_x86_kernels.h"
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

// The x86 kernels: the version lists offer none of their rows yet.
void fft_twin_radix4_dit_simd(int32_t points, int32_t n, float* data, const SinCos* table) {}
void fft1_input_twin_radix4_simd_i16(int32_t timf1_pos, float* slot) {}
void fft1_input_twin_radix4_simd_i16_win(int32_t timf1_pos, float* slot) {}
void fft1_input_twin_radix4_simd_i32(int32_t timf1_pos, float* slot) {}
void fft1_input_twin_radix4_simd_i32_win(int32_t timf1_pos, float* slot) {}
void fft1_input_real_quad_simd_i16(int32_t timf1_pos, float* work) {}
void fft1_input_real_quad_simd_i16_win(int32_t timf1_pos, float* work) {}
void fft_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table, int32_t yield) {}
void fft_twin_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table,
                             int32_t yield) {}

// State of parts not written yet, defined here until their code is.
float da_block_time_floor;

float cal_yscale = 1;
float* cal_response;
int edit_desired_filter_shape() { return 0; }
void convert_filter_corr_to_fft2() {}
void calibrate_iq_from_spur() {}
int32_t iq_clear_segments_flag;
