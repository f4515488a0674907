// Sizes of the receive chain. The sizing is a function from the settings to a
// record of sizes (`compute_rx_sizes`), so that it can be checked on its own;
// `compute_rx_buffer_sizes` feeds it the program's settings once per mode
// start and makes the record the program's sizes, which every stage reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/genparm.h"
#include "frame/ui_params.h"

struct FftSpec;

// The smallest power of two that is at least `value`; 0 and 1 give 1.
int32_t round_to_power_of_two(int64_t value);
// n for a power of two 2^n; for any other value the n of the next power up.
int32_t log2_of_power_of_two(int32_t value);

// What the sizing reads.
struct RxSizingInput {
  UiParams ui;
  GenparmRecord genparm;
  int32_t rx_mode;
  int32_t mode_exit_code;
  int32_t no_of_processors;
  int32_t screen_width;
  int32_t screen_height;
  int32_t replay_state;
  int32_t calibration_active;
  // Left by the network set-up when FFT1 data or samples come from a peer.
  int32_t net_fft1_size;
  int32_t net_block_bytes;
};

// The sizes that every later stage reads, each under its own global name.
// The list is the one place that names them: it makes the fields of the
// record below and, after it, the globals, which refer to the fields of
// the one record `rx_chain_sizes`.
#define RX_CHAIN_SIZE_FIELDS(X)          \
  X(int32_t, fft1mode)                   \
  X(int32_t, floats_per_bin)             \
  X(int32_t, fft1_n)                     \
  X(int32_t, fft1_size)                  \
  X(float, interleave_ratio)             \
  X(int32_t, interleave_points)          \
  X(int32_t, fft1_new_points)            \
  X(float, fft1_bandwidth)               \
  X(float, fft1_seconds)                 \
  X(float, fft1_rate)                    \
  X(float, fft1_hz_per_bin)              \
  X(int32_t, fft1_transform_floats)      \
  X(int32_t, fft1_blockbytes)            \
  X(int32_t, fft1_transforms_per_call)   \
  X(int32_t, fft1_call_floats)           \
  X(int32_t, fft1_window_size)           \
  X(int32_t, fft1_sincos_size)           \
  X(int32_t, fft1_bitrev_size)           \
  X(int32_t, fft1_yield)                 \
  X(int32_t, fft2_yield)                 \
  X(int32_t, mix1_yield)                 \
  X(int32_t, fft1_stored_transforms)     \
  X(int32_t, fft1_slot_mask)             \
  X(int32_t, fft1_mask)                  \
  X(int32_t, fft1_bytes)                 \
  X(int32_t, max_fft1_sumsq)             \
  X(int32_t, fft1_power_floats)          \
  X(int32_t, fft1_power_mask)            \
  X(int32_t, fft1_worker_count)          \
  X(int32_t, fft1_work_size)             \
  X(int32_t, fft1_afc_spur)              \
  X(int32_t, timf1_blockbytes)           \
  X(int32_t, timf1_bytes)                \
  X(int32_t, timf1_mask)                 \
  X(int32_t, timf1_wake_bytes)           \
  /* Halves and last index for the display code. */ \
  X(int32_t, timf1_half_bytes)           \
  X(int32_t, fft1_half_size)             \
  X(int32_t, fft1_last_bin_index)        \
  /* The input block in the raw formats; the copy for the raw converters. */ \
  X(int32_t, raw18_block_bytes)          \
  X(int32_t, raw_block_bytes)            \
  X(float, block_time)                   \
  /* Second FFT and timf2. */            \
  X(int32_t, fft2_n)                     \
  X(int32_t, fft2_size)                  \
  X(int32_t, fft2_interleave_points)     \
  X(int32_t, fft2_new_points)            \
  X(int32_t, fft2_stored_transforms)     \
  X(int32_t, fft2_passes_per_step)       \
  X(float, fft2_seconds)                 \
  X(int32_t, fft2_mmx_switch_pass)       \
  X(int32_t, timf2_samples)              \
  X(int32_t, timf2_values)               \
  X(int32_t, timf2_mask)                 \
  X(int32_t, timf2_sample_mask)          \
  X(int32_t, timf2_fft2_limit)           \
  X(int32_t, timf2_step)                 \
  X(int32_t, timf2_block_count)          \
  X(int32_t, transforms_per_second)      \
  /* What the first mixer reads and makes. */ \
  X(int32_t, mix1_work_size)             \
  X(int32_t, mix1_output_values)         \
  X(float, mix1_source_seconds)          \
  X(float, mix1_source_new_fraction)     \
  X(float, mix1_source_hz_per_point)     \
  X(float, mix1_bins_per_hz)             \
  X(int32_t, mix1_source_size)           \
  X(int32_t, mix1_source_transforms)     \
  X(int32_t, mix1_new_floats)            \
  X(int32_t, mix1_screen_offset)         \
  X(int32_t, strong_seg_count)           \
  X(int32_t, strong_seg_width)           \
  /* timf3 and its display. */           \
  X(float, timf3_sampling_speed)         \
  X(int32_t, timf3_size)                 \
  X(int32_t, timf3_total)                \
  X(int32_t, timf3_display_floats)       \
  X(Timf3DisplayLevels, timf3_display_levels)

using Timf3DisplayLevels = std::array<int32_t, 8>;

struct RxChainSizes {
#define RX_CHAIN_SIZE_FIELD(type, name) type name;
  RX_CHAIN_SIZE_FIELDS(RX_CHAIN_SIZE_FIELD)
#undef RX_CHAIN_SIZE_FIELD
};

// Everything the sizing decides: the sizes above and what goes into records
// of other stages.
struct RxSizes : RxChainSizes {
  // The sizing stops with a fatal error (1459, 1460) or refuses the
  // settings with a message; in either case the sizes are not usable.
  int32_t error_code;
  std::string refusal;
  // The mode parameters as the sizing leaves them (the mixer reduction may
  // have been raised; AFC, spur and Morse settings cleared without AFC).
  GenparmRecord genparm;
  // The output format the baseband set-up starts from.
  int32_t rx_daout_bytes;
  int32_t rx_daout_channels;
  // The row of the implementation table that fft1 runs.
  int32_t fft1_implementation;
  // The input block of every RX source (`snd[RXAD]`).
  int32_t framesize;
  int32_t block_frames;
  int32_t block_bytes;
  float interrupt_rate;
  // The first mixer's transform (`mix1`).
  int32_t mix1_n;
  int32_t mix1_size;
  int32_t mix1_overlap_points;
  int32_t mix1_new_points;
};

RxSizes compute_rx_sizes(const RxSizingInput& input);
// The program's current settings as the sizing reads them.
RxSizingInput current_rx_sizing_input();

// The overlap fraction a window type needs (the genparm value itself).
float window_overlap_factor(int32_t window_type);
// The same for the window type held in genparm entry `index`.
float get_window_overlap_factor(int32_t index);

// The window (reciprocal half), sine/cosine, bit-reverse and crossfade
// tables of `spec` for the window type in genparm entry `index`.
void make_fft_window_tables(FftSpec& spec, int32_t index);

// Sizes the chain from the program's settings; `tmverr` 1002 while the
// previous chain is still allocated.
void compute_rx_buffer_sizes();
// Input drivers call this when they have set the true sampling rate.
void update_fft1_rate_constants();

// The store of the sizes the program runs with, written only by the sizing
// (and `update_fft1_rate_constants`); the globals name its fields.
extern RxChainSizes rx_chain_sizes;
#define RX_CHAIN_SIZE_GLOBAL(type, name) inline constexpr type& name = rx_chain_sizes.name;
RX_CHAIN_SIZE_FIELDS(RX_CHAIN_SIZE_GLOBAL)
#undef RX_CHAIN_SIZE_GLOBAL

// The shortest RX output block, seconds (the sound tests raise it).
extern float da_block_time_floor;
