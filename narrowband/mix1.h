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
extern std::atomic<int32_t> fft2_mix1_index;
extern std::atomic<int32_t> timf3_wr;
extern std::atomic<int32_t> timf3_fft3_rd;
