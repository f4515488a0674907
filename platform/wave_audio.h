// Wave devices: numbered sound inputs and outputs that take prepared
// buffers, fill or play each at the device's pace and hand it back through
// a callback on the layer's own thread. The devices are the machine's ALSA
// PCM devices; tests put a backend of their own behind the same calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

enum class WaveDirection { input, output };

// Results of the calls: 0, or the error numbers the callers test for.
enum WaveResult : int32_t {
  WAVE_OK = 0,
  WAVE_ERROR = 1,
  WAVE_BAD_DEVICE_ID = 2,
  WAVE_ALLOCATED = 4,
  WAVE_INVALID_HANDLE = 5,
  WAVE_NO_DRIVER = 6,
  WAVE_NO_MEMORY = 7,
  WAVE_INVALID_PARAM = 11,
  WAVE_BAD_FORMAT = 32,
  WAVE_STILL_PLAYING = 33,
  WAVE_UNPREPARED = 34,
};

// What a callback is told.
enum WaveMessage : uint32_t {
  WOM_OPEN = 0x3BB,
  WOM_CLOSE = 0x3BC,
  WOM_DONE = 0x3BD,
  WIM_OPEN = 0x3BE,
  WIM_CLOSE = 0x3BF,
  WIM_DATA = 0x3C0,
};

// Buffer header flags.
constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The sub-format identifiers of the extensible record.
extern const uint8_t WAVE_SUBTYPE_PCM[16];
extern const uint8_t WAVE_SUBTYPE_IEEE_FLOAT[16];

// The format record, extensible layout; a plain record has
// extension_size 0 and the fields after it unused.
struct WaveFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extension_size;
  uint16_t valid_bits_per_sample;
  uint32_t channel_mask;
  uint8_t sub_format[16];
};
static_assert(sizeof(WaveFormat) == 40);

// One buffer. The owner keeps it in place while it is prepared.
struct WaveHeader {
  char* data = nullptr;
  uint32_t buffer_length = 0;
  uint32_t bytes_recorded = 0;
  uintptr_t user = 0;
  std::atomic<uint32_t> flags{0};
};

// Bits of `WaveCaps::sample_bits`: the sample containers a device takes.
constexpr uint32_t WAVE_BITS_8 = 0x1;
constexpr uint32_t WAVE_BITS_16 = 0x2;
constexpr uint32_t WAVE_BITS_24 = 0x4;
constexpr uint32_t WAVE_BITS_32 = 0x8;
constexpr uint32_t WAVE_BITS_FLOAT = 0x10;

struct WaveCaps {
  std::string name;
  int32_t channels = 0;  // the most it takes
  int32_t min_rate = 0;
  int32_t max_rate = 0;
  uint32_t sample_bits = 0;
};

struct WaveDevice;
using WaveHandle = WaveDevice*;
using WaveCallback = void (*)(WaveHandle device, uint32_t message, void* user, WaveHeader* header);

// The device table: ids 0 .. count - 1 of each direction.
int32_t wave_device_count(WaveDirection direction);
int32_t wave_device_caps(WaveDirection direction, int32_t id, WaveCaps& caps);
// The id of a device by its name; -1 when there is none.
int32_t wave_device_id(WaveDirection direction, const std::string& name);
// 0 when the device would open with the format.
int32_t wave_query_format(WaveDirection direction, int32_t id, const WaveFormat& format);

// Opens the device; the callback is told WIM_OPEN / WOM_OPEN first.
int32_t wave_open(WaveHandle& handle, WaveDirection direction, int32_t id, const WaveFormat& format,
                  WaveCallback callback, void* user);
int32_t wave_prepare(WaveHandle handle, WaveHeader* header);
int32_t wave_unprepare(WaveHandle handle, WaveHeader* header);
// An input takes the buffer to fill; an output plays it. Either way the
// buffer comes back through the callback (WIM_DATA / WOM_DONE) with
// WHDR_DONE set and WHDR_INQUEUE clear.
int32_t wave_queue(WaveHandle handle, WaveHeader* header);
// Inputs only: starts filling the queued buffers.
int32_t wave_start(WaveHandle handle);
// Stops the device and returns every queued buffer through the callback
// before it returns (an input's with what it holds so far).
int32_t wave_reset(WaveHandle handle);
// Refused while buffers are queued; otherwise the callback is told
// WIM_CLOSE / WOM_CLOSE before it returns, and the handle is gone.
int32_t wave_close(WaveHandle handle);

// ALSA definitions of further PCM devices, read from this file and added to
// the machine's (a test's own sound set-up); empty removes them. The device
// table is built again.
void wave_alsa_configuration(const std::string& path);

// What a backend does for the layer. The layer keeps the buffers, the
// callbacks, the thread of each device and the timing: a device without a
// clock of its own (ALSA's null and file devices) is held to the rate of its
// format.
struct WaveBackend {
  int32_t (*device_count)(WaveDirection direction);
  int32_t (*device_caps)(WaveDirection direction, int32_t id, WaveCaps& caps);
  // Opens with the format; 0 and the stream, or an error number.
  int32_t (*open)(WaveDirection direction, int32_t id, const WaveFormat& format, void*& stream);
  // Moves up to `frames` frames; returns the frames moved (fewer when `abort`
  // became true) or a negative number when the device failed.
  int64_t (*transfer)(void* stream, char* data, uint32_t frames, const std::atomic<bool>& abort);
  // Drops what the device holds, ready to go on later.
  void (*stop)(void* stream);
  void (*close)(void* stream);
  // False for a device that takes or gives samples as fast as it is asked:
  // the layer then holds it to its rate.
  bool (*has_clock)(void* stream);
};
// Null puts ALSA back.
void wave_use_backend(const WaveBackend* backend);

// Tests: the layer call `op` answers `result` once, after `passes` calls
// that succeed.
enum class WaveOp { caps, open, prepare, unprepare, queue, start, reset, close, count };
void wave_fail_next(WaveOp op, int32_t result, int32_t passes = 0);
void wave_clear_failures();
// Devices open now.
int32_t wave_open_count();

}  // namespace platform
