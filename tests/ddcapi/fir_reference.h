// Double-precision references for the time-domain filters and the
// comparison of a filter's outputs with them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

// The outputs of n coefficients c over `width` interleaved channels x:
// single-rate and decimating as y(t) = sum c[n-1-k] x(t-k) at t = 0, M,
// 2M, ...; L/M as zero-stuffing by L, convolution with c and every M-th
// value from the first. Single-rate references may start at output `first`.
inline std::vector<double> ReferenceOutputs(const double* c, uint32_t n, uint32_t up, uint32_t down,
                                            const std::vector<double>& x, int width, int64_t first = 0) {
  const int64_t samples = static_cast<int64_t>(x.size()) / width;
  std::vector<double> y;
  if (up < 2) {
    for (int64_t t = first; t < samples; t += down) {
      for (int ch = 0; ch < width; ch++) {
        long double s = 0;
        for (int64_t k = 0; k < n && k <= t; k++) s += c[n - 1 - k] * x[(t - k) * width + ch];
        y.push_back(static_cast<double>(s));
      }
    }
    return y;
  }
  for (int64_t s = 0; s < samples * up; s += down) {
    for (int ch = 0; ch < width; ch++) {
      long double sum = 0;
      for (int64_t j = s % up; j < n && j <= s; j += up) sum += c[j] * x[(s - j) / up * width + ch];
      y.push_back(static_cast<double>(sum));
    }
  }
  return y;
}

template <class Out>
double Saturated(double v) {
  if constexpr (std::is_same_v<Out, float>) {
    return v;
  } else {
    double lo = std::numeric_limits<Out>::min(), hi = std::numeric_limits<Out>::max();
    return std::fmin(hi, std::fmax(lo, v));
  }
}

// Float outputs: rms error within `relative` of the reference's rms;
// integer outputs: within one step of the saturated reference.
template <class Out>
void ExpectNearReference(const std::vector<Out>& got, const std::vector<double>& expected, double relative) {
  ASSERT_EQ(got.size(), expected.size());
  double error = 0, power = 0, worst = 0;
  for (size_t i = 0; i < got.size(); i++) {
    double e = Saturated<Out>(expected[i]);
    error += (got[i] - e) * (got[i] - e);
    power += e * e;
    worst = std::fmax(worst, std::fabs(got[i] - e));
  }
  if constexpr (std::is_same_v<Out, float>) {
    EXPECT_LE(std::sqrt(error), relative * std::sqrt(power)) << "rms error over rms of the reference";
  } else {
    EXPECT_LE(worst, 1.0);
  }
}
