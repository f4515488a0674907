/*
 * Reads the POSIX monotonic and real-time clocks and the process's resource usage, and converts
 * them to plain numbers.
 */
#include "platform/clock.h"

#include <sys/resource.h>
#include <time.h>

namespace platform {

bool read_performance_counter(uint64_t& counts) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  // Whole nanoseconds, matching performance_frequency: 2 s and 5 ns give 2000000005.
  counts = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  return true;
}

uint64_t performance_frequency() { return 1000000000ull; }

UtcTime utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0; the milliseconds are truncated, so 999999999 ns
  // gives 999.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
          parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

bool process_cpu_seconds(double& seconds) {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
  seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
            usage.ru_stime.tv_usec * 1e-6;
  return true;
}

}  // namespace platform
