// The FT_ calls of the SDR-14/SDR-IQ driver over libftdi: a device is
// opened by its USB description, reads wait up to the read time-out for
// the bytes asked for, and a close from another thread makes a read that
// waits inside fail at once. The queue status is what a non-waiting read
// finds, kept for the next read.
#include <ftdi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t FT_OK = 0;
constexpr uint32_t FT_INVALID_HANDLE = 1;
constexpr uint32_t FT_DEVICE_NOT_FOUND = 2;
constexpr uint32_t FT_IO_ERROR = 4;
constexpr uint32_t FT_INVALID_PARAMETER = 6;
constexpr uint32_t FT_OPEN_BY_DESCRIPTION = 2;

// The FTDI parts of the receivers.
constexpr int FTDI_VENDOR = 0x0403;
constexpr int FTDI_PRODUCTS[] = {0x6001, 0x6010, 0x6014};

struct Device {
  ftdi_context* context = nullptr;
  std::mutex lock;  // one libftdi call at a time
  std::condition_variable idle;
  int calls = 0;  // reads and writes under way
  std::atomic<bool> closing{false};
  std::vector<uint8_t> pending;  // read ahead by the queue status
  uint32_t read_timeout_ms = 500;
};

// Takes up to `size` bytes that have come, without waiting; -1 on an error.
int fetch(Device& d, uint8_t* to, int size) {
  int taken = 0;
  if (!d.pending.empty()) {
    taken = std::min<int>(size, static_cast<int>(d.pending.size()));
    memcpy(to, d.pending.data(), taken);
    d.pending.erase(d.pending.begin(), d.pending.begin() + taken);
  }
  if (taken == size) return taken;
  const int got = ftdi_read_data(d.context, to + taken, size - taken);
  return got < 0 ? -1 : taken + got;
}

struct Call {
  Device& d;
  bool ok;
  explicit Call(Device& device) : d(device) {
    std::lock_guard<std::mutex> hold(d.lock);
    ok = !d.closing;
    if (ok) d.calls++;
  }
  ~Call() {
    if (!ok) return;
    std::lock_guard<std::mutex> hold(d.lock);
    d.calls--;
    d.idle.notify_all();
  }
};

}  // namespace

EXPORT uint32_t FT_OpenEx(void* arg, uint32_t flags, void** handle) {
  if (!handle || flags != FT_OPEN_BY_DESCRIPTION || !arg) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  ftdi_context* context = ftdi_new();
  if (!context) return FT_IO_ERROR;
  for (int product : FTDI_PRODUCTS)
    if (ftdi_usb_open_desc(context, FTDI_VENDOR, product, static_cast<const char*>(arg), nullptr) == 0) {
      auto* d = new Device;
      d->context = context;
      *handle = d;
      return FT_OK;
    }
  ftdi_free(context);
  return FT_DEVICE_NOT_FOUND;
}

EXPORT uint32_t FT_Close(void* handle) {
  auto* d = static_cast<Device*>(handle);
  if (!d) return FT_INVALID_HANDLE;
  {
    std::unique_lock<std::mutex> hold(d->lock);
    d->closing = true;
    d->idle.wait(hold, [d] { return d->calls == 0; });
  }
  ftdi_usb_close(d->context);
  ftdi_free(d->context);
  delete d;
  return FT_OK;
}

EXPORT uint32_t FT_Read(void* handle, void* buffer, uint32_t length, uint32_t* read) {
  auto* d = static_cast<Device*>(handle);
  if (!d || !read) return FT_INVALID_HANDLE;
  *read = 0;
  Call call(*d);
  if (!call.ok) return FT_IO_ERROR;
  auto* to = static_cast<uint8_t*>(buffer);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->read_timeout_ms);
  while (*read < length) {
    if (d->closing) return FT_IO_ERROR;
    int got;
    {
      std::lock_guard<std::mutex> hold(d->lock);
      got = fetch(*d, to + *read, static_cast<int>(length - *read));
    }
    if (got < 0) return FT_IO_ERROR;
    *read += static_cast<uint32_t>(got);
    if (*read < length) {
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return FT_OK;
}

EXPORT uint32_t FT_Write(void* handle, void* buffer, uint32_t length, uint32_t* written) {
  auto* d = static_cast<Device*>(handle);
  if (!d || !written) return FT_INVALID_HANDLE;
  *written = 0;
  Call call(*d);
  if (!call.ok) return FT_IO_ERROR;
  std::lock_guard<std::mutex> hold(d->lock);
  const int sent = ftdi_write_data(d->context, static_cast<unsigned char*>(buffer), static_cast<int>(length));
  if (sent < 0) return FT_IO_ERROR;
  *written = static_cast<uint32_t>(sent);
  return FT_OK;
}

EXPORT uint32_t FT_SetTimeouts(void* handle, uint32_t read_ms, uint32_t) {
  auto* d = static_cast<Device*>(handle);
  if (!d) return FT_INVALID_HANDLE;
  d->read_timeout_ms = read_ms;
  return FT_OK;
}

// libftdi retries on its own.
EXPORT uint32_t FT_SetResetPipeRetryCount(void* handle, uint32_t) { return handle ? FT_OK : FT_INVALID_HANDLE; }

EXPORT uint32_t FT_ResetDevice(void* handle) {
  auto* d = static_cast<Device*>(handle);
  if (!d) return FT_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(d->lock);
  return ftdi_usb_reset(d->context) == 0 ? FT_OK : FT_IO_ERROR;
}

EXPORT uint32_t FT_GetQueueStatus(void* handle, uint32_t* queued) {
  auto* d = static_cast<Device*>(handle);
  if (!d || !queued) return FT_INVALID_HANDLE;
  Call call(*d);
  if (!call.ok) return FT_IO_ERROR;
  std::lock_guard<std::mutex> hold(d->lock);
  uint8_t chunk[4096];
  const int got = ftdi_read_data(d->context, chunk, sizeof chunk);
  if (got < 0) return FT_IO_ERROR;
  d->pending.insert(d->pending.end(), chunk, chunk + got);
  *queued = static_cast<uint32_t>(d->pending.size());
  return FT_OK;
}
