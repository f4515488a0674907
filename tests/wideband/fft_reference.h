// Double-precision reference transforms for the FFT tests, written apart from
// the program's kernels: twiddles come straight from std::polar.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using cdouble = std::complex<double>;

// X[k] = sum x[t] e^(sign j 2 pi t k / N), N a power of two.
inline std::vector<cdouble> reference_dft(const std::vector<cdouble>& x, int sign = -1) {
  size_t n = x.size();
  if (n == 1) return x;
  std::vector<cdouble> even(n / 2), odd(n / 2);
  for (size_t i = 0; i < n / 2; i++) {
    even[i] = x[2 * i];
    odd[i] = x[2 * i + 1];
  }
  std::vector<cdouble> e = reference_dft(even, sign), o = reference_dft(odd, sign);
  std::vector<cdouble> out(n);
  for (size_t k = 0; k < n / 2; k++) {
    cdouble t = std::polar(1.0, sign * 2 * M_PI * static_cast<double>(k) / n) * o[k];
    out[k] = e[k] + t;
    out[k + n / 2] = e[k] - t;
  }
  return out;
}

// Largest |a - b| over the points.
inline double max_difference(const std::vector<cdouble>& a, const std::vector<cdouble>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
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
