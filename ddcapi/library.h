// What the receiver library's parts share: the caller's error word, the
// error numbers, the cross-process mutex, message boxes, the tables of DDC
// types and the images carried inside the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "ddcapi/VT84RXAPI.h"
#include "ddcapi/driver_requests.h"

enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_OUTOFMEMORY = 14,
  ERROR_BAD_UNIT = 20,
  ERROR_NOT_READY = 21,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BROKEN_PIPE = 109,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_BUSY = 170,
  ERROR_BAD_EXE_FORMAT = 193,
  WAIT_TIMEOUT = 258,
  ERROR_DEVICE_NOT_CONNECTED = 1167,
  ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
};

void set_last_error(DWORD error);
DWORD last_error();
// Sets the error word and answers TRUE for ERROR_SUCCESS, else FALSE.
BOOL result_of(DWORD error);

// Serialises opening a receiver, enumeration and the report in every process.
class ReceiverMutex {
 public:
  ReceiverMutex();
  ~ReceiverMutex();
  ReceiverMutex(const ReceiverMutex&) = delete;
  ReceiverMutex& operator=(const ReceiverMutex&) = delete;

 private:
  bool held_ = false;
};
extern const char receiver_mutex_name[];

// AddRef and Release of an object that deletes itself at a count of 0;
// `Count` is std::atomic for objects used from several threads.
template <typename Interface, typename Count = int>
class Counted : public Interface {
 public:
  DWORD AddRef() override { return static_cast<DWORD>(++count_); }
  DWORD Release() override {
    int count = --count_;
    if (count == 0) delete this;
    return static_cast<DWORD>(count);
  }

 protected:
  virtual ~Counted() = default;

 private:
  Count count_{1};
};

// A counting semaphore whose counts are taken one at a time.
class Semaphore {
 public:
  explicit Semaphore(int counts) : counts_(counts) {}
  void acquire() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return counts_ > 0; });
    --counts_;
  }
  void release(int counts = 1) {
    {
      std::lock_guard lock(mutex_);
      counts_ += counts;
    }
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int counts_;
};

enum class MessageBoxKind { question, error };
// Printed to stderr; the answer is No (false) or OK (true) unless a test
// has set `message_box_answer`.
bool message_box(MessageBoxKind kind, const char* text, const char* caption);
extern std::function<bool(const char* text, const char* caption)> message_box_answer;

constexpr DWORD ddc_type_count = 21;
extern const VT84RXDDCInfo DDCTypeTable[ddc_type_count];

// An image carried inside the library, found by its name.
struct Resource {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
// False with ERROR_RESOURCE_NAME_NOT_FOUND as the error word when there is none.
bool find_resource(const char* name, Resource& resource);
// The library's own file.
std::string library_file_name();
