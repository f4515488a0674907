// The four sound streams and their devices: the RX input (one or two
// devices), the RX output, the TX output and the microphone, on the wave
// device layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wave_audio.h"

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
  // 3 opening, 2 acknowledged by the callback, 1 streaming, -1 the device
  // reported an unexpected state, -2 refused. Device callbacks write it:
  // use snd_open_flag().
  int32_t open_flag;
};
static_assert(sizeof(SndStream) == 13 * 4);

extern SndStream snd[4];

inline std::atomic_ref<int32_t> snd_open_flag(int32_t stream) {
  return std::atomic_ref<int32_t>(snd[stream].open_flag);
}

// The fill counters of the RX output (used and free frames and bytes, and
// the smallest use seen) are kept on both output threads and read by the
// delay figures: every access goes through this.
inline std::atomic_ref<int32_t> snd_counter(int32_t& field) { return std::atomic_ref<int32_t>(field); }

// Bits of `ui.native_alsa`: the paths that go through Portaudio, and the
// input paths that use the extensible format record.
enum SoundFlag : int32_t {
  SND_PA_RXAD = 0x02,
  SND_PA_RXDA = 0x04,
  SND_PA_TXAD = 0x08,
  SND_PA_TXDA = 0x10,
  SND_EXT_RXAD = 0x100,
  SND_EXT_TXDA = 0x200,
  SND_EXT_TXAD = 0x400,
};
// Every stream that may go through Portaudio.
constexpr int32_t SND_PA_STREAMS = SND_PA_RXAD | SND_PA_RXDA | SND_PA_TXAD | SND_PA_TXDA;

// The format record of the two input streams, filled by set_wave_format.
extern platform::WaveFormat wave_format;
void set_wave_format(int32_t channels, int32_t bits, int32_t extensible, int32_t rate);

// -1 RX output closed, 0 open on the wave layer, 1 open through Portaudio.
extern int32_t rxda_device_state;
// -1 TX output closed, 0 open.
extern std::atomic<int32_t> txda_device_state;
// 0, or the code of the last failed Portaudio open of the stream.
extern int32_t rxad_open_error;
extern int32_t rxda_open_error;
extern int32_t txad_open_error;
extern int32_t txda_open_error;

// The counters shown in the overrun and underrun messages; underruns are
// reported once the RX output runs steadily.
extern int32_t rx_overrun_count;
extern int32_t tx_overrun_count;
extern std::atomic<int32_t> underrun_count;
extern std::atomic<int32_t> report_underruns;

// The open markers of the input devices (RX input devices 1 and 2, the
// microphone): 1 after the open, cleared when the device reports its close.
// Start-up clears them.
extern uint8_t wavein_close_pending[3];

// 0 on success; in probe mode the wave layer's error number of a failed
// open, with no device left open.
int open_rxad(int probe);
void close_rxad();
void open_rxda();
void close_rxda();
void reset_rxda();
void open_txad();
void close_txad();
void open_txda();
void close_txda();

// One block from the RX output ring to the RX output device.
void write_rxda();
// One block of `block_bytes` from the caller to the RX output device; the
// ring is left alone.
void write_rxda_block(const void* source);
// One block of `block_bytes` from the caller to the TX output device.
void write_txda(const void* source);
// True when write_txda would not have to wait for the device.
bool txda_block_free();
// The next filled microphone block into the caller's buffer; false when
// the caller was told to stop while it waited.
bool read_txad(void* destination);
// Frames ahead of the TX output: in the blocks the device holds, or with
// Portaudio in the transmitter's ring.
int32_t get_txda_pending();
int32_t get_txad_pending();

// Device buffers of the RX output that are not queued to the device.
int32_t rxda_buffers_not_queued();
// The fill figures of the RX output stream (`snd[RXDA]`).
void update_snd_counts(int32_t index);

// The RX input rings, read by the RX input thread: take the next filled
// buffer of device 0 or 1 (the messages on the wide graph's message lines
// from `message_line`), give it back to the device. Null when the caller
// was told to stop while it waited.
platform::WaveHeader* take_rxad_buffer(int32_t device, int32_t message_line);
int32_t give_back_rxad_buffer(int32_t device, platform::WaveHeader* header);
// Skips the buffers filled so far: they go back to the device unread. 0, or
// the error of a give-back that failed.
int32_t skip_rxad_buffers(int32_t device);
bool rxad_two_devices();

// A thread outside the thread table that uses the devices (a sound test)
// names its command word here: its waits for a device end when the word
// turns -1.
extern thread_local const std::atomic<int32_t>* device_wait_command;

// The geometry of the streams, computed by their openers.
void compute_rxda_geometry();
void compute_tx_geometry(int32_t stream);
