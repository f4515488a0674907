// The baseband rings: one length and one write position for every ring the
// baseband stage fills, their allocation as the memory block "baseband",
// their clearing, and the small steps of a new baseband set-up (halting the
// RX output, taking over the pending output settings, the AGC constants,
// the divider of the output rate).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/memalloc.h"
#include "wideband/fft_tables.h"

// Points per second of every baseband ring.
extern float baseband_sampling_speed;
// The back transform; size -1 marks the rings as stale.
extern FftSpec baseb_fft;
extern int32_t baseb_fft_size;
extern int32_t baseb_fft_yield;
// Points of every ring (a power of two), its mask, the next point written
// (common to all rings) and the read position of the RX output side.
extern int32_t baseb_size;
extern int32_t baseb_mask;
extern std::atomic<int32_t> baseb_write_index;
extern std::atomic<int32_t> baseb_output_index;
// Channels of the detector output (1 or 2).
extern int32_t baseb_out_channels;
// Baseband points per reciprocal filter width, and the per-point decay of
// the peak power that follows from it.
extern float baseb_bw_points;
extern float baseb_peak_decay;
// Entries of the per-transform rings and their mask.
extern int32_t baseb_block_count;
extern int32_t baseb_block_mask;
// Coherent graph: transforms in 5 s, the oscilloscope's lag behind the
// write position and its key step, the picture side in cells, and the
// passes between two picture requests.
extern int32_t cg_average_blocks;
extern int32_t cg_scope_lag;
extern int32_t cg_scope_inc;
extern int32_t cg_picture_side;
extern int32_t cg_picture_interval;
extern int32_t cg_picture_count;
// Seven eighths of the ring: the Morse decoder's region limit.
extern int32_t baseb_seven_eighths;
// Entries of the keying spectrum.
extern int32_t cw_spectrum_points;
// FM: audio filter length (a power of two) and log2; stereo pilot table
// length (0 without stereo) and the 53 kHz filter length and log2.
extern int32_t fm_audio_taps;
extern int32_t fm_audio_taps_log2;
extern int32_t fm_pilot_points;
extern int32_t fm_fir_53k_size;
extern int32_t fm_fir_53k_log2;
extern int32_t fm_fir_53k_taps;
// Seconds of input per fft3 transform: one baseband output block.
extern float baseb_block_time;
// Where the next fft3 transform starts relative to the previous one.
extern int32_t fft3_overlap_points;
// Baseband points that lie ahead of the output position (the RX output
// takes them away).
extern std::atomic<float> baseb_points_made;
// First point of the AGC's recomputation window.
extern int32_t agc_rd;
// Output format chosen by the set-up.
extern int32_t rx_output_bytes;
extern int32_t rx_output_channels;
// Sign of the RX output's second channel: 1, -1 or 0.
extern int32_t ch2_factor;
// Divider of the output rate (1..32) and its log2.
extern int32_t output_rate_divider;
extern int32_t output_rate_divider_log2;
// 1/128 of the baseband and RX output rings for the buffer-fill figures.
extern int32_t baseb_fill_unit;
extern int32_t rxda_fill_unit;

// The block "baseband" and its byte count (the memory line shows it).
extern void* baseb_memory;
extern int32_t baseb_memory_bytes;
extern MemallocEntry baseb_memory_table[40];

// Complex rings are pairs of floats per point; the detector output holds
// baseb_out_channels pairs per point.
extern float* baseb_output;
extern float* baseb_carrier;
extern float* baseb_raw;
extern float* baseb_raw2;
extern float* baseb_coherent;
extern float* baseb_power;
extern float* baseb_carrier_level;
extern float* cg_picture;
extern int16_t* cg_scope_store;
extern float* baseb_block_peak;
extern float* baseb_block_power;
extern float* baseb_agc;
extern float* baseb_agc_aux;
extern float* baseb_peak_power;
extern float* baseb_threshold;
extern int16_t* cw_runs;
extern float* cw_keying_spectrum;
extern float* baseb_envelope;
extern float* baseb_detected;
extern float* cw_window;
extern float* cw_spectrum_work;
extern float* baseb_sh1;
extern float* baseb_sh2;
extern float* baseb_wide;
extern float* fm_detect_ring;
extern float* fm_audio_fir;
extern float* fm_stereo_sum;
extern float* fm_stereo_diff;
extern float* fm_pilot_table;
extern float* fm_fir_53k;

// The AGC of the baseband stage, per component (x, y): slow average, two
// attack stages and level; and its constants.
extern float agc_slow[2];
extern float agc_attack1[2];
extern float agc_attack2[2];
extern float agc_level[2];
extern float agc_fixed_factor;
extern float agc_fixed_rest;
extern float agc_attack_factor;
extern float agc_attack_rest;
extern float agc_release_factor;
extern int32_t agc_hang_points;
// The AM detector's running means and smoothing factor q (and 1 - q).
extern float am_dc1;
extern float am_dc2;
extern float am_smooth_factor;
extern float am_smooth_rest;

// Sizes, allocates and clears the rings; after a kill-all stop it returns
// early. When not even a ring of the smallest usable length fits, the mode
// ends with mode_exit_code 2.
void make_baseband_buffers();
// Zeroes points first .. first + count - 1 of the rings (no wrap).
void clear_baseband_range(int32_t first, int32_t count);
// Brings the RX output thread into its idle state before the rings or the
// output format change. Fatal error 564292 when that never becomes possible.
void halt_baseband_output();
// Moves the output position over `points` of surplus delay, never past the
// newest point: the count of made points may run a little ahead of the
// ring.
void skip_baseband_surplus(int32_t points);
void set_agc_constants();
void choose_output_rate_divider();
// Takes the baseband graph's pending output settings over.
void prepare_baseband_setup();
