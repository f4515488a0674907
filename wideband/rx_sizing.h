// Sizes of the receive chain. The sizing is a function from the settings to a
// record of sizes (`compute_rx_sizes`), so that it can be checked on its own;
// `compute_rx_buffer_sizes` feeds it the program's settings once per mode
// start and publishes the record in the globals that every stage reads.
#pragma once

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

// Everything the sizing decides. Field names are those of the globals.
struct RxSizes {
  // The sizing stops with a fatal error (1459, 1460) or refuses the
  // settings with a message; in either case the sizes are not usable.
  int32_t error_code;
  std::string refusal;
  // The mode parameters as the sizing leaves them (the mixer reduction may
  // have been raised; AFC, spur and Morse settings cleared without AFC).
  GenparmRecord genparm;

  int32_t fft1mode;
  int32_t rx_daout_bytes;
  int32_t rx_daout_channels;
  int32_t floats_per_bin;
  int32_t fft1_n;
  int32_t fft1_size;
  float interleave_ratio;
  int32_t interleave_points;
  int32_t fft1_new_points;
  float fft1_bandwidth;
  float fft1_seconds;
  float fft1_rate;
  float fft1_hz_per_bin;
  int32_t fft1_implementation;
  int32_t fft1_transform_floats;
  int32_t fft1_blockbytes;
  int32_t fft1_transforms_per_call;
  int32_t fft1_call_floats;
  int32_t fft1_window_size;
  int32_t fft1_sincos_size;
  int32_t fft1_bitrev_size;
  int32_t fft1_yield;
  int32_t fft2_yield;
  int32_t mix1_yield;
  int32_t fft1_stored_transforms;
  int32_t fft1_slot_mask;
  int32_t fft1_mask;
  int32_t fft1_bytes;
  int32_t max_fft1_sumsq;
  int32_t fft1_power_floats;
  int32_t fft1_power_mask;
  int32_t fft1_worker_count;
  int32_t fft1_work_size;
  int32_t fft1_afc_spur;
  int32_t timf1_blockbytes;
  int32_t timf1_bytes;
  int32_t timf1_mask;
  int32_t timf1_wake_bytes;
  // The input block of every RX source.
  int32_t framesize;
  int32_t block_frames;
  int32_t block_bytes;
  float interrupt_rate;
  int32_t raw18_block_bytes;
  float block_time;
  // Second FFT and timf2.
  int32_t fft2_n;
  int32_t fft2_size;
  int32_t fft2_interleave_points;
  int32_t fft2_new_points;
  int32_t fft2_stored_transforms;
  float fft2_seconds;
  int32_t fft2_att_shift;
  int32_t timf2_samples;
  int32_t timf2_values;
  int32_t timf2_mask;
  int32_t timf2_sample_mask;
  int32_t timf2_fft2_limit;
  int32_t timf2_step;
  int32_t timf2_block_count;
  int32_t transforms_per_second;
  // The first mixer and the source transform it reads.
  int32_t mix1_n;
  int32_t mix1_size;
  int32_t mix1_overlap_points;
  int32_t mix1_new_points;
  int32_t mix1_work_size;
  int32_t mix1_output_values;
  float mix1_source_seconds;
  float mix1_source_new_fraction;
  float mix1_source_hz_per_point;
  float mix1_bins_per_hz;
  int32_t mix1_source_size;
  int32_t mix1_source_transforms;
  int32_t mix1_new_floats;
  int32_t mix1_screen_offset;
  int32_t strong_seg_count;
  int32_t strong_seg_width;
  // timf3 and its display.
  float timf3_sampling_speed;
  int32_t timf3_size;
  int32_t timf3_total;
  int32_t timf3_display_floats;
  int32_t timf3_display_levels[8];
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

extern int32_t fft1mode;
extern int32_t floats_per_bin;
extern int32_t fft1_n;
extern int32_t fft1_size;
extern float interleave_ratio;
extern int32_t interleave_points;
extern int32_t fft1_new_points;
extern float fft1_bandwidth;
extern float fft1_seconds;
extern float fft1_rate;
extern float fft1_hz_per_bin;
extern int32_t fft1_transform_floats;
extern int32_t fft1_blockbytes;
extern int32_t fft1_transforms_per_call;
extern int32_t fft1_call_floats;
extern int32_t fft1_window_size;
extern int32_t fft1_sincos_size;
extern int32_t fft1_bitrev_size;
extern int32_t fft1_yield;
extern int32_t fft2_yield;
extern int32_t mix1_yield;
extern int32_t fft1_stored_transforms;
extern int32_t fft1_slot_mask;
extern int32_t fft1_mask;
extern int32_t fft1_bytes;
extern int32_t max_fft1_sumsq;
extern int32_t fft1_power_floats;
extern int32_t fft1_power_mask;
extern int32_t fft1_worker_count;
extern int32_t fft1_work_size;
extern int32_t fft1_afc_spur;
extern int32_t timf1_blockbytes;
extern int32_t timf1_bytes;
extern int32_t timf1_wake_bytes;
extern int32_t raw18_block_bytes;
extern int32_t raw_block_bytes;
extern float block_time;
extern int32_t fft2_n;
extern int32_t fft2_size;
extern int32_t fft2_interleave_points;
extern int32_t fft2_new_points;
extern int32_t fft2_stored_transforms;
extern float fft2_seconds;
extern int32_t fft2_att_shift;
extern int32_t timf2_samples;
extern int32_t timf2_values;
extern int32_t timf2_mask;
extern int32_t timf2_sample_mask;
extern int32_t timf2_fft2_limit;
extern int32_t timf2_step;
extern int32_t timf2_block_count;
extern int32_t transforms_per_second;
extern int32_t mix1_work_size;
extern int32_t mix1_output_values;
extern float mix1_source_seconds;
extern float mix1_source_new_fraction;
extern float mix1_source_hz_per_point;
extern float mix1_bins_per_hz;
extern int32_t mix1_source_size;
extern int32_t mix1_source_transforms;
extern int32_t mix1_new_floats;
extern int32_t mix1_screen_offset;
extern int32_t strong_seg_count;
extern int32_t strong_seg_width;
extern float timf3_sampling_speed;
extern int32_t timf3_size;
extern int32_t timf3_total;
extern int32_t timf3_display_floats;
extern int32_t timf3_display_levels[8];
// Halves and last index kept for the display code.
extern int32_t timf1_half_bytes;
extern int32_t fft1_half_size;
extern int32_t fft1_last_bin_index;

// The shortest RX output block, seconds (the sound tests raise it).
extern float da_block_time_floor;
