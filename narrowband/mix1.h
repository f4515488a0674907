// The first mixer: each selected signal from the wideband spectra into its
// timf3 region.
#pragma once

#include <cstdint>

constexpr int MIX1_MAX_CHANNELS = 8;

// Hz from the start of the source spectrum; below 0 when the channel is not
// in use. Channel 0 is the main listening channel.
extern float mix1_channel_freq[MIX1_MAX_CHANNELS];
// Float offsets in every channel's timf3 region: where the mixer writes
// next and where fft3 reads next.
extern int32_t timf3_wr;
extern int32_t timf3_fft3_rd;
extern int32_t timf3_mask;
// The next fft2 slot the mixer takes.
extern int32_t mix1_fft2_slot;
