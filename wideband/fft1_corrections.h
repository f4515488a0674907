// The tables that correct every fft1 transform: the filter response with its
// passband amplitude, the fft1 gain, the corrected bin ranges (with
// `corr_flags` and the bins of fft1_corr_tables.h) and the I/Q balance. The
// tables themselves live in the receive-chain block (`fft1_filter_corr`,
// `fft1_filter_ampl`, `fft1_iq_corr`).
#pragma once

#include <atomic>
#include <cstdint>

#include "wideband/fft1_corr_tables.h"

struct SinCos;

extern float fft1_gain;
extern int32_t wg_first_point;
extern int32_t wg_last_point;
extern int32_t fft1_sum_next;
extern int32_t fft1_pass_first;
extern int32_t fft1_pass_last;
extern float fft1_ampl_sumsq;
extern int32_t fft1_margin_last;
// Set by the strong-signal search, read by the thread that limits timf2.
extern std::atomic<float> fft1_level_factor;
// 1 while the I/Q correction in memory is the cleared one, -1 once saved.
extern int32_t iq_corr_ram_state;

void set_fft1_gain();
void set_fft1_passband();
void set_default_filter_corr();
void clear_iq_corr();
void build_iq_corr_table();
// The I/Q segments spread over the fft1 bins into `out` (`floats_per_bin`
// floats per bin), through `work` (fft1_size complex points) and the tables
// of an fft1_size transform.
void spread_iq_corr_segments(float* out, float* work, const SinCos* table, const uint16_t* bitrev);
void install_filter_corr(int32_t points, float* response, float* amplitudes);
void convert_and_install_filter_corr(int32_t log2_points, int32_t points, float* values, float* amplitudes);
void transform_response_dbl(int32_t log2_points, int32_t points, float* values);
void resample_response_fft(int32_t transform, int32_t in_points, const float* input, int32_t log2_out_points,
                           int32_t out_points, float* output);
void resample_amplitude_linear(int32_t in_points, const float* input, int32_t out_points, float* output);
