// fft3 size and the baseband filter design: the resolution of the baseband
// graph, the memory block "fft3", the measured spread of the fft3 window,
// the filter over fft3 points with its coherent (carrier) companion, notches
// and shift, their FIR forms, the decimation that sets the baseband rate,
// the general FIR lowpass and the RX output lowpass coefficients.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/memalloc.h"

struct SinCos;

// Points of an fft3 transform (a power of two, at most 65536) and its log2;
// Hz per fft3 point.
extern int32_t fft3_size;
extern int32_t fft3_n;
extern float fft3_bin_hz;
// fft3 points shown in the baseband graph and the first one shown.
extern int32_t bg_points_shown;
extern int32_t bg_first_point;
// Transforms the fft3 ring holds.
extern int32_t fft3_ring_slots;
// fft3-size transforms give up the processor before every pass.
extern int32_t fft3_yield;
// Half width of the flat part (at least 1), the width parameter of each
// parabolic edge (at least 0) and the offset of the first point left at 0,
// all in fft3 points.
extern int32_t flat_points;
extern int32_t curved_points;
extern int32_t filter_half_points;
// fft3_size responses with the centre at fft3_size / 2.
extern float* baseb_filter;
extern float* baseb_coh_filter;
// Their FIR forms: symmetric taps, the centre at tap count / 2.
extern float* baseb_fir;
extern int32_t baseb_fir_taps;
extern float* baseb_coh_fir;
extern int32_t baseb_coh_fir_taps;
// Points below the centre over which the window spreads a tone, and the
// further run above the floor of its response.
extern int32_t fft3_window_spread;
extern int32_t fft3_window_reach;
// Figures of the displayed (window-convolved) response.
extern float baseb_noise_bw;
extern int32_t baseb_filter_width_6db;
extern int32_t baseb_filter_width_60db;
// Width of the baseband filter in Hz (the strong-signal search of the
// wideband thread reads it), and in wideband bins for the AFC.
extern std::atomic<float> baseb_filter_hz;
extern float baseb_filter_wide_bins;

// Notches 1..BG_NOTCH_MAX of the filter; position and width in thousandths
// of filter_half_points, a positive position below the centre.
constexpr int32_t BG_NOTCH_MAX = 9;
extern int32_t bg_notch_count;
extern int32_t bg_notch_selected;
extern int32_t bg_notch_pos[BG_NOTCH_MAX + 1];
extern int32_t bg_notch_width[BG_NOTCH_MAX + 1];
// Filter shift in fft3 points (AM with the filter over fft3 points only).
extern int32_t filter_shift_points;

// Output frames per baseband point.
extern float output_baseband_ratio;
// Input values per baseband point of the S-meter's timf2 power.
extern int32_t timf2_block_floats;
// The RX output lowpass.
extern float output_lowpass_coefs[6];
extern int32_t output_lowpass_on;

// The memory block "fft3" and its arrays. The ring holds fft3_ring_slots
// transforms of fft3_block floats.
extern void* fft3_memory;
extern MemallocEntry fft3_memory_table[30];
extern float* fft3_buf;
extern float* fft3_window;  // radix-2 pair layout
extern float* fft3_work;
extern SinCos* fft3_sincos;
extern uint16_t* fft3_bitrev;
extern float* fft3_display_weight;
extern float* fft3_power_history;
extern float* fft3_power_avg;
extern int16_t* bg_spectrum_y;
extern uint8_t* bg_row_colour;
extern int16_t* bg_filter_curve_y;
extern uint8_t* bg_slider_store;
extern int16_t* bg_coh_curve_y;
extern float* bg_waterfall_acc;
extern int16_t* bg_waterfall;
extern uint8_t* bg_waterfall_stamps;
extern float* fft3_window_response;
extern float* bg_filter_response;
extern float* squelch_scratch;
// Values of the waterfall ring (a whole number of graph-width rows).
extern int32_t bg_waterfall_size;
// Floats of the averaging history.
extern int32_t fft3_history_floats;
// 1/128 of the fft3 ring for the buffer-fill figures.
extern int32_t fft3_fill_unit;

// The fft3 sizing and the "fft3" block: a step of the baseband graph's
// set-up, after its layout. Fatal error 1056 when not even the smallest
// size that covers the shown points can be had.
void make_fft3_buffers();
// Redesigns the filter, and rebuilds the baseband rings when the
// back-transform size changed or a bandwidth button asked for it.
void make_baseband_filter();
// A linear-phase lowpass of at most n taps (n a power of two, 2^n_log2):
// passband up to `cutoff` points of an n-point spectrum, windowed by a sin
// window of `power`, trimmed where the taps fall below `floor` times the
// centre tap and scaled to sum 1; the kept count goes to `tap_count`.
// Fatal error 493367 without work memory.
void make_fir_lowpass(int32_t power, int32_t n, int32_t n_log2, int32_t* tap_count, float cutoff, float* taps,
                      float floor);
// Keeps "fft3 avgnum" x baseb_block_time within the baseband storage time
// and within 1 .. 9999.
void limit_fft3_avgnum();
// The six coefficients of the RX output lowpass for 0.011 <= x <= 0.25.
void make_output_lowpass_coefs(float x, float* out);
