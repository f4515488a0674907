// The four sound streams and their block geometry.
#pragma once

#include <cstdint>

enum SndStreamIndex : int32_t { RXAD = 0, RXDA = 1, TXDA = 2, TXAD = 3 };

struct SndStream {
  int32_t no_of_blocks;
  int32_t used_frames;
  int32_t min_used_frames;
  int32_t used_bytes;
  int32_t free_frames;
  int32_t free_bytes;
  int32_t tot_frames;
  int32_t tot_bytes;
  int32_t framesize;
  int32_t block_bytes;
  int32_t block_frames;
  float interrupt_rate;
  int32_t open_flag;
};
static_assert(sizeof(SndStream) == 13 * 4);

extern SndStream snd[4];

// Bits of `ui.native_alsa`: the paths that go through Portaudio.
enum SoundFlag : int32_t {
  SND_PA_RXAD = 0x02,
  SND_PA_RXDA = 0x04,
  SND_PA_TXAD = 0x08,
  SND_PA_TXDA = 0x10,
};
