// What every fake receiver library shares: its call log, its script of
// faults and the pacing of its transfers at the sample rate. Header-only
// and free of the program, so the fakes can include it.
//
// The test sets TAMREL_FAKE_LOG to a file, which receives one line per call,
// and TAMREL_FAKE_SCRIPT to a comma list of "name" or "name=value" items:
// devices=N (1 when not given), open_fails, stall_after=N transfers, short
// (transfers of a third of their length) and the fakes' own error codes.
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
#include <vector>

#include "fake_log.h"

// The script's value of `name`: 1 for a bare name, `otherwise` when absent.
inline long fake_setting(const char* name, long otherwise) {
  const char* script = getenv("TAMREL_FAKE_SCRIPT");
  if (!script) return otherwise;
  const std::string text = std::string(",") + script + ",";
  const std::string key = std::string(",") + name;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const char next = text[at + key.size()];
    if (next == ',') return 1;
    if (next == '=') return strtol(text.c_str() + at + key.size() + 1, nullptr, 0);
  }
  return otherwise;
}
inline bool fake_fault(const char* name) { return fake_setting(name, 0) != 0; }
inline int fake_device_count() { return static_cast<int>(fake_setting("devices", 1)); }
// Device k's serial: "FAKE0001" for the first.
inline std::string fake_serial(int k) {
  char text[16];
  snprintf(text, sizeof text, "FAKE%04d", k + 1);
  return text;
}

// Calls `deliver` (frames) at `rate` frames per second until it returns
// false or `stop` is set; after the script's stall_after transfers it only
// waits for `stop`, or for `stall_timeout_ms` when that is not negative (a
// library whose transfers time out). Transfers are a third as long with
// "short". False after a time-out.
template <typename Deliver>
bool fake_pace(double rate, int frames, const std::atomic<bool>& stop, Deliver deliver, int stall_timeout_ms = -1) {
  using clock = std::chrono::steady_clock;
  if (fake_fault("short")) frames = frames / 3 > 0 ? frames / 3 : 1;
  const long stall = fake_setting("stall_after", -1);
  const auto start = clock::now();
  long sent = 0;
  int stalled_ms = 0;
  while (!stop) {
    if (stall >= 0 && sent >= stall) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stalled_ms += 5;
      if (stall_timeout_ms >= 0 && stalled_ms >= stall_timeout_ms) return false;
      continue;
    }
    if (!deliver(frames)) return true;
    sent++;
    const auto due = start + std::chrono::duration<double>(static_cast<double>(sent) * frames / rate);
    while (clock::now() < due && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
