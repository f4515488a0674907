// The IF and DDC1 streams: their settings, their reading and demo threads
// and the hand-over of DDC1 blocks to the channels.
#include "ddcapi/ddc1_stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"
#include "platform/performance_counter.h"

const DDC1Config DDC1ConfigTable[21] = {
    {17, 4040, 3904, 1184, 468}, {17, 4040, 3112, 1224, 456}, {17, 4040, 3112, 1184, 462},
    {17, 4040, 3904, 848, 230},  {17, 4040, 3904, 832, 202},  {17, 4040, 3112, 848, 240},
    {17, 4040, 3112, 576, 192},  {17, 4040, 2592, 832, 196},  {17, 4040, 3112, 552, 116},
    {17, 2896, 3112, 848, 246},  {17, 2896, 2592, 848, 246},  {17, 2896, 2592, 832, 194},
    {17, 2088, 3112, 848, 256},  {17, 2088, 2592, 848, 238},  {17, 1824, 2592, 848, 236},
    {17, 2088, 3112, 552, 118},  {17, 1040, 3112, 848, 238},  {17, 1, 4160, 848, 238},
    {17, 1, 3632, 848, 196},     {17, 1, 3368, 848, 188},     {17, 1, 4160, 552, 114},
};

namespace {

// Room for the longest coefficient set of DDC1ConfigTable; shorter sets leave zeros at the end of
// their slot.
constexpr int slot_words = 468;

// A Blackman-windowed sinc whose passband is 0.4 of the filter's output
// rate (decimating by 2), centre tap near 90,000.
std::array<uint16_t, slot_words> DesignSlot(DWORD type) {
  std::array<uint16_t, slot_words> slot{};
  const int half = DDC1ConfigTable[type].coefficient_words / 2;
  const int length = 2 * half - 1;
  const double fc = 0.2;
  // At the centre the sinc is 2 * fc and the window 1, so this scale makes that tap 90000, stored
  // as 0x5F90 and then 0x0001.
  const double scale = 90000.0 / (2 * fc);
  for (int k = 0; k < half; ++k) {
    double t = k - (half - 1);
    // The quotient is 0/0 at the centre; its limit there is 2 * fc.
    double sinc = t == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * t) / (std::numbers::pi * t);
    double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * k / (length - 1)) +
                    0.08 * std::cos(4 * std::numbers::pi * k / (length - 1));
    auto value = static_cast<uint32_t>(static_cast<int32_t>(std::lround(scale * sinc * window)));
    slot[2 * k] = value & 0xFFFF;
    slot[2 * k + 1] = value >> 16;
  }
  return slot;
}

// The demo noise: one multiply-with-carry pair for every demo thread of
// the process; interleaved draws only change which values a block gets.
std::atomic<int32_t> noise_z{10};
std::atomic<int32_t> noise_w{0xAA55};

// The loads and stores are atomic one by one, but not as a whole: two threads may draw from the
// same state and get the same value, which does no harm to noise.
int32_t noise_draw() {
  int32_t z = noise_z.load(std::memory_order_relaxed);
  int32_t w = noise_w.load(std::memory_order_relaxed);
  z = static_cast<int32_t>(36969u * static_cast<uint32_t>(z & 0xFFFF) + static_cast<uint32_t>(z >> 16));
  w = static_cast<int32_t>(18000u * static_cast<uint32_t>(w & 0xFFFF) + static_cast<uint32_t>(w >> 16));
  noise_z.store(z, std::memory_order_relaxed);
  noise_w.store(w, std::memory_order_relaxed);
  return static_cast<int32_t>((static_cast<uint32_t>(z) << 16) + static_cast<uint32_t>(w));
}

// The shift is the attenuation from full scale in bits: 8 leaves 1/256 of the amplitude, 6 leaves
// 1/64.
struct DemoCarrier {
  double frequency;
  int shift;
};
const DemoCarrier DemoCarriers[3] = {{14999000, 8}, {15000000, 6}, {15001000, 8}};

constexpr int if_samples = 65536;
constexpr DWORD stream_wait_ms = 2000;

// One overlapped read: its buffer, its event and its request record.
struct ReadSlot {
  std::vector<uint8_t> buffer;
  platform::ManualEvent done;
  platform::Vt84rxRequest request;
  // True from a successful submit until the reading loop has seen the read's event; drain waits
  // for exactly the slots where it is still set.
  bool pending = false;
};

}  // namespace

// All 21 slots are designed on the first call and live until the program ends, so the pointer may
// be kept. The type must be below 21; it is not checked here.
const uint16_t* DDC1CoefficientSlot(DWORD type) {
  static const auto slots = [] {
    std::array<std::array<uint16_t, slot_words>, 21> all{};
    for (DWORD t = 0; t < 21; ++t) all[t] = DesignSlot(t);
    return all;
  }();
  return slots[type].data();
}

// The record is packed: five words at offset 0, the sample size at 10, the rate at 14, the
// coefficients from 18. The 32-bit fields are not on four-byte boundaries, which is why they are
// written with memcpy.
std::vector<uint8_t> StartDDC1Record(DWORD type) {
  const DDC1Config& c = DDC1ConfigTable[type];
  std::vector<uint8_t> record(18 + 2 * size_t{c.coefficient_words});
  uint16_t words[5] = {c.w0, c.w1, c.w2, c.w3, c.coefficient_words};
  memcpy(record.data(), words, sizeof words);
  uint32_t bits = DDCTypeTable[type].BitsPerSample, rate = DDCTypeTable[type].SampleRate;
  memcpy(record.data() + 10, &bits, 4);
  memcpy(record.data() + 14, &rate, 4);
  memcpy(record.data() + 18, DDC1CoefficientSlot(type), 2 * size_t{c.coefficient_words});
  return record;
}

// Aims at about 500 ms of reads in flight, within 2 to 20. At 192000 Hz, 16384 samples last 85 ms
// and give 5 reads; 65536 last 341 ms, where 500 / 341 = 1 is raised to 2. A buffer under 1 ms
// takes 20, which also avoids dividing by zero. The rate must not be zero.
DWORD ddc1_requests_in_flight(DWORD samples, DWORD rate) {
  DWORD t = static_cast<DWORD>(uint64_t{samples} * 1000 / rate);
  if (t == 0) return 20;
  return std::clamp<DWORD>(500 / t, 2, 20);
}

void widen_ddc1_samples(uint8_t* buffer, DWORD n) {
  // Widening happens in place from 6 to 8 bytes per sample, so it runs from the last sample down:
  // sample 1 is read at 6 to 11 and written at 8 to 15, leaving sample 0 untouched. Going upwards
  // would overwrite samples not yet read. The buffer must hold 8 * n bytes.
  for (DWORD i = n; i-- > 0;) {
    const uint8_t* wire = buffer + 6 * size_t{i};
    uint32_t values[2];
    for (int part = 0; part < 2; ++part) {
      const uint8_t* b = wire + 3 * part;
      // The three bytes, lowest first, go to the top of the 32-bit value, which keeps the sign and
      // full scale: 01 02 03 becomes 0x03020100.
      values[part] = uint32_t{b[0]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 24;
    }
    memcpy(buffer + 8 * size_t{i}, values, 8);
  }
}

BOOL TDevice::GetDDC1Count(DWORD* count) {
  if (!count) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  *count = ddc_type_count;
  return result_of(ERROR_SUCCESS);
}

// The type is fixed while DDC1 runs, since the stream thread reads its rate and sample size from
// DDC1Info. Setting the same type again succeeds without recomputing the rates.
BOOL TDevice::SetDDC1(DWORD type) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (type >= ddc_type_count) return result_of(ERROR_INVALID_PARAMETER);
  if (DDC1Running) return result_of(ERROR_BUSY);
  if (type != DDC1Type) {
    DDC1Type = type;
    UpdateDDC1Rates();
  }
  return result_of(ERROR_SUCCESS);
}

// Either pointer may be null when the caller wants only the other value.
BOOL TDevice::GetDDC1(DWORD* type, VT84RXDDCInfo* info) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (type) *type = DDC1Type;
  if (info) *info = DDC1Info;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDDC2(DWORD* type, VT84RXDDCInfo* info) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (type) *type = DDC2Type;
  if (info) *info = DDC2Info;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetDDC1Frequency(DWORD hz) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // The limit is applied before the comparison, so asking for 60000000 twice sends 50000000 to the
  // device only once.
  hz = std::min<DWORD>(hz, 50000000);
  if (hz == DDC1Frequency) return result_of(ERROR_SUCCESS);
  if (!DemoDevice && !Disconnected()) {
    uint32_t value = hz;
    if (DWORD error = SendIoctl(IOCTL_VT84RX_SET_DDC1_FREQUENCY, &value, 4, nullptr, 0)) return result_of(error);
    // Stored only after the device has accepted it; on an error the old frequency stays in force
    // and the channel PLLs are left alone.
    DDC1Frequency = hz;
    for (DWORD channel = 0; channel < 3; ++channel) UpdateLevelScale(channel);
  } else {
    DDC1Frequency = hz;
  }
  ResetChannelPlls();
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDDC1Frequency(DWORD* hz) {
  if (!hz) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  *hz = DDC1Frequency;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetDDC2Frequency(DWORD channel, int hz) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  int r = static_cast<int>(DDC1Info.SampleRate / 2);
  // Reduces the offset to less than half the DDC1 rate in size, keeping its sign: with r = 24000,
  // -25000 becomes -1000. The negative side is negated as unsigned because the most negative int
  // has no positive counterpart.
  int value = hz < 0 ? -static_cast<int>((0u - static_cast<unsigned>(hz)) % r) : hz % r;
  TDDC2Channel& c = Channels[channel];
  if (value != c.DDC2Frequency) {
    c.DDC2Frequency = value;
    {
      // DistributeDDC1 holds the same lock while it mixes, so the oscillator never changes in the
      // middle of a block.
      std::lock_guard lock(c.RunningLock);
      FrequencyToPhaseStep(value, DDC1Info.SampleRate, c.DDC2Nco);
    }
    UpdateLevelScale(channel);
    ResetChannelPlls();
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetDDC2Frequency(DWORD channel, int* hz) {
  if (!hz || channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  *hz = Channels[channel].DDC2Frequency;
  return result_of(ERROR_SUCCESS);
}

// The shared lock lets several threads submit at once while the handle is in use. A missing handle
// is reported as an unplugged device, which ends the loop in RunReads.
DWORD TDevice::SubmitRead(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                          platform::Vt84rxRequest* request) {
  std::shared_lock lock(HandleLock);
  platform::Vt84rxFile* file = DeviceHandle;
  if (!file) return ERROR_DEVICE_NOT_CONNECTED;
  return file->submit(code, in, in_size, out, out_size, request);
}

void TDevice::CancelReads() {
  std::shared_lock lock(HandleLock);
  if (platform::Vt84rxFile* file = DeviceHandle) file->cancel();
}

namespace {

// Issues one read into the slot: the error when it could not be queued.
template <typename Submit>
DWORD issue(ReadSlot& slot, Submit submit) {
  // Reset before the submit: a read that completes at once would otherwise have its signal wiped
  // out, and the loop would wait for it forever.
  platform::manual_event_reset(slot.done);
  slot.request = {&slot.done, 0, 0};
  DWORD error = submit(slot);
  slot.pending = error == ERROR_SUCCESS;
  return error;
}

// The end of a reading thread: nothing of this thread's stays in flight.
template <typename Slots>
void drain(Slots& slots) {
  for (ReadSlot& slot : slots)
    if (slot.pending) platform::manual_event_wait(slot.done, stream_wait_ms);
}

}  // namespace

// Keeps a read in flight in every slot and hands each completed one to
// `deliver` in turn, issuing it again, until the stop event, a read that
// cannot be queued or the unplug; then the reads are cancelled and awaited,
// and an unplugged device is closed.
template <typename Slots, typename Submit, typename Deliver>
void TDevice::RunReads(Slots& slots, platform::ManualEvent& stop, Submit submit, Deliver deliver) {
  DWORD error = ERROR_SUCCESS;
  // After the first failure the remaining slots are not issued; the loop below is then skipped and
  // the reads already queued are cancelled.
  for (ReadSlot& slot : slots)
    if (!error) error = issue(slot, submit);
  const size_t count = std::size(slots);
  // The slots are awaited in the order they were issued, so blocks are delivered in stream order
  // even if a later read completes first.
  for (size_t c = 0; !error; c = (c + 1) % count) {
    ReadSlot& slot = slots[c];
    platform::ManualEvent* events[2] = {&stop, &slot.done};
    // Index 0 is the stop event. On this exit the slot keeps its pending mark, so drain still
    // waits for it.
    if (platform::manual_event_wait_first(events, 2, -1) == 0) break;
    slot.pending = false;
    // A read that failed for a reason other than the unplug is not delivered, but its slot is
    // issued again and the stream goes on.
    if (slot.request.error == ERROR_SUCCESS) {
      deliver(slot);
    } else if (slot.request.error == ERROR_DEVICE_NOT_CONNECTED) {
      error = ERROR_DEVICE_NOT_CONNECTED;
      break;
    }
    error = issue(slot, submit);
  }
  // The order matters: the reads are cancelled, then awaited, because they write into the slots'
  // buffers, and only then is the handle closed.
  CancelReads();
  drain(slots);
  if (error == ERROR_DEVICE_NOT_CONNECTED) CloseHandle();
}

// The stop of a stream thread: on the thread itself only its stop event
// (it ends by itself), else the stop and the wait.
static void stop_stream_thread(platform::ThreadHandle& thread, platform::ManualEvent& stop,
                               std::atomic<std::thread::id>& id, std::mutex& lock) {
  platform::manual_event_set(stop);
  // A callback may stop its own stream; joining here would make the thread wait for itself.
  if (id.load() == std::this_thread::get_id()) return;
  platform::ThreadHandle ending;
  {
    // The handle is taken out under the lock, so of two threads stopping the same stream only one
    // gets it. The join comes after the lock is released and does not hold up other callers.
    std::lock_guard guard(lock);
    ending = std::move(thread);
    thread = nullptr;
  }
  platform::thread_join(ending);
}

void TDevice::StopIFThread() { stop_stream_thread(IFThread, IFStop, IFThreadId, IFThreadLock); }
void TDevice::StopDDC1Thread() { stop_stream_thread(DDC1Thread, DDC1Stop, DDC1ThreadId, DDC1ThreadLock); }

// Ids of threads that are not running hold the default id, which no running thread has, so they
// cannot match.
bool TDevice::OnStreamThread() const {
  const std::thread::id self = std::this_thread::get_id();
  if (IFThreadId.load() == self || DDC1ThreadId.load() == self) return true;
  for (const TDDC2Channel& c : Channels)
    if (c.ThreadId.load() == self || c.PlaybackThreadId.load() == self) return true;
  return false;
}

void TDevice::StopStreamThreads() {
  StopIFThread();
  StopDDC1Thread();
}

BOOL TDevice::StartIF(WORD period_ms) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  if (!PowerOn) return result_of(ERROR_NOT_READY);
  // Stored even when the thread already runs: the demo loop reads it at each wait and so takes up
  // the new period without a restart.
  IFPeriodMs = period_ms;
  if (!IFThread || platform::thread_finished(IFThread)) {
    // Also clears away the handle of a thread that ended by itself, for instance after an unplug.
    // It leaves IFStop signalled, hence the reset that follows.
    StopIFThread();
    platform::manual_event_reset(IFStop);
    IFThread = platform::thread_create([this] {
      IFThreadId = std::this_thread::get_id();
      platform::set_current_thread_priority(platform::Priority::highest);
      if (DemoDevice)
        GenerateDemoIFThread();
      else
        ReadIFThread();
      IFThreadId = std::thread::id{};
      return 0;
    });
    if (!IFThread) return result_of(ERROR_NOT_ENOUGH_MEMORY);
  }
  DWORD error = ERROR_SUCCESS;
  if (!DemoDevice) {
    uint16_t period = period_ms;
    error = SendIoctl(IOCTL_VT84RX_START_IF, &period, 2, nullptr, 0);
    // Without a started device the thread would wait for blocks that do not come, so it is stopped
    // again.
    if (error) StopIFThread();
  }
  return result_of(error);
}

BOOL TDevice::StopIF() {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (Disconnected()) {
    StopIFThread();
    return result_of(ERROR_DEVICE_NOT_CONNECTED);
  }
  DWORD error = DemoDevice ? ERROR_SUCCESS : SendIoctl(IOCTL_VT84RX_STOP_IF, nullptr, 0, nullptr, 0);
  StopIFThread();
  return result_of(error);
}

void TDevice::ReadIFThread() {
  ReadSlot slots[2];
  auto submit = [this](ReadSlot& slot) {
    return SubmitRead(IOCTL_VT84RX_READ_IF, nullptr, 0, slot.buffer.data() + 2, if_block_size, &slot.request);
  };
  // Two bytes ahead put the samples on a four-byte boundary.
  for (ReadSlot& slot : slots) slot.buffer.assign(if_block_size + 2, 0);
  RunReads(slots, IFStop, submit, [this](ReadSlot& slot) {
    uint8_t* block = slot.buffer.data() + 2;
    auto* samples = reinterpret_cast<short*>(block + 6);
    // Negating every second sample mirrors the spectrum, moving f to half the sample rate minus f:
    // at 100 MHz a carrier at 15 MHz appears at 35 MHz. A sample of -32768 stays as it is, since
    // its negative does not fit.
    if (InvertedSpectrum)
      for (int i = 1; i < if_samples; i += 2) samples[i] = static_cast<short>(-samples[i]);
    // The block starts with a 16-bit header and a 32-bit rate, six bytes ahead of the samples.
    uint16_t header;
    uint32_t rate;
    memcpy(&header, block, 2);
    memcpy(&rate, block + 2, 4);
    CallbackSemaphore.acquire();
    if (CallbackObject) CallbackObject->OnIF(this, samples, if_samples, header, rate * 10);
    CallbackSemaphore.release();
  });
}

void TDevice::GenerateDemoIFThread() {
  std::vector<int16_t> tone(if_samples, 0), block(if_samples);
  for (const DemoCarrier& carrier : DemoCarriers)
    for (int i = 0; i < if_samples; ++i) {
      // The factor 1e-8 is the sample period at 100 MHz, the rate passed to OnIF. The tones are
      // computed once and reused in each block; only the noise is drawn anew.
      double v = std::round(2147483647.0 * std::sin(i * 2 * std::numbers::pi * 1e-8 * carrier.frequency));
      tone[i] = static_cast<int16_t>(tone[i] + (static_cast<int32_t>(v) >> (16 + carrier.shift)));
    }
  while (!platform::manual_event_wait(IFStop, IFPeriodMs)) {
    // Shifting by 27 leaves -16 to 15, and the added 2 makes it -14 to 17. Together with the tones
    // this stays far below the 16-bit limit.
    for (int i = if_samples; i-- > 0;) block[i] = static_cast<int16_t>((noise_draw() >> 27) + 2);
    for (int i = 0; i < if_samples; ++i) block[i] = static_cast<int16_t>(block[i] + tone[i]);
    CallbackSemaphore.acquire();
    if (CallbackObject) CallbackObject->OnIF(this, block.data(), if_samples, 1000, 100000000);
    CallbackSemaphore.release();
  }
}

// Built once and kept until the table is emptied elsewhere. If memory runs out the vector stays
// empty, so a later call tries again.
bool TDevice::BuildDDC2UnitTable() {
  if (!DDC2UnitTable.empty()) return true;
  const DWORD n = DDC2Info.SampleRate;
  try {
    DDC2UnitTable.resize(2 * size_t{n});
  } catch (const std::bad_alloc&) {
    return false;
  }
  const double step = 2 * std::numbers::pi / n;
  double angle = 0;
  for (DWORD k = 0; k < n; ++k) {
    // The angle advances before it is stored, so entry k holds k + 1 steps: with n = 4 the pairs
    // are (0, -1), (-1, 0), (0, 1), (1, 0).
    angle += step;
    DDC2UnitTable[2 * k] = static_cast<float>(std::cos(angle));
    DDC2UnitTable[2 * k + 1] = static_cast<float>(-std::sin(angle));
  }
  return true;
}

// DDC1Playback, DDC1StreamBits and DDC1SamplesPerBuffer must be set before the call, because the
// new thread reads them to choose its loop and size its buffers. Both events are reset only after
// the old thread was told to stop.
DWORD TDevice::StartDDC1Thread() {
  StopDDC1Thread();
  platform::manual_event_reset(DDC1Stop);
  platform::manual_event_reset(DDC1Resume);
  DDC1Thread = platform::thread_create([this] {
    DDC1ThreadId = std::this_thread::get_id();
    platform::set_current_thread_priority(platform::Priority::highest);
    if (DDC1Playback)
      PlayDDC1Thread();
    else if (DemoDevice)
      GenerateDemoDDC1Thread();
    else
      ReadDDC1Thread();
    DDC1ThreadId = std::thread::id{};
    return 0;
  });
  return DDC1Thread ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

BOOL TDevice::StartDDC1(DWORD samples) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (samples == 0) return result_of(ERROR_INVALID_PARAMETER);
  if (!PowerOn) return result_of(ERROR_NOT_READY);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  // Rounded before the comparison below, so a request that rounds to the running block size leaves
  // the stream as it is.
  samples = round_up_64(samples);
  // A stream whose stop failed keeps its flag but has no thread: start anew.
  if (DDC1Running && !DDC1Playback && samples == DDC1SamplesPerBuffer && DDC1Thread &&
      !platform::thread_finished(DDC1Thread))
    return result_of(ERROR_SUCCESS);
  StopDDC1();
  DDC1Playback = false;
  DDC1StreamBits = DDC1Info.BitsPerSample;
  DDC1SamplesPerBuffer = samples;
  if (!BuildDDC2UnitTable()) return result_of(ERROR_OUTOFMEMORY);
  if (DWORD error = StartDDC1Thread()) return result_of(error);
  if (DemoDevice) {
    DDC1Running = true;
    return result_of(ERROR_SUCCESS);
  }
  std::vector<uint8_t> record = StartDDC1Record(DDC1Type);
  // The thread exists before the device is told to start; if the start fails it is stopped again
  // and DDC1Running stays false.
  if (DWORD error = SendIoctl(IOCTL_VT84RX_START_DDC1, record.data(), static_cast<DWORD>(record.size()), nullptr, 0)) {
    StopDDC1Thread();
    return result_of(error);
  }
  DDC1Running = true;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::StopDDC1() {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (!DDC1Running) return result_of(ERROR_SUCCESS);
  DWORD error = ERROR_SUCCESS;
  if (DDC1Playback) {
    StopDDC1Thread();
    DDC1Running = false;
    DDC1Playback = false;
    FreeKernelBlock(DDC1PlaybackBlock);
    DDC1PlaybackBlock = nullptr;
  } else if (!DemoDevice && !Disconnected()) {
    uint32_t zero = 0;
    error = SendIoctl(IOCTL_VT84RX_STOP_DDC1, &zero, 4, nullptr, 0);
    StopDDC1Thread();
    // When the device refuses to stop, the flag stays set although the thread is gone, so another
    // StopDDC1 sends the request again.
    if (!error) DDC1Running = false;
  } else {
    DDC1Running = false;
    StopDDC1Thread();
  }
  // The channels live on DDC1 blocks, so they stop with the stream, even when the device reported
  // an error.
  for (DWORD channel = 0; channel < 3; ++channel) StopDDC2(channel);
  return result_of(error);
}

void TDevice::ReadDDC1Thread() {
  const bool wide = DDC1Info.BitsPerSample == 32;
  // A 24-bit pair takes 6 bytes as read and 8 once widened. Buffers are sized for the wide form
  // while reads ask for the short one: 64 samples read 384 bytes into a buffer of 512.
  const DWORD wire = wide ? 6 : 4, bytes = wide ? 8 : 4, bits = wide ? 32 : 16;
  const DWORD samples = DDC1SamplesPerBuffer;
  std::vector<ReadSlot> slots(ddc1_requests_in_flight(samples, DDC1Info.SampleRate));
  const uint32_t zero = 0;
  auto submit = [&](ReadSlot& slot) {
    return SubmitRead(IOCTL_VT84RX_READ_DDC1, &zero, 4, slot.buffer.data(), samples * wire, &slot.request);
  };
  for (ReadSlot& slot : slots) slot.buffer.assign(size_t{samples} * bytes, 0);
  RunReads(slots, DDC1Stop, submit, [&](ReadSlot& slot) {
    const DWORD n = slot.request.bytes / wire;
    // Under one sample there is nothing to widen: the read is dropped. A
    // partial read is made whole with silence.
    if (n == 0) return;
    // If 100 bytes arrive for 64 wide samples, n is 16: they fill 128 bytes and the other 384 are
    // zeroed.
    if (wide) widen_ddc1_samples(slot.buffer.data(), n);
    memset(slot.buffer.data() + size_t{n} * bytes, 0, size_t{samples - n} * bytes);
    DistributeDDC1(slot.buffer.data(), samples, bits);
    CallbackSemaphore.acquire();
    if (CallbackObject) CallbackObject->OnDDC1Stream(this, slot.buffer.data(), samples, bits);
    CallbackSemaphore.release();
  });
}

void TDevice::GenerateDemoDDC1Thread() {
  const DWORD r = DDC1Info.SampleRate;
  const int h = static_cast<int>(r / 2);
  const bool wide = DDC1StreamBits == 32;
  const DWORD samples = DDC1SamplesPerBuffer;
  // One full turn in r steps, so each step stands for 1 Hz and a carrier d Hz off centre moves d
  // entries per sample.
  std::vector<int16_t> table(2 * size_t{r});
  for (DWORD k = 0; k < r; ++k) {
    table[2 * k] = static_cast<int16_t>(std::lround(32767 * std::cos(2 * std::numbers::pi * k / r)));
    table[2 * k + 1] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * std::numbers::pi * k / r)));
  }
  std::vector<int32_t> block32(wide ? 2 * size_t{samples} : 0);
  std::vector<int16_t> block16(wide ? 0 : 2 * size_t{samples});
  DWORD index[3] = {0, 0, 0};
  double account = 0;
  double t = platform::performance_seconds();
  while (!platform::manual_event_wait(DDC1Stop, 5)) {
    double now = platform::performance_seconds();
    // Time is turned into samples owed, so late wake-ups are made up for by several blocks in a
    // row and the average rate holds.
    account += (now - t) * r;
    t = now;
    while (account >= samples) {
      account -= samples;
      for (DWORD i = 2 * samples; i-- > 0;) {
        if (wide)
          block32[i] = noise_draw() >> 11;
        else
          block16[i] = static_cast<int16_t>(noise_draw() >> 27);
      }
      for (int carrier = 0; carrier < 3; ++carrier) {
        int d = static_cast<int>(DemoCarriers[carrier].frequency - DDC1Frequency);
        // A carrier more than half the rate from the DDC1 centre lies outside the band and would
        // fold back into it.
        if (d < -h || d > h) continue;
        // A negative offset steps backwards through the table by going almost all the way round:
        // -1000 at 48000 becomes 47000. The index is kept from block to block, so the phase stays
        // continuous.
        DWORD step = d < 0 ? static_cast<DWORD>(d + static_cast<int>(r)) : static_cast<DWORD>(d);
        const int shift = DemoCarriers[carrier].shift;
        for (DWORD i = 0; i < samples; ++i) {
          const int16_t* entry = &table[2 * size_t{index[carrier]}];
          for (int part = 0; part < 2; ++part) {
            // Both forms give the same amplitude relative to full scale: a shift of 8 multiplies
            // by 256 in 32 bits and divides by 256 in 16 bits.
            if (wide)
              block32[2 * i + part] += static_cast<int32_t>(entry[part]) * (1 << (16 - shift));
            else
              block16[2 * i + part] = static_cast<int16_t>(block16[2 * i + part] + (entry[part] >> shift));
          }
          index[carrier] = (index[carrier] + step) % r;
        }
      }
      const void* block = wide ? static_cast<const void*>(block32.data()) : block16.data();
      DWORD bits = wide ? 32 : 16;
      DistributeDDC1(block, samples, bits);
      CallbackSemaphore.acquire();
      if (CallbackObject) CallbackObject->OnDDC1Stream(this, block, samples, bits);
      CallbackSemaphore.release();
    }
  }
}

void TDevice::DistributeDDC1(const void* block, DWORD count, DWORD bits) {
  for (TDDC2Channel& c : Channels) {
    // Held for the whole block, so the channel's Running flag and oscillator cannot change under
    // the mixer. QueueLock is taken inside it, and code that needs both must keep that order.
    std::lock_guard running(c.RunningLock);
    if (!c.Running) continue;
    float* target = nullptr;
    {
      std::lock_guard queue(c.QueueLock);
      if (!c.Free.empty()) {
        target = c.Free.front();
        c.Free.pop_front();
      } else if (!c.Filled.empty()) {
        // With no free buffer the oldest filled one is reused: a slow channel loses its oldest
        // block and the stream does not wait. If that empties the queue, the event is reset so
        // that a reader does not wake for nothing.
        target = c.Filled.front();
        c.Filled.pop_front();
        if (c.Filled.empty()) platform::manual_event_reset(c.DataEvent);
      }
    }
    if (!target) continue;
    // A step of zero means no frequency shift, so the samples are only converted.
    if (c.DDC2Nco.step != 0) {
      if (bits == 32)
        MixerKernelS32(target, static_cast<const int32_t*>(block), static_cast<int>(count), c.DDC2Nco);
      else
        MixerKernelS16(target, static_cast<const int16_t*>(block), static_cast<int>(count), c.DDC2Nco);
    } else if (bits == 32) {
      ConvertDdc1S32(target, static_cast<const int32_t*>(block), static_cast<int>(count));
    } else {
      ConvertDdc1S16(target, static_cast<const int16_t*>(block), static_cast<int>(count));
    }
    // While it was being filled the buffer was in neither queue, so QueueLock could stay free
    // during the mixing. The event is set only when the queue goes from empty to filled, as it is
    // still set otherwise.
    std::lock_guard queue(c.QueueLock);
    bool was_empty = c.Filled.empty();
    c.Filled.push_back(target);
    if (was_empty) platform::manual_event_set(c.DataEvent);
  }
}
