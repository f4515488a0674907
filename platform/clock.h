// The high-resolution counter, calendar time and process times.
#pragma once

#include <cstdint>

namespace platform {

// A monotonic counter and its counts per second; false when it cannot be read.
bool read_performance_counter(uint64_t& counts);
uint64_t performance_frequency();

struct UtcTime {
  int year, month, day;  // month 1..12, day 1..31
  int hour, minute, second, millisecond;
};
UtcTime utc_now();

// Kernel plus user processor seconds of the whole process; false when unknown.
bool process_cpu_seconds(double& seconds);

}  // namespace platform
