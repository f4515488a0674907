// Logarithms of powers and the clamped conversions of their results: a
// power of 0, a negative one or NaN gives the floor, never -inf or NaN.
#pragma once

#include <cmath>
#include <cstdint>

constexpr double POWER_LOG_FLOOR = 1e-30;

inline double log10_power(double power) {
  return std::log10(power > POWER_LOG_FLOOR ? power : POWER_LOG_FLOOR);
}

// Truncates toward zero into lo .. hi; NaN gives lo.
inline int32_t clamp_to_int(double value, int32_t lo, int32_t hi) {
  if (!(value > lo)) return lo;
  if (value > hi) return hi;
  return static_cast<int32_t>(value);
}
