// Mix1 into timf3: the first mixer of each selected signal. From the newest
// stored spectrum it takes the bins around the signal, turns them back into
// a short time segment, removes the residual offset with an oscillator,
// joins the segment to the previous one and appends it to the channel's
// region of timf3.
#pragma once

#include <atomic>
#include <cstdint>

#include "wideband/fft_tables.h"

constexpr int32_t MIX1_CHANNELS_MAX = 8;

// The mixer's transform; the receive-chain allocation makes its tables.
extern FftSpec mix1;

// The selected signals, one entry per channel. Frequency: Hz from the start
// of the source spectrum, below 0 when the channel is not in use (channel 0
// is the main listening channel). Bin -1: to be computed afresh. The mouse
// sets them on the wideband thread; the narrowband and screen threads read
// them.
extern std::atomic<float> mix1_channel_freq[MIX1_CHANNELS_MAX];
extern std::atomic<int32_t> mix1_channel_bin[MIX1_CHANNELS_MAX];
extern int32_t mix1_prev_bin[MIX1_CHANNELS_MAX];
// Radians per output point (the residual offset), radians the centre bin
// turns between two transforms, the oscillator phase and the phase at the
// end of the previous output block.
extern float mix1_phase_inc[MIX1_CHANNELS_MAX];
extern float mix1_phase_step[MIX1_CHANNELS_MAX];
extern float mix1_phase[MIX1_CHANNELS_MAX];
extern float mix1_prev_phase[MIX1_CHANNELS_MAX];
// Each channel's marker column in the wide graph, -1 none; its AFC state
// (0 acquire .. 1000 fixed) and the last frequency the AFC handed to mix1.
extern std::atomic<int32_t> mix1_channel_marker[MIX1_CHANNELS_MAX];
extern std::atomic<int32_t> mix1_channel_afc_state[MIX1_CHANNELS_MAX];
extern float mix1_afc_freq[MIX1_CHANNELS_MAX];

// Source read positions: the next fft2 slot, and the next fft1 slot (its
// float offset is fft1_back_rd).
extern std::atomic<int32_t> mix1_fft2_slot;
extern std::atomic<int32_t> mix1_fft1_slot;
// timf3: float offsets common to every channel's region of timf3_size
// floats: where mix1 writes next, where fft3 and the FIR filters read next.
extern std::atomic<int32_t> timf3_wr;
extern std::atomic<int32_t> timf3_fft3_rd;
extern int32_t timf3_fir_rd;
extern int32_t timf3_mask;
// Floats one variant call adds to every region.
extern int32_t mix1_block_floats;

// One source transform for every channel below "First mixer no of
// channels": fft2 or fft1 as source, the channel frequency or the AFC track.
void mix1_fft2_fixed();
void mix1_fft2_tracked();
void mix1_fft1_fixed();
void mix1_fft1_tracked();
// Bin, phase increment and phase step for frequency `hz`; fatal error 1421
// below the lowest mix1 frequency, 1420 above the highest.
void set_mix1_oscillator(float hz, int32_t channel);
// Window, transform and output of the channel's picked bins.
void mix1_output(int32_t channel);
// The tracked variants' frequency smoothing, then mix1_output.
void mix1_track_smooth(int32_t channel);
// mix1_block_floats zeros at timf3_wr in the channel's region.
void mix1_clear_channel(int32_t channel);
// Where mix1 and the wideband side start reading after a narrowband
// restart at fft1 slot `slot`.
void place_mix1_fft1_read(int32_t slot);
