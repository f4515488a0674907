/*
 * Implements the wave layer's backend calls over a table of devices in memory: an output appends
 * the bytes it is given to a recording, an input is filled by its device's source function or with
 * zeros. Opening a device makes a stream that holds the device's index in the table, and transfers
 * reach the device through that index. One mutex guards the table with its recordings, formats and
 * stall flags; waiting, playing time and source calls happen with it released, so a test can look
 * at or change a device meanwhile. The table may be replaced only while no stream is open, since
 * the indices refer to it.
 */
#include "platform/wave_fake.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

using Clock = std::chrono::steady_clock;

// The clock of an output that has one, as a sound card plays: blocks that
// follow each other play back to back at its rate, and each goes back when
// it has played; a late wake-up of the layer's thread is made up. A block
// that the layer gives more than half a block's time after the last went
// back was waited for: the card ran dry, played silence meanwhile, and
// starts the reckoning again.
struct DeviceClock {
  double rate = 0;  // frames a second; 0: the layer paces the device
  Clock::time_point since, handed_back;
  double seconds = 0;  // of blocks played since `since`

  // Frames of silence the card played before this block of `frames`.
  uint64_t silence_before(uint32_t frames) {
    const Clock::time_point now = Clock::now();
    // At a rate of 48000 a block of 480 frames lasts 10 ms, so a gap of up to 5 ms still counts as
    // back to back. The first block, with `seconds` at 0, falls through and starts the reckoning
    // without silence.
    if (seconds > 0 && now - handed_back <= std::chrono::duration<double>(0.5 * frames / rate)) return 0;
    // Counted from the moment the last block was due to end: 25 ms past it at a rate of 48000
    // gives 1200 frames. After an aborted block that moment may still lie ahead, and the negative
    // time gives none.
    const double dry = seconds > 0 ? std::chrono::duration<double>(now - end()).count() : 0;
    since = now;
    seconds = 0;
    return dry > 0 ? static_cast<uint64_t>(dry * rate) : 0;
  }
  // Plays the block.
  void play(uint32_t frames, const std::atomic<bool>& abort) {
    seconds += frames / rate;
    // Reckoned from `since` over all blocks played, so a late wake-up delays one block and does
    // not add up over the following ones.
    const Clock::time_point done = end();
    // Sleeps a millisecond at most, so that an abort is noticed soon.
    while (!abort && Clock::now() < done)
      std::this_thread::sleep_until(std::min(done, Clock::now() + std::chrono::milliseconds(1)));
    handed_back = Clock::now();
  }

 private:
  Clock::time_point end() const {
    return since + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
};

struct FakeState {
  FakeWaveDevice device;
  bool open = false;
  uint64_t offset = 0;
  WaveFormat format{};
  std::vector<char> played;
};

static std::mutex fake_mutex;
static std::vector<FakeState> fake_devices;

struct FakeStream {
  size_t index = 0;
  uint32_t frame_bytes = 0;
  DeviceClock clock;
  // Set by a stop: the next block starts the clock again.
  std::atomic<bool> restart{false};
};

// The caller holds fake_mutex for as long as it uses the pointer. Ids count the devices of one
// direction in table order: with an input, an output and an input, input 1 is entry 2. A negative
// id finds nothing.
static FakeState* find(WaveDirection d, int32_t id, size_t* index = nullptr) {
  int32_t n = 0;
  for (size_t i = 0; i < fake_devices.size(); i++) {
    if (fake_devices[i].device.direction != d) continue;
    if (n++ == id) {
      if (index) *index = i;
      return &fake_devices[i];
    }
  }
  return nullptr;
}

static int32_t fake_count(WaveDirection d) {
  std::lock_guard lock(fake_mutex);
  int32_t n = 0;
  for (const auto& f : fake_devices) n += f.device.direction == d;
  return n;
}

static int32_t fake_caps(WaveDirection d, int32_t id, WaveCaps& caps) {
  std::lock_guard lock(fake_mutex);
  FakeState* f = find(d, id);
  if (!f) return WAVE_BAD_DEVICE_ID;
  caps.name = f->device.name;
  caps.channels = f->device.channels;
  caps.min_rate = f->device.min_rate;
  caps.max_rate = f->device.max_rate;
  caps.sample_bits = f->device.sample_bits;
  return WAVE_OK;
}

static bool takes(const FakeWaveDevice& dev, const WaveFormat& f) {
  bool extensible = f.format_tag == WAVE_FORMAT_EXTENSIBLE;
  bool is_float = f.format_tag == WAVE_FORMAT_IEEE_FLOAT ||
                  (extensible && memcmp(f.sub_format, WAVE_SUBTYPE_IEEE_FLOAT, 16) == 0);
  bool is_pcm = f.format_tag == WAVE_FORMAT_PCM ||
                (extensible && memcmp(f.sub_format, WAVE_SUBTYPE_PCM, 16) == 0);
  uint32_t bit = 0;
  if (is_float && f.bits_per_sample == 32) bit = WAVE_BITS_FLOAT;
  // 16 bits give 1 << 1, which is WAVE_BITS_16, and 24 bits give 1 << 2. A format that fits
  // neither test leaves the bit at 0 and is refused.
  if (is_pcm && f.bits_per_sample >= 8 && f.bits_per_sample <= 32 && f.bits_per_sample % 8 == 0)
    bit = 1u << (f.bits_per_sample / 8 - 1);
  return (dev.sample_bits & bit) && f.channels <= dev.channels &&
         static_cast<int32_t>(f.samples_per_sec) >= dev.min_rate &&
         static_cast<int32_t>(f.samples_per_sec) <= dev.max_rate;
}

static int32_t fake_open(WaveDirection d, int32_t id, const WaveFormat& format, void*& stream) {
  std::lock_guard lock(fake_mutex);
  size_t index = 0;
  FakeState* f = find(d, id, &index);
  if (!f) return WAVE_BAD_DEVICE_ID;
  if (f->open) return WAVE_ALLOCATED;
  if (!takes(f->device, format)) return WAVE_BAD_FORMAT;
  f->open = true;
  // The offset starts again with each opening; the recording does not, and goes on over a close
  // and a new open.
  f->offset = 0;
  f->format = format;
  const bool clocked = d == WaveDirection::output && f->device.clock_offset != 0;
  auto* s = new FakeStream;
  s->index = index;
  s->frame_bytes = format.block_align;
  // 48000 with a clock offset of 0.01 gives 48480 frames a second.
  if (clocked) s->clock.rate = format.samples_per_sec * (1 + f->device.clock_offset);
  stream = s;
  return WAVE_OK;
}

static int64_t fake_transfer(void* stream, char* data, uint32_t frames, const std::atomic<bool>& abort) {
  auto* s = static_cast<FakeStream*>(stream);
  uint32_t bytes = frames * s->frame_bytes;
  std::function<void(char*, uint32_t, uint64_t)> source;
  uint64_t offset;
  {
    std::unique_lock lock(fake_mutex);
    // The lock is dropped in each pass so that fake_wave_stall can end the stall. An abort here
    // leaves offset and recording as they were.
    while (fake_devices[s->index].device.stalled) {
      lock.unlock();
      if (abort) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    FakeState& f = fake_devices[s->index];
    offset = f.offset;
    f.offset += bytes;
    if (f.device.direction == WaveDirection::output) {
      if (s->clock.rate > 0) {
        // With `seconds` at 0 the next block counts as a first one, so the time spent stopped is
        // not recorded as silence.
        if (s->restart.exchange(false)) s->clock.seconds = 0;
        f.played.insert(f.played.end(), s->clock.silence_before(frames) * s->frame_bytes, 0);
      }
      // Recorded before its playing time has passed, and whole even when the playing is aborted.
      f.played.insert(f.played.end(), data, data + bytes);
      lock.unlock();
      if (s->clock.rate > 0) s->clock.play(frames, abort);
      return frames;
    }
    // Copied so that it can run without the lock and may itself call the fake_wave functions.
    // Changes to state it captured by value are lost with the copy.
    source = f.device.source;
  }
  if (source)
    source(data, bytes, offset);
  else
    memset(data, 0, bytes);
  return frames;
}

// A clocked output starts its clock again, as the layer does.
static void fake_stop(void* stream) { static_cast<FakeStream*>(stream)->restart = true; }

static void fake_close(void* stream) {
  auto* s = static_cast<FakeStream*>(stream);
  {
    std::lock_guard lock(fake_mutex);
    fake_devices[s->index].open = false;
  }
  delete s;
}

static bool fake_has_clock(void* stream) { return static_cast<FakeStream*>(stream)->clock.rate > 0; }

// The entries are positional and must keep the order of the members of WaveBackend.
static const WaveBackend fake_backend = {fake_count, fake_caps,  fake_open,     fake_transfer,
                                         fake_stop,  fake_close, fake_has_clock};

void fake_wave_install(const std::vector<FakeWaveDevice>& devices) {
  {
    // Released before the backend is switched: the mutex is not recursive, and the backend's own
    // functions lock it.
    std::lock_guard lock(fake_mutex);
    fake_devices.clear();
    for (const auto& d : devices) {
      FakeState f;
      f.device = d;
      fake_devices.push_back(f);
    }
  }
  wave_use_backend(&fake_backend);
}

// The table stays, so recordings can still be read afterwards.
void fake_wave_remove() { wave_use_backend(nullptr); }

void fake_wave_stall(int32_t output_id, bool stalled) {
  std::lock_guard lock(fake_mutex);
  if (FakeState* f = find(WaveDirection::output, output_id)) f->device.stalled = stalled;
}

std::vector<char> fake_wave_played(int32_t output_id) {
  std::lock_guard lock(fake_mutex);
  FakeState* f = find(WaveDirection::output, output_id);
  return f ? f->played : std::vector<char>{};
}

size_t fake_wave_played_bytes(int32_t output_id) {
  std::lock_guard lock(fake_mutex);
  FakeState* f = find(WaveDirection::output, output_id);
  return f ? f->played.size() : 0;
}

// All zero for an unknown id or a device not opened yet; a refused open keeps the earlier format.
WaveFormat fake_wave_format(WaveDirection direction, int32_t id) {
  std::lock_guard lock(fake_mutex);
  FakeState* f = find(direction, id);
  return f ? f->format : WaveFormat{};
}

}  // namespace platform
