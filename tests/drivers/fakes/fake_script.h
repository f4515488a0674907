// What the scripted fakes share: the test's script comes through the
// environment (FAKE_<entry> replaces an entry's result), the calls worth
// checking go to the call log, and a streaming thread keeps the pace of a
// rate. Header-only and free of the program.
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

#include "fake_log.h"
#include "two_carriers.h"

// The scripted result of an entry, or `normal`.
inline long fake_result(const char* entry, long normal) {
  const std::string name = std::string("FAKE_") + entry;
  const char* value = getenv(name.c_str());
  return value && *value ? strtol(value, nullptr, 0) : normal;
}

inline bool fake_flag(const char* name) { return fake_result(name, 0) != 0; }

// FAKE_StrongHz and FAKE_WeakHz move the carriers, so that a test puts them
// where its view of the spectrum shows them.
inline void place_scripted_carriers(TwoCarriers& carriers) {
  carriers.strong_hz = static_cast<double>(fake_result("StrongHz", static_cast<long>(carriers.strong_hz)));
  carriers.weak_hz = static_cast<double>(fake_result("WeakHz", static_cast<long>(carriers.weak_hz)));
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
