// How flat a measured curve is: the largest deviation of its values from
// their mean, or from their best straight line.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

inline double largest_deviation(const std::vector<double>& values, bool from_line) {
  const double n = static_cast<double>(values.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < values.size(); i++) {
    sx += i;
    sy += values[i];
    sxx += double(i) * i;
    sxy += i * values[i];
  }
  const double slope = from_line ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
  const double offset = (sy - slope * sx) / n;
  double worst = 0;
  for (size_t i = 0; i < values.size(); i++) worst = std::max(worst, std::fabs(values[i] - offset - slope * i));
  return worst;
}

// A phase curve unwrapped as it goes: each value continues the previous one.
inline void append_unwrapped(std::vector<double>& phases, double phase) {
  phases.push_back(phases.empty() ? phase : phases.back() + std::remainder(phase - phases.back(), 2 * M_PI));
}
