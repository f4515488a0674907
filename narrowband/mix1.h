// Mix1 into timf3: the first mixer of each selected signal.
#pragma once

#include <atomic>
#include <cstdint>

#include "wideband/fft_tables.h"

constexpr int MIX1_CHANNELS_MAX = 8;

extern FftSpec mix1;
// Entry 0 is the main listening frequency in Hz, below 0 when none.
extern float mix1_channel_freq[MIX1_CHANNELS_MAX];
extern int32_t mix1_channel_bin[MIX1_CHANNELS_MAX];
// -1 while no signal has been processed.
extern int32_t narrowband_state;
// The next fft2 slot the mixer takes.
extern std::atomic<int32_t> mix1_fft2_slot;
extern std::atomic<int32_t> timf3_wr;
extern std::atomic<int32_t> timf3_fft3_rd;
// timf3_size - 1: positions in every channel's region.
extern int32_t timf3_mask;
