/*
 * Carries samples between the sound devices and the receiver's and transmitter's buffers, through
 * the wave layer or by handing over to the Portaudio functions when the stream's bit in
 * `ui.native_alsa` is set. An input device's callback puts filled headers into a ring; the reader
 * takes the oldest, copies it and gives it back to the device. An output writer goes round its
 * headers in turn and waits until the next one has left the device. Block sizes and counts live in
 * `snd`, so a stream's geometry must be known before its buffers are made and must stay as it is
 * until they are freed.
 */
#include "io/sound_streams.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/portaudio.h"
#include "io/replay.h"
#include "io/rx_output.h"
#include "frame/genparm.h"
#include "narrowband/baseband_buffers.h"
#include "platform/sync.h"
#include "tx/tx_buffers.h"
#include "wideband/rx_sizing.h"

using platform::WaveDirection;
using platform::WaveHeader;

// Indexed by RXAD, RXDA, TXAD and TXDA. Ring and queue positions wrap at `no_of_blocks` read from
// here each time, so changing it while the device is open would run past the arrays or skip
// buffers.
SndStream snd[4];
// Shared by the inputs: `set_wave_format` fills it, `open_input` opens with it and `allocate_ring`
// takes its alignment, so these must run without another format set in between.
platform::WaveFormat wave_format;
// -1 closed, 0 open; `open_rxda` does nothing unless it is -1.
int32_t rxda_device_state = -1;
// Atomic because the device callback writes it as well as the open and close functions.
std::atomic<int32_t> txda_device_state{-1};
int32_t rxad_open_error;
int32_t rxda_open_error;
int32_t txad_open_error;
int32_t txda_open_error;
int32_t rx_overrun_count;
int32_t tx_overrun_count;
std::atomic<int32_t> underrun_count;
std::atomic<int32_t> report_underruns;
// 1 from a successful open until the close notice. Entries 0 and 1 belong to the two RX input
// devices, 2 to the TX input.
uint8_t wavein_close_pending[3];

// The buffers of one input device and the ring in which its callback hands
// the filled ones to the reader.
struct WaveInRing {
  platform::WaveHandle device = nullptr;
  // Null in the second RX ring, which borrows the first ring's memory; only the owner frees it.
  char* memory = nullptr;
  char* base = nullptr;  // the aligned start of the first slot
  WaveHeader* headers = nullptr;
  // One entry for each block, in the order in which the device filled them; null until first used.
  WaveHeader** ring = nullptr;
  std::atomic<int32_t> write{0};  // advanced by the callback under the lock
  int32_t read = 0;               // the reader's alone
  platform::Event event;
  platform::CriticalSection lock;
  // Index into `snd`, whose block count is the length of this ring.
  int32_t stream = RXAD;
  int32_t marker = 0;  // index into wavein_close_pending
};

// The buffers of one output device, filled in turn.
struct WaveOutQueue {
  platform::WaveHandle device = nullptr;
  char* memory = nullptr;
  WaveHeader* headers = nullptr;
  // The header to fill next, which is also the one queued longest ago.
  int32_t position = 0;
};

static WaveInRing rx_rings[2];
static WaveInRing mic_ring;
static WaveOutQueue rxda_queue;
static WaveOutQueue txda_queue;

// The callback clears the marker while another thread polls it, so every access to the plain byte
// goes through an atomic reference.
static std::atomic_ref<uint8_t> open_marker(int32_t i) { return std::atomic_ref<uint8_t>(wavein_close_pending[i]); }

static void logf(const char* format, double value) {
  char text[80];
  snprintf(text, sizeof text, format, value);
  log_line(text);
}

// Errors are told only through `tmverr`. Callers see them by `channels` still being 0, since the
// record is cleared first and the channel count is set after the last check.
void set_wave_format(int32_t channels, int32_t bits, int32_t extensible, int32_t rate) {
  platform::WaveFormat& f = wave_format;
  f = {};
  f.samples_per_sec = static_cast<uint32_t>(rate);
  if (bits == 24) {
    if (!extensible) {
      tmverr(2654844);
      return;
    }
    // 24-bit samples travel in 32-bit containers. Two channels at 96000 Hz give a block alignment
    // of 32 * 2 / 8 = 8 bytes and 768000 bytes per second.
    f.valid_bits_per_sample = 24;
    f.bits_per_sample = 32;
  } else {
    f.valid_bits_per_sample = 16;
    f.bits_per_sample = 16;
  }
  if (extensible) {
    f.format_tag = platform::WAVE_FORMAT_EXTENSIBLE;
    // The extension is 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
    f.extension_size = 22;
    memcpy(f.sub_format, platform::WAVE_SUBTYPE_PCM, 16);
  } else {
    f.format_tag = platform::WAVE_FORMAT_PCM;
  }
  switch (channels) {
    case 1: f.channel_mask = 0x1; break;
    case 2: f.channel_mask = 0x3; break;
    // Front left and right (0x3) plus back left and right (0x30).
    case 4: f.channel_mask = 0x33; break;
    default: tmverr(2963432); return;
  }
  f.channels = static_cast<uint16_t>(channels);
  f.block_align = static_cast<uint16_t>(f.bits_per_sample * channels / 8);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
}

// The error of a failed input open.
static int32_t input_open_error(int32_t code) {
  switch (code) {
    case platform::WAVE_BAD_DEVICE_ID: return 1146;
    case platform::WAVE_ALLOCATED: return 1192;
    case platform::WAVE_NO_DRIVER: return 1147;
    case platform::WAVE_NO_MEMORY: return 1155;
    case platform::WAVE_BAD_FORMAT: return 1156;
    default: return 1227;
  }
}

// The callback of every input device. WIM_OPEN says nothing about the
// stream, and the close notice always clears the marker, so a device
// closed before its reader started still counts as closed; buffers filled
// before the reader starts go into the ring, where the reader skips them
// and gives them back.
static void input_callback(platform::WaveHandle, uint32_t message, void* user, WaveHeader* header) {
  auto* r = static_cast<WaveInRing*>(user);
  if (message == platform::WIM_OPEN) return;
  if (message == platform::WIM_CLOSE) {
    open_marker(r->marker) = 0;
    return;
  }
  // 0 and 1 pass the buffer on. A 3 is answered with 2, and from then on buffers are neither
  // handed over nor queued again, so the device runs dry. Both RX devices share one flag, so
  // whichever calls first answers.
  std::atomic_ref<int32_t> flag = snd_open_flag(r->stream);
  switch (flag.load()) {
    case 0:
    case 1: {
      {
        std::lock_guard lock(r->lock);
        int32_t w = r->write.load(std::memory_order_relaxed);
        r->ring[w] = header;
        // The header is stored before the index moves, so the reader never sees an index that
        // covers an empty entry. A full ring is not refused here; `give_back` notices it.
        r->write.store(w + 1 == snd[r->stream].no_of_blocks ? 0 : w + 1, std::memory_order_release);
      }
      platform::event_set(r->event);
      break;
    }
    case 3: flag = 2; break;
    case 2: break;
    default: flag = -1; break;
  }
}

// Moves up to the next multiple: 1003 with alignment 8 gives (8 - 3) % 8 = 5, so 1008, and an
// aligned address stays. The move is at most alignment - 1 bytes, which is why callers allocate
// `alignment` bytes more.
static char* aligned(char* base, int32_t alignment) {
  auto a = reinterpret_cast<uintptr_t>(base);
  uintptr_t extra = alignment > 0 ? (alignment - a % alignment) % alignment : 0;
  return base + extra;
}

static void free_ring(WaveInRing& r) {
  delete[] r.memory;
  delete[] r.headers;
  delete[] r.ring;
  r.memory = nullptr;
  r.base = nullptr;
  r.headers = nullptr;
  r.ring = nullptr;
}

// Resets and closes the device, waits for its close notice, frees it.
static void close_input(WaveInRing& r) {
  if (r.device) {
    // The reset makes the device let go of its buffers, which must happen before they are
    // unprepared.
    platform::wave_reset(r.device);
    // `headers` is null when the open failed before the buffers were made.
    for (int32_t i = 0; i < snd[r.stream].no_of_blocks && r.headers; i++)
      platform::wave_unprepare(r.device, &r.headers[i]);
    platform::wave_close(r.device);
    r.device = nullptr;
  }
  while (open_marker(r.marker)) sleep_us(1000);
  // The callback may use the ring until its close notice has cleared the marker, so nothing is
  // freed before the wait above has ended.
  free_ring(r);
  platform::event_close(r.event);
}

static int32_t open_input(WaveInRing& r, int32_t id, int32_t stream, int32_t marker) {
  r.stream = stream;
  r.marker = marker;
  int32_t code = platform::wave_open(r.device, WaveDirection::input, id, wave_format, input_callback, &r);
  if (code) return code;
  // Raised only after a successful open; otherwise `close_input` would wait for a close notice
  // that never comes.
  open_marker(marker) = 1;
  // The event and both indices must be ready before `wave_start` lets the first buffer arrive.
  platform::event_open(r.event);
  r.write = 0;
  r.read = 0;
  return 0;
}

// The buffer memory of the RX input's second device is the first's: each
// slot holds the first device's half and then the second's.
static bool allocate_ring(WaveInRing& r, int32_t blocks, int32_t block_bytes, char* shared) {
  // The extra `block_align` bytes leave room for moving the start up to an aligned address.
  r.memory = shared ? nullptr : new (std::nothrow) char[static_cast<size_t>(blocks) * block_bytes + wave_format.block_align]();
  r.base = shared ? shared : r.memory ? aligned(r.memory, wave_format.block_align) : nullptr;
  r.headers = new (std::nothrow) WaveHeader[blocks];
  r.ring = new (std::nothrow) WaveHeader*[blocks]();
  // On false the parts that were allocated stay in the ring, and the caller's `close_input` frees
  // them.
  return r.base && r.headers && r.ring;
}

// Prepares and queues the buffer of every slot; `offset` and `length` place
// it inside the slot. 0, or the error.
static int32_t queue_ring(WaveInRing& r, int32_t blocks, int32_t slot_bytes, int32_t offset, int32_t length) {
  for (int32_t i = 0; i < blocks; i++) {
    WaveHeader& h = r.headers[i];
    // With two devices and slots of 4096 bytes, slot 3 gives the first device bytes 12288 to 14335
    // and the second 14336 to 16383.
    h.data = r.base + static_cast<size_t>(i) * slot_bytes + offset;
    h.buffer_length = static_cast<uint32_t>(length);
    if (platform::wave_prepare(r.device, &h)) return 1245;
    if (platform::wave_queue(r.device, &h)) return 1247;
  }
  return 0;
}

// An ExtIO in use takes the place of the sound card unless its type is 4.
static bool sound_card_is_input() { return !(ui.use_extio && ui.extio_type != 4); }

// Two devices are packed in one number: the first in the low byte, the second plus one above it. A
// value up to 255 is therefore a single device.
bool rxad_two_devices() { return ui.rx_ad_device_no > 255; }

// The second ring goes first because its buffers lie in the first ring's memory.
static void fail_rxad(int32_t error, bool two) {
  if (two) close_input(rx_rings[1]);
  close_input(rx_rings[0]);
  tmverr(error);
}

// With `probe` a refused open is returned as the device's code instead of being told. Other
// failures still go to `tmverr` and return 0, so 0 alone does not prove an open device. A probe
// that succeeds leaves the device running.
int open_rxad(int probe) {
  rxad_open_error = 0;
  if (open_marker(0) == 1) {
    tmverr(869233);
    return 0;
  }
  if (!sound_card_is_input()) return 0;
  if (ui.native_alsa & SND_PA_RXAD) {
    open_rxad_pa();
    return 0;
  }
  bool two = rxad_two_devices();
  int32_t dev1 = two ? ui.rx_ad_device_no & 255 : ui.rx_ad_device_no;
  // 773 is 3 * 256 + 5: the first device is 5 and the second 3 - 1 = 2.
  int32_t dev2 = (ui.rx_ad_device_no >> 8) - 1;
  // Each of two devices delivers half of the channels, so four channels are opened as two stereo
  // inputs.
  int32_t channels = two ? ui.rx_ad_channels / 2 : ui.rx_ad_channels;
  int32_t bits = (ui.rx_input_mode & DWORD_INPUT) ? 24 : 16;
  int32_t extensible = ui.native_alsa & SND_EXT_RXAD;
  if (bits == 24 && !extensible) {
    tmverr(1157);
    return 0;
  }
  platform::WaveCaps caps;
  // Only the result matters: it tells whether the devices still exist before anything is opened.
  if ((two && platform::wave_device_caps(WaveDirection::input, dev2, caps)) ||
      platform::wave_device_caps(WaveDirection::input, dev1, caps)) {
    tmverr(1420);
    return 0;
  }
  set_wave_format(channels, bits, extensible, ui.rx_ad_speed);
  if (kill_all_flag || wave_format.channels == 0) return 0;
  if (int32_t code = open_input(rx_rings[0], dev1, RXAD, 0)) {
    if (!probe) tmverr(input_open_error(code));
    return probe ? code : 0;
  }
  if (two) {
    if (int32_t code = open_input(rx_rings[1], dev2, RXAD, 1)) {
      // The first device is open but has no buffers yet; `close_input` copes with that.
      close_input(rx_rings[0]);
      if (!probe) tmverr(1228);
      return probe ? code : 0;
    }
  }
  SndStream& s = snd[RXAD];
  // Without a sized input block there are no buffers to make.
  if (s.block_bytes <= 0 || s.framesize <= 0) {
    fail_rxad(1236, two);
    return 0;
  }
  // About one second of sound: 4-byte frames at 96000 Hz in blocks of 8192 bytes give 384000 /
  // 8192 = 46 blocks. The product is taken in 64 bits so that it cannot overflow.
  s.no_of_blocks = static_cast<int32_t>(static_cast<int64_t>(s.framesize) * ui.rx_ad_speed / s.block_bytes);
  if (s.no_of_blocks < 12) s.no_of_blocks = 12;
  s.tot_bytes = s.no_of_blocks * s.block_bytes;
  s.tot_frames = s.tot_bytes / s.framesize;
  // The first ring must be made first, as the second takes its aligned base.
  for (int d = 0; d < (two ? 2 : 1); d++) {
    if (!allocate_ring(rx_rings[d], s.no_of_blocks, s.block_bytes, d ? rx_rings[0].base : nullptr)) {
      fail_rxad(1236, two);
      return 0;
    }
    int32_t half = s.block_bytes / 2;
    int32_t error = two ? queue_ring(rx_rings[d], s.no_of_blocks, s.block_bytes, d * half, half)
                        : queue_ring(rx_rings[d], s.no_of_blocks, s.block_bytes, 0, s.block_bytes);
    if (error) {
      fail_rxad(error, two);
      return 0;
    }
  }
  if (platform::wave_start(rx_rings[0].device)) {
    fail_rxad(1426, two);
    return 0;
  }
  if (two && platform::wave_start(rx_rings[1].device)) {
    // The first device is already recording, so it is stopped before the second is taken down.
    platform::wave_reset(rx_rings[0].device);
    fail_rxad(1427, two);
    return 0;
  }
  return 0;
}

void close_rxad() {
  if (!sound_card_is_input()) return;
  if (ui.native_alsa & SND_PA_RXAD) {
    close_rxad_pa();
    return;
  }
  if (open_marker(0) != 1 && !rx_rings[0].device) return;
  // Second before first, for the shared memory. The marker is tested too, so that a close still
  // under way is waited for.
  if (rx_rings[1].device || open_marker(1)) close_input(rx_rings[1]);
  close_input(rx_rings[0]);
}

// The reader's side of a ring: waits for a filled buffer and shows the
// overrun and error messages of the stream.
struct RingMessages {
  const char* prefix;
  int32_t* overruns;
  // Overruns are shown on this line and the sound error on the line below it.
  int32_t overrun_line;
};

static void show_overrun(const RingMessages& m) {
  char text[40];
  snprintf(text, sizeof text, "%s%s%d", m.prefix, " OVERRUN_ERROR ", ++*m.overruns);
  show_wg_message(text, m.overrun_line);
}

// The command word of a thread that has no number in the thread table. While it is null, only
// `kill_all_flag` ends such a thread's waits.
thread_local const std::atomic<int32_t>* device_wait_command;

static bool stop_waiting() {
  if (kill_all_flag) return true;
  int32_t slot = current_thread_number();
  if (slot < 0) return device_wait_command && *device_wait_command == THRCMD_STOP;
  return thread_command[slot] == THRCMD_STOP;
}

// Returns the oldest filled buffer without moving `read`; only `give_back` does that, so each take
// must be followed by one give-back. Null means that the thread was told to stop.
static WaveHeader* take_filled(WaveInRing& r, const RingMessages& m) {
  int32_t blocks = snd[r.stream].no_of_blocks;
  int32_t w;
  {
    std::lock_guard lock(r.lock);
    w = r.write.load(std::memory_order_acquire);
  }
  int32_t n = w - r.read;
  // With 12 blocks, write at 2 and read at 9 give -7, so 5 buffers are filled.
  if (n < 0) n += blocks;
  // Two or fewer free places count as an overrun already, but the buffer is still delivered.
  if (n >= blocks - 2) show_overrun(m);
  if (n < 2 && !platform::event_wait_polling(r.event, 20, stop_waiting)) return nullptr;
  for (;;) {
    WaveHeader* h;
    {
      std::lock_guard lock(r.lock);
      h = r.ring[r.read];
    }
    // The entry may be null in the first round, or a header from an earlier round that is queued
    // again. Only a header marked done is handed out.
    if (h && (h->flags & platform::WHDR_DONE)) return h;
    show_wg_message("SOUND ERROR. PLEASE REPORT!!!!", m.overrun_line + 1);
    if (!platform::event_wait_polling(r.event, 20, stop_waiting)) return nullptr;
  }
}

// After the copy: the overrun check, then the buffer goes back.
static int32_t give_back(WaveInRing& r, WaveHeader* h, const RingMessages& m) {
  // At least the buffer just copied is in the ring, so equal indices mean here that the callback
  // has gone a full round, not that the ring is empty.
  if (r.read == r.write.load(std::memory_order_acquire)) show_overrun(m);
  int32_t blocks = snd[r.stream].no_of_blocks;
  r.read = r.read + 1 == blocks ? 0 : r.read + 1;
  return platform::wave_queue(r.device, h);
}

static const RingMessages rx_messages = {"RX", &rx_overrun_count, 3};
static const RingMessages tx_messages = {"TX", &tx_overrun_count, 5};

// The header must go back with the same `device` number, since each ring queues to its own device.
WaveHeader* take_rxad_buffer(int32_t device, int32_t) { return take_filled(rx_rings[device], rx_messages); }

int32_t give_back_rxad_buffer(int32_t device, WaveHeader* header) {
  return give_back(rx_rings[device], header, rx_messages);
}

// The write index is read once, so the loop ends even while new buffers arrive. On a queue error
// `read` stays at the refused buffer.
int32_t skip_rxad_buffers(int32_t device) {
  WaveInRing& r = rx_rings[device];
  int32_t w;
  {
    std::lock_guard lock(r.lock);
    w = r.write.load(std::memory_order_acquire);
  }
  int32_t blocks = snd[RXAD].no_of_blocks;
  for (; r.read != w; r.read = r.read + 1 == blocks ? 0 : r.read + 1) {
    WaveHeader* h;
    {
      std::lock_guard lock(r.lock);
      h = r.ring[r.read];
    }
    if (int32_t error = h ? platform::wave_queue(r.device, h) : 0) return error;
  }
  return 0;
}

// Output geometry shared by the RX and TX outputs: the block is halved
// while the device would be interrupted too seldom and doubled while too
// often; never below 8 frames.
static float hold_rate(float rate, int32_t& frames, int32_t* bytes, bool double_at_eight) {
  // Frames times rate stays constant. At 48000 Hz, 1024 frames are 46.9 blocks a second; with a
  // minimum of 100 they become 512 (93.75) and then 256 (187.5).
  while (rate < ui.min_dma_rate && frames > 8) {
    frames /= 2;
    if (bytes) *bytes /= 2;
    rate *= 2;
  }
  // `double_at_eight` lets a block of 8 frames grow as well; the TX input passes false and keeps
  // it. A maximum of 0 or less switches the doubling off, as halving the rate could not sensibly
  // reach it.
  if (rate > ui.max_dma_rate && (double_at_eight || frames > 8) && ui.max_dma_rate > 0) {
    while (rate > ui.max_dma_rate) {
      frames *= 2;
      if (bytes) *bytes *= 2;
      rate /= 2;
    }
  }
  return rate;
}

// The rate is in blocks per second, so this holds at least about a second: 93.75 is cut to 93 and
// gives 128 blocks, and a rate of 5 gives the minimum of 8.
static int32_t power_of_two_blocks(float rate) {
  uint32_t n = std::bit_ceil(static_cast<uint32_t>(rate > 1 ? rate : 1));
  return n < 8 ? 8 : static_cast<int32_t>(n);
}

void compute_rxda_geometry() {
  SndStream& s = snd[RXDA];
  s.framesize = rx_output_bytes * rx_output_channels;
  // Outside replay states above 1, a quarter of the baseband block time is used. The result is
  // kept between the floor and one second, and the one-second cap wins.
  double t = baseb_block_time / (replay_state > 1 ? 1 : 4);
  if (t < da_block_time_floor) t = da_block_time_floor;
  if (t > 1) t = 1;
  double rate = genparm[GENPARM_OUTPUT_SPEED];
  // At 48000 Hz and 0.05 s this is 1800 frames, rounded up to 2048. That is 23.4 blocks a second
  // and, if the rate limits allow it, 32 blocks.
  double frames = rate * t * 0.75;
  uint32_t block = std::bit_ceil(static_cast<uint32_t>(frames > 1 ? frames : 1));
  s.block_frames = block < 8 ? 8 : static_cast<int32_t>(block);
  float r = hold_rate(static_cast<float>(rate / s.block_frames), s.block_frames, nullptr, true);
  s.interrupt_rate = r;
  logf("\nRXout interrupt_rate: Desired %.1f", r);
  s.block_bytes = s.framesize * s.block_frames;
  s.no_of_blocks = power_of_two_blocks(r);
  s.tot_frames = s.no_of_blocks * s.block_frames;
  s.tot_bytes = s.no_of_blocks * s.block_bytes;
}

// `framesize` and `block_bytes` must be set beforehand. The block size is changed in place, so a
// second call starts from the first one's result.
void compute_tx_geometry(int32_t stream) {
  SndStream& s = snd[stream];
  bool output = stream == TXDA;
  int32_t speed = output ? ui.tx_da_speed : ui.tx_ad_speed;
  s.block_frames = s.framesize > 0 ? s.block_bytes / s.framesize : 0;
  if (s.block_frames < 8) s.block_frames = 8;
  float rate = hold_rate(static_cast<float>(speed) / static_cast<float>(s.block_frames), s.block_frames,
                         &s.block_bytes, output);
  s.interrupt_rate = rate;
  logf(output ? "\nTXout interrupt_rate: Desired %.1f" : "\nTXin interrupt_rate: Desired %.1f", rate);
  if (output) {
    s.no_of_blocks = power_of_two_blocks(rate);
  } else {
    // A tenth of a second for the input: 4-byte frames at 48000 Hz in 1024-byte blocks give 18.75,
    // cut to 18.
    s.no_of_blocks = s.block_bytes > 0 ? static_cast<int32_t>(s.framesize * static_cast<double>(ui.tx_ad_speed) *
                                                             0.1 / s.block_bytes)
                                       : 0;
    if (s.no_of_blocks < 12) s.no_of_blocks = 12;
  }
  s.tot_bytes = s.no_of_blocks * s.block_bytes;
  s.tot_frames = output || s.framesize <= 0 ? s.no_of_blocks * s.block_frames : s.tot_bytes / s.framesize;
}

static void free_queue(WaveOutQueue& q) {
  delete[] q.memory;
  delete[] q.headers;
  q.memory = nullptr;
  q.headers = nullptr;
}

// Allocates and prepares the buffers of an opened output; false after
// closing it again when that fails.
static bool prepare_queue(WaveOutQueue& q, const SndStream& s, int32_t alignment) {
  q.memory = new (std::nothrow) char[static_cast<size_t>(s.no_of_blocks) * s.block_bytes + alignment]();
  q.headers = new (std::nothrow) WaveHeader[s.no_of_blocks];
  q.position = 0;
  bool ok = q.memory && q.headers;
  char* base = ok ? aligned(q.memory, alignment) : nullptr;
  for (int32_t i = 0; ok && i < s.no_of_blocks; i++) {
    WaveHeader& h = q.headers[i];
    h.data = base + static_cast<size_t>(i) * s.block_bytes;
    h.buffer_length = static_cast<uint32_t>(s.block_bytes);
    h.user = 1;
    ok = platform::wave_prepare(q.device, &h) == platform::WAVE_OK;
  }
  if (ok) return true;
  // `wave_close` needs the buffers released first. Clearing `device` afterwards makes the write
  // functions return at once.
  if (q.headers)
    for (int32_t i = 0; i < s.no_of_blocks; i++) platform::wave_unprepare(q.device, &q.headers[i]);
  platform::wave_close(q.device);
  q.device = nullptr;
  free_queue(q);
  return false;
}

// Nothing to do: finished buffers are found by their `WHDR_INQUEUE` flag, and the open and close
// functions keep the state.
static void rxda_callback(platform::WaveHandle, uint32_t, void*, WaveHeader*) {}

void open_rxda() {
  if (rxda_device_state != -1) return;
  // Done before the return for device -2, so the geometry is computed even when no output is
  // opened.
  compute_rxda_geometry();
  if (ui.rx_da_device_no == -2) return;
  if (ui.native_alsa & SND_PA_RXDA) {
    open_rxda_pa();
    return;
  }
  platform::WaveCaps caps;
  if (platform::wave_device_caps(WaveDirection::output, ui.rx_da_device_no, caps)) {
    tmverr(1423);
    return;
  }
  const SndStream& s = snd[RXDA];
  // A local record, so opening an output leaves the inputs' `wave_format` alone.
  platform::WaveFormat f{};
  f.format_tag = platform::WAVE_FORMAT_PCM;
  f.channels = static_cast<uint16_t>(rx_output_channels);
  f.samples_per_sec = static_cast<uint32_t>(genparm[GENPARM_OUTPUT_SPEED]);
  f.bits_per_sample = static_cast<uint16_t>(8 * rx_output_bytes);
  f.block_align = static_cast<uint16_t>(s.framesize);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
  if (platform::wave_open(rxda_queue.device, WaveDirection::output, ui.rx_da_device_no, f, rxda_callback,
                          nullptr)) {
    tmverr(1234);
    return;
  }
  if (!prepare_queue(rxda_queue, s, f.block_align)) {
    rxda_device_state = -1;
    tmverr(1331);
    return;
  }
  rxda_device_state = 0;
}

// Blocks of the TX output that the device holds, queued or playing: the
// delay ahead of the output, which the rate control and the PTT timing
// count as well as what waits in the transmitter's ring.
static std::atomic<int32_t> txda_blocks_held{0};

static void txda_callback(platform::WaveHandle, uint32_t message, void*, WaveHeader*) {
  if (message == platform::WOM_OPEN) txda_device_state = 0;
  // Balances the increment that `write_txda` makes for each block.
  if (message == platform::WOM_DONE) txda_blocks_held--;
  if (message == platform::WOM_CLOSE) txda_device_state = -1;
}

void open_txda() {
  if (txda_device_state != -1) return;
  if (ui.tx_da_device_no > 9998) {
    tmverr(1408);
    return;
  }
  compute_tx_geometry(TXDA);
  if (ui.native_alsa & SND_PA_TXDA) {
    open_txda_pa();
    return;
  }
  platform::WaveFormat f{};
  f.format_tag = platform::WAVE_FORMAT_EXTENSIBLE;
  f.samples_per_sec = static_cast<uint32_t>(ui.tx_da_speed);
  f.bits_per_sample = ui.tx_da_bytes == 2 ? 16 : 32;
  f.valid_bits_per_sample = ui.tx_da_bytes == 2 ? 16 : 24;
  f.extension_size = 22;
  memcpy(f.sub_format, platform::WAVE_SUBTYPE_PCM, 16);
  if (ui.tx_da_channels == 1) {
    f.channel_mask = 0x1;
  } else if (ui.tx_da_channels == 2) {
    f.channel_mask = 0x3;
  } else {
    tmverr(2962431);
    return;
  }
  f.channels = static_cast<uint16_t>(ui.tx_da_channels);
  f.block_align = static_cast<uint16_t>(f.bits_per_sample / 8 * f.channels);
  f.avg_bytes_per_sec = f.block_align * f.samples_per_sec;
  platform::WaveCaps caps;
  if (platform::wave_device_caps(WaveDirection::output, ui.tx_da_device_no, caps)) {
    tmverr(1425);
    return;
  }
  // Cleared before the open, so that no callback of the new device can be lost from the count.
  txda_blocks_held = 0;
  if (platform::wave_open(txda_queue.device, WaveDirection::output, ui.tx_da_device_no, f, txda_callback,
                          nullptr)) {
    tmverr(1424);
    return;
  }
  if (!prepare_queue(txda_queue, snd[TXDA], f.block_align)) {
    tmverr(1331);
    return;
  }
  txda_device_state = 0;
}

// Resets the output, waits for its buffers, unprepares and closes it.
static void close_output(WaveOutQueue& q, int32_t blocks) {
  // Null after a failed open or an earlier close. When a step below fails, the buffers are kept,
  // since the device may still refer to them.
  if (!q.device) return;
  if (platform::wave_reset(q.device)) {
    tmverr(25344);
    return;
  }
  for (int32_t i = 0; i < blocks; i++) {
    while (q.headers[i].flags & platform::WHDR_INQUEUE) sleep_us(3000);
    if (platform::wave_unprepare(q.device, &q.headers[i])) {
      tmverr(25144);
      return;
    }
  }
  if (platform::wave_close(q.device)) {
    tmverr(25344);
    return;
  }
  q.device = nullptr;
  free_queue(q);
}

void close_rxda() {
  if (rxda_device_state == -1) return;
  if (ui.native_alsa & SND_PA_RXDA)
    close_rxda_pa();
  else
    close_output(rxda_queue, snd[RXDA].no_of_blocks);
  rxda_device_state = -1;
}

void close_txda() {
  if (ui.native_alsa & SND_PA_TXDA)
    close_txda_pa();
  else
    close_output(txda_queue, snd[TXDA].no_of_blocks);
  txda_device_state = -1;
}

// Drops the sound still queued without closing the output, which must be open. Does nothing under
// Portaudio.
void reset_rxda() {
  if (ui.native_alsa & SND_PA_RXDA) return;
  if (rxda_device_state != 0) {
    tmverr(745251);
    return;
  }
  platform::wave_reset(rxda_queue.device);
}

// Waits for the next buffer of the queue to come back from the device.
static WaveHeader* free_header(WaveOutQueue& q, float interrupt_rate) {
  // Headers are queued in turn, so this one comes back first; while it is still queued there is no
  // point in looking at the others.
  WaveHeader* h = &q.headers[q.position];
  while (h->flags & platform::WHDR_INQUEUE) {
    if (stop_waiting()) return nullptr;
    // The sleep follows the block length: at 100 blocks a second a block lasts 10 ms, but at 187.5
    // only 5.3 ms, where a 10 ms sleep would oversleep it.
    sleep_us(interrupt_rate < 150 ? 10000 : 1000);
  }
  return h;
}

static int32_t queue_next(WaveOutQueue& q, WaveHeader* h, int32_t blocks) {
  const int32_t result = platform::wave_queue(q.device, h);
  // Moves on even when the device refuses the block, so that block is dropped and the next write
  // uses the next header.
  q.position = q.position + 1 == blocks ? 0 : q.position + 1;
  return result;
}

// The next free buffer of the RX output, null when the caller was told to
// stop while it waited.
static WaveHeader* free_rxda_header() {
  if (!rxda_queue.device) return nullptr;
  return free_header(rxda_queue, snd[RXDA].interrupt_rate);
}

// Copies one block without checking how much the ring holds, so the caller must know that a whole
// block is ready. When told to stop, it leaves the read position unchanged.
void write_rxda() {
  WaveHeader* h = free_rxda_header();
  if (!h) return;
  const SndStream& s = snd[RXDA];
  // The ring is a whole number of blocks long, but a block may still wrap
  // when the ring was sized for another geometry.
  const int32_t read = rxda_read_pos;
  // With a ring of 65536 bytes, blocks of 8192 and read at 61440, 4096 bytes come from the end and
  // 4096 from the start; the read position then becomes 4096.
  int32_t first = rxda_buffer_size - read;
  if (first >= s.block_bytes) {
    memcpy(h->data, rxda_buffer + read, s.block_bytes);
  } else {
    memcpy(h->data, rxda_buffer + read, first);
    memcpy(h->data + first, rxda_buffer, s.block_bytes - first);
  }
  queue_next(rxda_queue, h, s.no_of_blocks);
  // Released only after the copy, so the ring's writer cannot reuse these bytes while they are
  // being read.
  rxda_read_pos.store((read + s.block_bytes) & rxda_mask, std::memory_order_release);
}

void write_rxda_block(const void* source) {
  WaveHeader* h = free_rxda_header();
  if (!h) return;
  memcpy(h->data, source, snd[RXDA].block_bytes);
  queue_next(rxda_queue, h, snd[RXDA].no_of_blocks);
}

void write_txda(const void* source) {
  if (!txda_queue.device) return;
  const SndStream& s = snd[TXDA];
  WaveHeader* h = free_header(txda_queue, s.interrupt_rate);
  if (!h) return;
  memcpy(h->data, source, s.block_bytes);
  // Counted before the device can hand it back.
  txda_blocks_held++;
  // A refused block gets no done notice, so its count is taken back here.
  if (queue_next(txda_queue, h, s.no_of_blocks)) txda_blocks_held--;
}

// True means that `write_txda` would not wait, which also holds without a device, as it then
// returns at once.
bool txda_block_free() {
  return !txda_queue.device || !(txda_queue.headers[txda_queue.position].flags & platform::WHDR_INQUEUE);
}

int32_t rxda_buffers_not_queued() {
  // Without buffers every block counts as free, so the output reads as empty.
  if (!rxda_queue.headers) return snd[RXDA].no_of_blocks;
  int32_t n = 0;
  for (int32_t i = 0; i < snd[RXDA].no_of_blocks; i++) n += !(rxda_queue.headers[i].flags & platform::WHDR_INQUEUE);
  return n;
}

void open_txad() {
  if (ui.tx_ad_device_no > 9998) {
    tmverr(1409);
    return;
  }
  compute_tx_geometry(TXAD);
  if (ui.native_alsa & SND_PA_TXAD) {
    open_txad_pa();
    return;
  }
  int32_t extensible = ui.native_alsa & SND_EXT_TXAD;
  int32_t bits = 16;
  // Any sample size other than 2 bytes is opened as 24 bits in 32-bit containers.
  if (ui.tx_ad_bytes != 2) {
    if (!extensible) {
      tmverr(1422);
      return;
    }
    bits = 24;
  }
  platform::WaveCaps caps;
  if (platform::wave_device_caps(WaveDirection::input, ui.tx_ad_device_no, caps)) {
    tmverr(1421);
    return;
  }
  set_wave_format(ui.tx_ad_channels, bits, extensible, ui.tx_ad_speed);
  if (kill_all_flag || wave_format.channels == 0) return;
  if (int32_t code = open_input(mic_ring, ui.tx_ad_device_no, TXAD, 2)) {
    tmverr(input_open_error(code));
    return;
  }
  const SndStream& s = snd[TXAD];
  // Comes after the open because preparing and queueing need the device handle. All errors from
  // here on meet below, where the input is closed before the error is told.
  int32_t error = allocate_ring(mic_ring, s.no_of_blocks, s.block_bytes, nullptr)
                      ? queue_ring(mic_ring, s.no_of_blocks, s.block_bytes, 0, s.block_bytes)
                      : 1236;
  if (!error) {
    logf("  Actual %.1f", s.interrupt_rate);
    // A start that fails is reported like a failed open.
    if (int32_t code = platform::wave_start(mic_ring.device)) error = input_open_error(code);
  }
  if (error) {
    close_input(mic_ring);
    tmverr(error);
  }
}

void close_txad() {
  if (ui.native_alsa & SND_PA_TXAD) {
    close_txad_pa();
    return;
  }
  if (!mic_ring.device && open_marker(2) != 1) return;
  close_input(mic_ring);
}

// `destination` must hold a whole block of the TX input. False means no device, a stop while
// waiting, or a buffer the device would not take back; in the last case the samples were already
// copied.
bool read_txad(void* destination) {
  if (!mic_ring.device) return false;
  WaveHeader* h = take_filled(mic_ring, tx_messages);
  if (!h) return false;
  memcpy(destination, h->data, snd[TXAD].block_bytes);
  if (give_back(mic_ring, h, tx_messages)) {
    tmverr(1226);
    return false;
  }
  return true;
}

int32_t get_txda_pending() {
  if (!(ui.native_alsa & SND_PA_TXDA)) {
    // The first of them is playing: half of it is still to come, on average.
    const int32_t held = txda_blocks_held;
    // Three held blocks of 512 frames give 5 * 512 / 2 = 1280 frames, that is two and a half
    // blocks.
    return held > 0 ? (2 * held - 1) * snd[TXDA].block_frames / 2 : 0;
  }
  if (tx_out_size <= 0) return 0;
  // The mask handles the wrap and needs a size that is a power of two: size 4096, write 100 and
  // read 4000 leave 196 entries, returned as 98.
  return ((tx_out_wr + tx_out_size - tx_out_rd) & (tx_out_size - 1)) / 2;
}

int32_t get_txad_pending() { return 0; }

void update_snd_counts(int32_t index) {
  if (index != RXDA) {
    tmverr(234177);
    return;
  }
  if (rxda_device_state == -1) return;
  SndStream& s = snd[RXDA];
  int32_t free_frames;
  // While the output thread does not run, the whole buffer is reported free, whatever the device
  // still holds.
  if (thread_command[THREAD_RXDA] != THRCMD_RUN) {
    free_frames = s.tot_frames;
  } else if (ui.native_alsa & SND_PA_RXDA) {
    // Portaudio has no wave headers to count, so one block is taken as in use.
    free_frames = s.tot_frames - s.block_frames;
  } else {
    // With 32 blocks of 2048 frames and 20 not queued, 40960 frames are free and 24576 used.
    free_frames = s.block_frames * rxda_buffers_not_queued();
  }
  const int32_t used_frames = s.tot_frames - free_frames;
  // The counters are stored one by one, so a reader in another thread may see values from two
  // different updates.
  snd_counter(s.free_frames).store(free_frames, std::memory_order_relaxed);
  snd_counter(s.used_frames).store(used_frames, std::memory_order_relaxed);
  snd_counter(s.used_bytes).store(s.tot_bytes - free_frames * s.framesize, std::memory_order_relaxed);
  snd_counter(s.free_bytes).store(free_frames * s.framesize, std::memory_order_relaxed);
  // Only ever lowered here; starting a new measurement means raising it elsewhere.
  if (used_frames < snd_counter(s.min_used_frames).load(std::memory_order_relaxed))
    snd_counter(s.min_used_frames).store(used_frames, std::memory_order_relaxed);
}
