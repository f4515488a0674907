// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "wideband/calibration.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft2_step.h"
#include "wideband/fft1_simd_kernels.h"
#include "wideband/fft_x86_kernels.h"
#include "wideband/filter_calibration.h"
#include "wideband/iq_calibration.h"
#include "wideband/pulse_adjust.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/timf2_fft2_threads.h"
#include "frame/threads.h"

void run_filter_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_iq_calibration_thread() { thread_body_idle(current_thread_number()); }
void run_pulse_adjust_thread() { thread_body_idle(current_thread_number()); }
void run_fft2_thread() { thread_body_idle(current_thread_number()); }
void run_timf2_thread() { thread_body_idle(current_thread_number()); }

// State of parts not written yet, defined here until their code is.
float fft1_seconds;
float fft1_hz_per_bin;
float fft1_bandwidth;
int32_t fft1_blockbytes;
int32_t fft1_call_floats;
int32_t fft1_stored_transforms;
int32_t fft1_slot_mask;
int32_t fft1_mask;
int32_t fft1_bytes;
int32_t fft1_power_floats;
int32_t fft1_power_mask;
int32_t fft1_worker_count;
int32_t fft1_work_size;
int32_t fft1_afc_spur;
int32_t timf1_bytes;
int32_t timf1_wake_bytes;
int32_t fft2_size;
int32_t fft2_stored_transforms;
int32_t timf2_values;
int32_t timf2_mask;
int32_t timf2_step;
float timf3_sampling_speed;
int32_t timf3_size;
int32_t strong_seg_count;
int32_t strong_seg_width;
int32_t rx_daout_bytes;
int32_t rx_daout_channels;

std::atomic<int32_t> timf1_wr;
std::atomic<int32_t> timf1_fft1_rd;
float* fft1_buf;
float* fft1_work_buf;
std::atomic<int32_t> fft1_back_rd;
std::atomic<int32_t> fft1_back_index;
float* fft1_power;
float* fft1_power_sum;
float* fft1_stored_power;
float* fft1_stored_power2;
float* fft1_cross;
float* fft1_cross_sum;
double* fft1_cross_acc;
int32_t correlation_on;
float* wg_waterfall_acc;
float* fft1_strong_mark;
uint8_t* fft1_strong_hold;
float* strong_floor;
float* strong_power_fft1;
float* strong_power_fft2;
float* strong_seg_level;
float* strong_seg_min;
float* strong_seg_ratio;
int32_t* strong_seg_first;
int32_t* strong_seg_len;
int32_t timf2_is_float;
std::atomic<int32_t> timf2_wr;
std::atomic<int32_t> timf2_fft2_rd;
int32_t fft2_is_mmx;
int32_t back_fft_is_mmx;
std::atomic<int32_t> realtime_checks_off;

int32_t calibration_active;

float* fft1_filter_corr;
float* fft1_filter_ampl;
int32_t wg_first_point;
int32_t wg_last_point;
int32_t fft1_pass_first;
int32_t fft1_pass_last;
float fft1_ampl_sumsq;
float fft1_level_factor = 1;

int32_t fft2_index;
int32_t fft2_slot_mask;
float* fft2_power_sum;
float* fft2_power2_sum;
float fft2_transform_time;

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
