// Double-precision reference transforms for the FFT tests, written apart from
// the program's kernels: twiddles come straight from std::polar.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using cdouble = std::complex<double>;

// X[k] = sum x[t] e^(sign j 2 pi t k / N), N a power of two; each twiddle
// straight from std::polar.
inline std::vector<cdouble> reference_dft(const std::vector<cdouble>& x, int sign = -1) {
  const size_t n = x.size();
  size_t bits = 0;
  while ((size_t{1} << bits) < n) bits++;
  std::vector<cdouble> a(n);
  for (size_t i = 0; i < n; i++) {
    size_t r = 0;
    for (size_t b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    a[r] = x[i];
  }
  std::vector<cdouble> w(n / 2 + 1);
  for (size_t len = 2; len <= n; len *= 2) {
    for (size_t k = 0; k < len / 2; k++) {
      w[k] = std::polar(1.0, sign * 2 * M_PI * static_cast<double>(k) / static_cast<double>(len));
    }
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < len / 2; k++) {
        cdouble t = w[k] * a[start + k + len / 2];
        a[start + k + len / 2] = a[start + k] - t;
        a[start + k] += t;
      }
    }
  }
  return a;
}

// Largest |a - b| over the points.
inline double max_difference(const std::vector<cdouble>& a, const std::vector<cdouble>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

inline double max_magnitude(const std::vector<cdouble>& a) {
  double m = 0;
  for (const cdouble& v : a) m = std::max(m, std::abs(v));
  return m;
}

// Complex points from interleaved floats, `stride` floats apart.
inline std::vector<cdouble> points_of(const float* data, int32_t count, int32_t stride = 2) {
  std::vector<cdouble> out(count);
  for (int32_t i = 0; i < count; i++) out[i] = {data[i * stride], data[i * stride + 1]};
  return out;
}

inline std::vector<float> random_floats(size_t count, uint32_t seed, float scale = 1000) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(count);
  for (float& f : v) f = dist(gen);
  return v;
}
