// The four sound streams and their devices.
#pragma once

#include <cstdint>

enum SndStreamIndex : int32_t {
  RXAD = 0,
  RXDA = 1,
  TXDA = 2,
  TXAD = 3,
};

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

// -1 RX output closed, 0 open on the wave layer, 1 open through Portaudio.
extern int32_t rxda_device_state;

int open_rxad(int probe);
void close_rxad();
void open_rxda();
void close_rxda();
void open_txad();
void close_txad();
void open_txda();
void close_txda();

// Device buffers of the RX output that are not queued to the device.
int32_t rxda_buffers_not_queued();

// Cleared at start-up: RX input devices 1 and 2, microphone input.
extern uint8_t wavein_close_pending[3];
