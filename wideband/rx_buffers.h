// The rings and tables of the receive chain, allocated once per mode start
// as one memory block ("fft1,fft2").
//
// timf1: raw input bytes, frames of `snd[RXAD].framesize` bytes (16-bit, or
//   32-bit samples with DWORD_INPUT, in A/D channel order, I before Q);
//   positions are byte offsets reduced by `timf1_mask`.
// fft1: `fft1_stored_transforms` slots of `fft1_transform_floats` floats,
//   bin-major, one complex value per RF channel and bin; `fft1_slot_mask`
//   masks slots, `fft1_mask` float offsets.
// fft1 power: `max_fft1_sumsq` + 1 rows of `fft1_size` floats.
// timf2 (second FFT only): float or int16, 4 values per sample and RF
//   channel (weak I, Q per channel, then strong I, Q per channel); offsets
//   count values, masked by `timf2_mask`.
// fft2: `fft2_stored_transforms` slots of `fft2_size` x RF channels complex
//   values, float or int16.
#pragma once

#include <atomic>
#include <cstdint>

#include "wideband/rx_sizing.h"

struct SinCos;
struct SinCos16;
struct FftSpec;
struct MemallocEntry;

// The block; null while no chain is allocated.
extern void* fft1_block;
extern int32_t fft1_block_bytes;

extern uint8_t* timf1_buf;
extern int16_t* timf1_int16;
extern int32_t* timf1_int32;

extern float* fft1_window;
extern SinCos* fft1_sincos;
extern uint16_t* fft1_bitrev;
extern float* fft1_work_buf;
extern float* back_output;
extern float* fft1_filter_corr;
extern float* fft1_buf;
extern float* wg_waterfall_acc;
extern float* fft1_power;
extern float* fft1_stored_power;
extern float* fft1_stored_power2;
extern float* fft1_power_sum;
// One complex I/Q correction factor per bin and RF channel.
extern float* fft1_iq_corr;
extern float* fft1_filter_ampl;
extern uint8_t* fft1_strong_hold;
extern float* fft1_strong_mark;
extern float* strong_floor;

// Second FFT.
extern float* back_input_float;
extern int16_t* back_input_int16;
extern float* strong_power_fft2;
extern float* strong_power_fft1;
extern float* timf2_block_power;
extern float* strong_seg_level;
extern float* strong_seg_min;
extern float* strong_seg_ratio;
extern int32_t* strong_seg_first;
extern int32_t* strong_seg_len;
extern int16_t* back_inverse_window_int16;
extern float* back_inverse_window;
extern int16_t* back_work_int16;
extern uint16_t* back_bitrev;
extern float* timf2_float;
extern int16_t* timf2_int16;
extern float* timf2_power;
extern uint32_t* timf2_power_u32;
extern SinCos* back_sincos;
extern SinCos16* back_sincos_int16;
extern float* fft2_power;
extern float* fft2_power_sum;
extern int32_t* fft2_bitrev_i32;
extern int16_t* fft2_int16;
extern SinCos16* fft2_sincos_int16;
extern int16_t* fft2_window_int16;
extern float* fft2_float;
extern uint16_t* fft2_bitrev;
extern SinCos* fft2_sincos;
extern float* fft2_window;
extern int32_t timf2_is_float;
extern int32_t fft2_is_mmx;
extern int32_t back_fft_is_mmx;
// The attenuation of the backward fft1 as the chain was set up.
extern int32_t back_fft_att;

// mix1's edge window (erfc edge, 4 x mix1.size / 2 + 64 bytes).
extern float* mix1_freq_window;
extern float* mix1_work;
// The input-block buffers of the raw replay, the network packing and the
// recording packing.
extern uint8_t* replay_block_buf;
extern uint8_t* net_pack_buf;
extern uint8_t* rec_pack_buf;
extern int16_t* wg_spectrum_pixels;
extern float* timf3_buf;
// The timf3 oscilloscope's trace rows: one per real value of a sample, for
// half the screen's columns.
extern int16_t* timf3_display;
// The high-resolution graph's sums, indexed like the fft2 ring: the fft2
// power rows summed over its averaging window (one channel: a float per
// bin; two: four per bin), its display sums (two per visible bin) and the
// co- and cross-polar powers of every stored row's visible bins.
extern float* hg_average;
extern float* hg_average_2ch;
extern float* hg_display_sum;
extern float* hg_pol_rows;
extern float* net_fft1_ring;
extern float* fft1_cross;
extern float* fft1_cross_sum;
extern double* fft1_cross_acc;
extern float* fft1_cross_display1;
extern float* fft1_cross_display2;
extern int32_t correlation_on;

// Ring positions. Each ring has one writer position and one read position
// per consumer; a writer moves its position only after the data behind it is
// complete.
extern std::atomic<int32_t> timf1_wr;
extern std::atomic<int32_t> timf1_ready;
extern std::atomic<int32_t> timf1_fft1_rd;
extern std::atomic<int32_t> fft1_wr_index;
extern std::atomic<int32_t> fft1_wr_pos;
extern std::atomic<int32_t> fft1_corr_index;
extern std::atomic<int32_t> fft1_corr_pos;
extern std::atomic<int32_t> fft1_back_rd;
extern std::atomic<int32_t> fft1_back_index;
extern std::atomic<int32_t> fft1_power_wr;
extern std::atomic<int32_t> timf2_wr;
extern std::atomic<int32_t> timf2_fft2_rd;
extern std::atomic<int32_t> timf2_limited;
extern std::atomic<int32_t> fft2_wr;

// The blanker tables (block "blanker").
struct BlankerRow {
  float weight;
  int32_t log2_size;
  int32_t size;
  float edge_ratio;
  float energy_fraction;
};
static_assert(sizeof(BlankerRow) == 20);
extern void* blanker_block;
extern int16_t* blanker_display;
extern float* blanker_pulses;
extern float* blanker_carrier;
extern int32_t* blanker_index;
extern float* blanker_work;
extern uint8_t* blanker_flags;
extern int32_t blanker_rows;
extern int32_t blanker_pulsewidth;
extern int32_t blanker_n;
extern int32_t blanker_size;
extern int32_t blanker_span;
extern int32_t blanker_range;
extern BlankerRow blanker_table[7];
extern int32_t blanker_levels[16][3];

// The registration tables of the two blocks, for their guard checks.
extern MemallocEntry rx_memory_table[];
extern MemallocEntry blanker_memory_table[];

// Positions back to 0, as every mode start wants them.
void reset_rx_positions();
// Registers and allocates "fft1,fft2"; with `init` non-zero also makes the
// tables and starts the rings. Result in `mode_exit_code`: 2 out of memory,
// -2 spur storage too short (nothing allocated).
void allocate_rx_buffers(int32_t init);
void init_blanker_tables();
void free_rx_buffers();
