// Conversions that must not meet an undefined case: the logarithm of a
// power that may be 0 (or not a number at all), and float-to-int
// conversions of values that may be out of range.
#pragma once

#include <cmath>
#include <cstdint>

// The smallest power whose logarithm is taken.
constexpr float POWER_FLOOR = 1e-30f;

// log10 of a power; 0, negative, infinite and NaN powers count as the floor.
inline float power_log10(float power) {
  if (!(power > POWER_FLOOR) || !std::isfinite(power)) power = POWER_FLOOR;
  return std::log10(power);
}

// Truncation toward zero, held to low..high; NaN gives `low`.
inline int32_t clamp_to_int(double value, int32_t low, int32_t high) {
  if (!(value >= low)) return low;
  if (value > high) return high;
  return static_cast<int32_t>(value);
}
