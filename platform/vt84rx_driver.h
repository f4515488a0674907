// The VT84RX receiver's kernel driver: units found by path, opened for
// exclusive use, asked with numbered requests. Results are Win32 error
// numbers (0 = success). The built-in driver finds no unit; when
// TAMREL_VT84RX_DRIVER names a shared library, the first use loads it and
// takes the driver from its `extern "C" Vt84rxDriver* vt84rx_driver()`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace platform {

// One queued request: completion stores the error and the byte count, then
// sets `done`.
struct Vt84rxRequest {
  ManualEvent* done = nullptr;
  uint32_t error = 0;
  uint32_t bytes = 0;
};

class Vt84rxFile {
 public:
  // Blocking; safe from several threads at once.
  virtual uint32_t control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                           uint32_t* returned) = 0;
  // 0 when queued; the buffers must live until the request completes.
  virtual uint32_t submit(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                          Vt84rxRequest* request) = 0;
  // Completes everything queued with 995 (operation aborted).
  virtual void cancel() = 0;
  // Cancels and frees the file.
  virtual void close() = 0;

 protected:
  ~Vt84rxFile() = default;
};

class Vt84rxDriver {
 public:
  virtual std::vector<std::string> unit_paths() = 0;
  // Exclusive: a unit already open gives 5 (access denied).
  virtual uint32_t open(const std::string& path, bool read_write, Vt84rxFile** file) = 0;

 protected:
  ~Vt84rxDriver() = default;
};

Vt84rxDriver& vt84rx_driver();

}  // namespace platform
