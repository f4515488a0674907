// The speech processor: sizes, rings and stages between the microphone and
// the TX output.
#pragma once

#include <atomic>
#include <cstdint>

#include "wideband/fft_tables.h"

// Sizes: the complex transform at the speech rate, its ratio to the
// microphone's real transform, the ALC transform (alc_ratio times larger).
extern int32_t mic_fftsize;
extern int32_t mic_fftsize_n;
extern float mic_to_spproc_resample_ratio;
extern int32_t alc_ratio;
extern int32_t alc_fftsize;
extern int32_t alc_fftsize_n;
// The band: real-transform bins lo..hi of spacing bin_hz, packed around
// zero frequency; the upper part of each transform starts at its
// *_upper_start, the lower part ends at band_lower_end.
extern float bin_hz;
extern int32_t mic_band_lo;
extern int32_t mic_band_hi;
extern int32_t mic_show_size;
extern int32_t mic_upper_start;
extern int32_t alc_upper_start;
extern int32_t out_upper_start;
extern int32_t band_lower_end;
extern int32_t shift_odd;

// Rings (positions in floats, two per complex sample) and their flags;
// the masks of the positions: 16 microphone blocks, 32 ALC blocks.
int32_t mic_ring_mask();
int32_t alc_ring_mask();
extern float* mic_fft_ring;
extern float* clip_ring;
extern float* alc_fft_ring;
extern float* alc_ring;
extern float* alc_env_fwd;
extern float* alc_env;
extern uint8_t* mic_block_muted;
extern uint8_t* alc_block_muted;
extern uint8_t* alc_time_muted;
extern std::atomic<int32_t> mic_fft_wr;
extern int32_t mic_fft_rd;
extern int32_t clip_wr;
extern int32_t clip_rd;
extern int32_t alc_fft_wr;
extern int32_t alc_fft_rd;
extern int32_t alc_time_wr;
extern int32_t alc_apply_pos;
extern float resample_pos;

// Work arrays and tables.
extern float* mic_fft_buf;
extern SinCos* mic_real_sincos;
extern uint16_t* mic_real_bitrev;
extern float* mic_window;
extern float* mic_filter;
extern SinCos* mic_sincos;
extern uint16_t* mic_bitrev;
extern float* clip_window;
extern float clip_window_norm;
extern float* txout_fft_buf;
extern float* resample_save;
extern uint16_t* alc_bitrev;
extern SinCos* alc_sincos;
extern float* resample_window;
extern uint16_t* txout_bitrev;
extern SinCos* txout_sincos;
extern float* txout_save;

// Constants of the stages, and their running state.
extern float mic_f_thr;
extern float mic_agc_gain;
extern float mic_agc_decay;
extern float alc_decay;
extern float mic_gain;
extern float rf1_gain;
extern float mic_t_thr;
extern float mic_sign;
extern float mic_f_level;
// Written by TxAD, decayed by the set-up screen.
extern std::atomic<float> mic_peak;
extern float alc_hold;
extern int32_t speech_out_state;
extern int32_t resample_count;
extern float out_peak;
extern float out_peak_prev;
extern float limit_peak;
extern float limit_peak_prev;

// The speech stages run by TxDA, until the thread is told to end.
void run_speech_txda();
// What the stages of one block measured, for the set-up screen's meters:
// surviving bins, peak power after RF1 gain, crests before RF1 gain and
// after the clipper, and peak and summed power of the ALC transform blocks
// and of the blocks after the ALC.
struct SpeechBlockFigures {
  int32_t surviving;
  float peak, crest_before, crest_after;
  float alc_peak, alc_sum;
  int32_t alc_blocks;
  float out_peak, out_sum;
  int32_t out_blocks;
};
// Stages 3 to 10 for the next block of mic_fft_ring (TxDA).
void process_speech_block(SpeechBlockFigures* figures = nullptr);
// Takes ten new microphone blocks as they come, unused, while `go_on`
// holds: the start-up transient. False when `go_on` ended it.
bool skip_first_mic_blocks(bool (*go_on)());
// Set by the set-up screen: the stages then work out the crests, and the
// completed half of each clipper block goes to spproc_clip_copy (when
// given) before the RF1 gain.
extern int32_t spproc_display_on;
extern float* spproc_clip_copy;
// Stages 1 and 2 of one microphone block at mic_raw_rd (TxAD).
void transform_mic_block();
// Stage 3: the bins at or below the muting level become zero; the count
// of the others, and their summed power in `power`.
int32_t mute_mic_bins(float& power);
// Stage 5; the number of samples the time-domain muting zeroed.
int32_t clip_mic_block(int32_t surviving, float& peak, float& crest_before, float& crest_after);
// Stage 6 for every complete half block waiting in clip_ring.
void filter_clipped();
// Stages 7 and 8: peak power of the block, summed power in `sum`.
float alc_transform(float& sum);
float alc_apply(float& sum);
// Stage 9 (waits for the delay margin, then resamples) and stage 10.
void start_speech_output();
void resample_speech();
void speech_output_block(float gain);
// Microphone samples held inside the speech rings, for the total delay.
double speech_pending_samples();
// The output stage starts again after the delay margin.
void reset_speech_output();
