// The four sound streams and their block geometry.
#pragma once

#include <cstdint>

enum SndStreamIndex : int32_t { RXAD = 0, RXDA = 1, TXDA = 2, TXAD = 3 };

struct SndStream {
  int32_t no_of_blocks;
  int32_t tot_frames;
  int32_t tot_bytes;
  int32_t framesize;    // bytes of one frame (all channels)
  int32_t block_bytes;  // bytes of one block; snd[RXAD] gives every RX input's block
  int32_t block_frames;
  float interrupt_rate;  // blocks per second
  int32_t open_flag;
};
extern SndStream snd[4];
