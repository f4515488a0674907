/*
 * Time comes from the steady clock until a test takes over, then from a shared number that only
 * the test moves.
 */
#include "platform/performance_counter.h"

#include <atomic>
#include <chrono>

namespace platform {

namespace {
std::atomic<bool> driven{false};
std::atomic<double> driven_seconds{0.0};
}  // namespace

double performance_seconds() {
  if (driven.load()) return driven_seconds.load();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void drive_performance_counter(double start_seconds) {
  // The value goes in before the flag, so a reader that sees the flag never gets an older time.
  driven_seconds = start_seconds;
  driven = true;
}

void advance_performance_counter(double seconds) {
  double now = driven_seconds.load();
  // A failed exchange reloads now, so simultaneous advances all count.
  while (!driven_seconds.compare_exchange_weak(now, now + seconds)) {
  }
}

void release_performance_counter() { driven = false; }

}  // namespace platform
