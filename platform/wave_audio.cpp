/*
 * Plays and records buffers through a backend, with one worker thread for each open device. A
 * header is prepared, queued, moved by the worker, marked done and handed to the callback; inputs
 * also need a start. Callbacks run on the worker without the device lock, so they may queue more
 * headers. Reset and close wait for the worker, so they must be called from another thread. Close
 * refuses while headers are queued, so a reset usually comes first.
 */
#include "platform/wave_audio.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace platform {

const uint8_t WAVE_SUBTYPE_PCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
const uint8_t WAVE_SUBTYPE_IEEE_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

const WaveBackend* wave_alsa_backend();

// Null stands for the ALSA backend.
static std::atomic<const WaveBackend*> chosen_backend{nullptr};

// Looked up anew on each use, so the backend may change only while no device is open: a stream
// must go back to the backend that made it.
static const WaveBackend& backend() {
  const WaveBackend* b = chosen_backend.load();
  return b ? *b : *wave_alsa_backend();
}

void wave_use_backend(const WaveBackend* b) { chosen_backend = b; }

// Failure injection.
struct InjectedFailure {
  // With `passes` at 2, two calls go through, the third returns `result`, and after that the
  // operation works again.
  bool armed = false;
  int32_t result = 0;
  int32_t passes = 0;
};
static std::mutex failure_mutex;
static InjectedFailure failures[static_cast<int>(WaveOp::count)];

void wave_fail_next(WaveOp op, int32_t result, int32_t passes) {
  std::lock_guard lock(failure_mutex);
  failures[static_cast<int>(op)] = {true, result, passes};
}

void wave_clear_failures() {
  std::lock_guard lock(failure_mutex);
  for (auto& f : failures) f = {};
}

static int32_t injected(WaveOp op) {
  std::lock_guard lock(failure_mutex);
  InjectedFailure& f = failures[static_cast<int>(op)];
  if (!f.armed) return WAVE_OK;
  if (f.passes > 0) {
    f.passes--;
    return WAVE_OK;
  }
  f.armed = false;
  return f.result;
}

// The mutex guards the queue and the plain flags; the fields above it are fixed before the worker
// starts. `changed` serves both ways: it wakes the worker for work and wave_reset for the answer.
struct WaveDevice {
  WaveDirection direction;
  WaveCallback callback;
  void* user;
  void* stream;
  uint32_t frame_bytes;
  uint32_t rate;

  std::mutex mutex;
  std::condition_variable changed;
  // The headers belong to the caller and must stay alive until they are handed back.
  std::deque<WaveHeader*> queue;
  bool running = false;  // inputs: started; outputs always
  bool reset_requested = false;
  bool closing = false;
  bool failed = false;  // the device stopped working: buffers wait for a reset
  // Atomic because transfers and pacing read it without the mutex.
  std::atomic<bool> abort{false};
  std::thread worker;
};

static std::atomic<int32_t> open_devices{0};

int32_t wave_open_count() { return open_devices; }

using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Holds a device without a clock to its rate, as a sound card keeps its
// own: time lost on a busy machine is made up, but after a stall of more
// than half a second the reckoning starts again instead of rushing.
struct Pacer {
  Clock::time_point since = Clock::now();
  double seconds_moved = 0;

  void after(double moved_seconds, const std::atomic<bool>& abort) {
    seconds_moved += moved_seconds;
    // If 0.1 s of sound took 0.7 s, the lag of 0.6 s restarts the count. A lag of 0.2 s is kept,
    // and the next buffers go without sleep until it is made up.
    if (seconds_moved - seconds_since(since) < -0.5) {
      since = Clock::now();
      seconds_moved = 0;
      return;
    }
    for (;;) {
      double ahead = seconds_moved - seconds_since(since);
      if (ahead <= 0 || abort) return;
      // Sleeps of at most 10 ms let an abort end the wait early.
      std::this_thread::sleep_for(std::chrono::duration<double>(ahead < 0.01 ? ahead : 0.01));
    }
  }
};

// The byte count is stored before the flags, so whoever sees WHDR_DONE finds it in place. One
// store changes both flags, leaving no moment with neither set.
static void finish_header(WaveHeader* header, uint32_t bytes) {
  header->bytes_recorded = bytes;
  uint32_t flags = header->flags.load();
  header->flags = (flags & ~WHDR_INQUEUE) | WHDR_DONE;
}

static uint32_t done_message(const WaveDevice& d) {
  return d.direction == WaveDirection::input ? WIM_DATA : WOM_DONE;
}

static void run_device(WaveDevice* d) {
  bool input = d->direction == WaveDirection::input;
  // The open message may arrive before wave_open has returned the handle to its caller.
  d->callback(d, input ? WIM_OPEN : WOM_OPEN, d->user, nullptr);
  Pacer pacer;
  const bool paced = !backend().has_clock(d->stream);
  std::unique_lock lock(d->mutex);
  for (;;) {
    d->changed.wait(lock, [d] {
      return d->closing || d->reset_requested || (d->running && !d->failed && !d->queue.empty());
    });
    // Looked at before `closing` and before the queue, since wave_reset sleeps until it is
    // answered.
    if (d->reset_requested) {
      std::deque<WaveHeader*> returned;
      // Taking the whole queue out first keeps headers queued by the callbacks apart from those
      // being returned.
      returned.swap(d->queue);
      for (WaveHeader* h : returned) finish_header(h, input ? 0 : h->buffer_length);
      lock.unlock();
      for (WaveHeader* h : returned) d->callback(d, done_message(*d), d->user, h);
      lock.lock();
      // Cleared only after the callbacks, so wave_reset returns once every header taken here has
      // been handed back.
      d->reset_requested = false;
      pacer = Pacer();
      d->changed.notify_all();
      continue;
    }
    if (d->closing) break;
    // The header stays in the queue during the transfer, so wave_close still sees the device as
    // busy.
    WaveHeader* h = d->queue.front();
    lock.unlock();
    // Only whole frames move: 1002 bytes at 4 bytes a frame make 250 frames.
    uint32_t frames = h->buffer_length / d->frame_bytes;
    int64_t moved = backend().transfer(d->stream, h->data, frames, d->abort);
    if (moved < 0) {
      lock.lock();
      // The header stays queued and the worker sleeps until a reset returns it.
      d->failed = true;
      continue;
    }
    // The wait comes before the header is finished, so 4800 frames at 48000 Hz are reported after
    // about 0.1 s.
    if (paced) pacer.after(static_cast<double>(moved) / d->rate, d->abort);
    lock.lock();
    // Only this thread takes headers off the queue, so h is still first.
    d->queue.pop_front();
    // An input reports the bytes it really got, an output its full length even when an abort cut
    // it short.
    finish_header(h, input ? static_cast<uint32_t>(moved) * d->frame_bytes : h->buffer_length);
    lock.unlock();
    d->callback(d, done_message(*d), d->user, h);
    lock.lock();
  }
  lock.unlock();
  d->callback(d, input ? WIM_CLOSE : WOM_CLOSE, d->user, nullptr);
}

int32_t wave_device_count(WaveDirection direction) { return backend().device_count(direction); }

int32_t wave_device_caps(WaveDirection direction, int32_t id, WaveCaps& caps) {
  if (int32_t r = injected(WaveOp::caps)) return r;
  return backend().device_caps(direction, id, caps);
}

// Asks the backend directly, so a failure armed for the caps call is not used up here. The first
// match wins, devices that cannot be queried are skipped, and -1 means none.
int32_t wave_device_id(WaveDirection direction, const std::string& name) {
  int32_t n = wave_device_count(direction);
  for (int32_t id = 0; id < n; id++) {
    WaveCaps caps;
    if (backend().device_caps(direction, id, caps) == WAVE_OK && caps.name == name) return id;
  }
  return -1;
}

// Two channels of 16 bits need a block_align of 4. The checks against zero also protect the later
// divisions by frame size and rate.
static bool format_is_sane(const WaveFormat& f) {
  return f.channels > 0 && f.samples_per_sec > 0 && f.block_align > 0 &&
         f.block_align == f.channels * (f.bits_per_sample / 8);
}

// The format is tried by opening the device, so one that is in use gives its own error.
int32_t wave_query_format(WaveDirection direction, int32_t id, const WaveFormat& format) {
  if (!format_is_sane(format)) return WAVE_BAD_FORMAT;
  void* stream = nullptr;
  int32_t r = backend().open(direction, id, format, stream);
  if (r == WAVE_OK) backend().close(stream);
  return r;
}

int32_t wave_open(WaveHandle& handle, WaveDirection direction, int32_t id, const WaveFormat& format,
                  WaveCallback callback, void* user) {
  handle = nullptr;
  if (int32_t r = injected(WaveOp::open)) return r;
  if (!format_is_sane(format)) return WAVE_BAD_FORMAT;
  if (!callback) return WAVE_INVALID_PARAM;
  void* stream = nullptr;
  if (int32_t r = backend().open(direction, id, format, stream)) return r;
  auto* d = new (std::nothrow) WaveDevice;
  if (!d) {
    backend().close(stream);
    return WAVE_NO_MEMORY;
  }
  d->direction = direction;
  d->callback = callback;
  d->user = user;
  d->stream = stream;
  d->frame_bytes = format.block_align;
  d->rate = format.samples_per_sec;
  d->running = direction == WaveDirection::output;
  try {
    // The fields must be complete by now, because the worker reads them at once and partly without
    // the lock.
    d->worker = std::thread(run_device, d);
  } catch (...) {
    backend().close(stream);
    delete d;
    return WAVE_NO_MEMORY;
  }
  open_devices++;
  handle = d;
  return WAVE_OK;
}

int32_t wave_prepare(WaveHandle handle, WaveHeader* header) {
  if (!handle) return WAVE_INVALID_HANDLE;
  // At least one whole frame is required, so that a transfer never has zero frames to move.
  if (!header || !header->data || header->buffer_length < handle->frame_bytes)
    return WAVE_INVALID_PARAM;
  if (int32_t r = injected(WaveOp::prepare)) return r;
  header->flags = header->flags.load() | WHDR_PREPARED;
  return WAVE_OK;
}

int32_t wave_unprepare(WaveHandle handle, WaveHeader* header) {
  if (!handle) return WAVE_INVALID_HANDLE;
  if (!header) return WAVE_INVALID_PARAM;
  if (int32_t r = injected(WaveOp::unprepare)) return r;
  if (header->flags & WHDR_INQUEUE) return WAVE_STILL_PLAYING;
  header->flags = header->flags.load() & ~WHDR_PREPARED;
  return WAVE_OK;
}

int32_t wave_queue(WaveHandle handle, WaveHeader* header) {
  if (!handle) return WAVE_INVALID_HANDLE;
  if (!header) return WAVE_INVALID_PARAM;
  if (int32_t r = injected(WaveOp::queue)) return r;
  std::lock_guard lock(handle->mutex);
  // Checked and changed under the lock, so a header cannot enter this queue twice. An input that
  // is not started keeps it waiting.
  uint32_t flags = header->flags.load();
  if (!(flags & WHDR_PREPARED)) return WAVE_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVE_STILL_PLAYING;
  header->bytes_recorded = 0;
  header->flags = (flags & ~WHDR_DONE) | WHDR_INQUEUE;
  handle->queue.push_back(header);
  handle->changed.notify_all();
  return WAVE_OK;
}

int32_t wave_start(WaveHandle handle) {
  if (!handle) return WAVE_INVALID_HANDLE;
  if (int32_t r = injected(WaveOp::start)) return r;
  std::lock_guard lock(handle->mutex);
  handle->running = true;
  handle->changed.notify_all();
  return WAVE_OK;
}

int32_t wave_reset(WaveHandle handle) {
  if (!handle) return WAVE_INVALID_HANDLE;
  if (int32_t r = injected(WaveOp::reset)) return r;
  std::unique_lock lock(handle->mutex);
  // A reset input records again only after another wave_start; an output goes on with the next
  // header queued.
  if (handle->direction == WaveDirection::input) handle->running = false;
  handle->reset_requested = true;
  handle->abort = true;
  handle->changed.notify_all();
  handle->changed.wait(lock, [handle] { return !handle->reset_requested; });
  // Must stay set until the worker has answered, or the transfer or pacing under way could run to
  // its end first.
  handle->abort = false;
  lock.unlock();
  backend().stop(handle->stream);
  return WAVE_OK;
}

int32_t wave_close(WaveHandle handle) {
  if (!handle) return WAVE_INVALID_HANDLE;
  if (int32_t r = injected(WaveOp::close)) return r;
  {
    std::lock_guard lock(handle->mutex);
    if (!handle->queue.empty()) return WAVE_STILL_PLAYING;
    handle->closing = true;
    handle->changed.notify_all();
  }
  // The join also waits for the close message. Only then is the stream unused, so that it can be
  // closed and the device freed; the handle is invalid afterwards.
  handle->worker.join();
  backend().close(handle->stream);
  delete handle;
  open_devices--;
  return WAVE_OK;
}

}  // namespace platform
