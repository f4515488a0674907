// What the scripted fakes share: the test's script comes through the
// environment (FAKE_<entry> replaces an entry's result), the calls worth
// checking go as lines to the file TAMREL_FAKE_LOG names, and a streaming
// thread keeps the pace of a rate. Header-only and free of the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#define EXPORT __attribute__((visibility("default")))

// The scripted result of an entry, or `normal`.
inline long fake_result(const char* entry, long normal) {
  const std::string name = std::string("FAKE_") + entry;
  const char* value = getenv(name.c_str());
  return value && *value ? strtol(value, nullptr, 0) : normal;
}

inline bool fake_flag(const char* name) { return fake_result(name, 0) != 0; }

// The lines logged so far. A test that reads the log from another thread
// reads this after the file: a count that covers the lines it read orders
// those calls, and what the caller did before them, before the test's next
// step.
inline std::atomic<int>& fake_logged_lines() {
  static std::atomic<int> lines{0};
  return lines;
}
// Each fake is one source, so the header may define its export.
extern "C" EXPORT int fake_log_lines() { return fake_logged_lines().load(); }

// One line into the test's log of calls.
inline void fake_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void fake_log(const char* format, ...) {
  static std::mutex lock;
  const char* path = getenv("TAMREL_FAKE_LOG");
  if (!path) return;
  std::lock_guard guard(lock);
  FILE* file = fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
  fake_logged_lines()++;
}

// A thread that calls `send` with the frames due, `frames` at a time, at
// `rate` frames a second, until stopped.
class FakeStream {
 public:
  template <typename Send>
  void start(double rate, int frames, Send send) {
    stop();
    running_ = true;
    thread_ = std::thread([this, rate, frames, send] {
      const auto begin = std::chrono::steady_clock::now();
      long long sent = 0;
      while (running_) {
        send();
        sent += frames;
        const auto due = begin + std::chrono::duration<double>(sent / rate);
        while (running_ && std::chrono::steady_clock::now() < due)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  bool running() const { return running_; }
  ~FakeStream() { stop(); }

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};
