// The call log every fake library writes: one line a call worth checking,
// into the file TAMREL_FAKE_LOG names. Header-only and free of the program.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#define EXPORT __attribute__((visibility("default")))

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
