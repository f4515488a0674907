// The test source of the filter calibration: a train of pulses and noise
// through a known FIR filter whose passband has 3 dB of slope, 1 dB of
// amplitude ripple and a ripple of group delay, as a receiver's filters
// might. The make-demo-recording tool writes recordings of it, the tests'
// synthetic input plays it, and the tests measure the calibration against
// the filter's own response.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using FilterTaps = std::vector<std::complex<double>>;

// The frequency response of the taps at `nu` cycles a sample.
inline std::complex<double> filter_response(const FilterTaps& taps, double nu) {
  std::complex<double> sum = 0;
  const int32_t centre = static_cast<int32_t>(taps.size()) / 2;
  for (size_t n = 0; n < taps.size(); n++)
    sum += taps[n] * std::polar(1.0, -2 * M_PI * nu * (static_cast<int32_t>(n) - centre));
  return sum;
}

// The designed response: real input passes 0.06 .. 0.44 of the sampling
// rate (and the mirror image), I/Q input -0.42 .. 0.42.
inline std::complex<double> designed_response(double nu, bool iq) {
  const double edge = 0.03;
  const double low = iq ? -0.42 : 0.06;
  const double high = iq ? 0.42 : 0.44;
  if (!iq && nu < 0) return std::conj(designed_response(-nu, iq));
  if (nu < low - edge || nu > high + edge) return 0;
  const double x = std::clamp((nu - low) / (high - low), 0.0, 1.0);
  const double db = -1.5 + 3 * x + 0.5 * std::sin(2 * M_PI * 3 * x);
  double amplitude = std::pow(10, db / 20);
  if (nu < low) amplitude *= std::pow(std::cos(M_PI / 2 * (low - nu) / edge), 2);
  if (nu > high) amplitude *= std::pow(std::cos(M_PI / 2 * (nu - high) / edge), 2);
  const double phase = 0.25 * std::sin(2 * M_PI * 2.5 * x);
  return std::polar(amplitude, phase);
}

// 127 taps by frequency sampling, with a Blackman window; real for real
// input.
inline FilterTaps calibration_filter_taps(bool iq) {
  constexpr int32_t GRID = 2048;
  constexpr int32_t TAPS = 127;
  FilterTaps taps(TAPS);
  for (int32_t n = 0; n < TAPS; n++) {
    const int32_t t = n - TAPS / 2;
    std::complex<double> sum = 0;
    for (int32_t m = 0; m < GRID; m++) {
      const double nu = static_cast<double>(m) / GRID - 0.5;
      sum += designed_response(nu, iq) * std::polar(1.0, 2 * M_PI * nu * t);
    }
    const double a = 2 * M_PI * n / (TAPS - 1);
    const double window = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a);
    taps[n] = sum / static_cast<double>(GRID) * window;
    if (!iq) taps[n] = taps[n].real();
  }
  return taps;
}

// Filters a loop of samples (one RF channel) circularly, so that the loop
// repeats without a seam.
inline std::vector<std::complex<double>> filter_loop(const std::vector<std::complex<double>>& input,
                                                     const FilterTaps& taps) {
  const int64_t frames = static_cast<int64_t>(input.size());
  const int64_t centre = static_cast<int64_t>(taps.size()) / 2;
  std::vector<std::complex<double>> output(input.size());
  for (int64_t f = 0; f < frames; f++) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < taps.size(); n++) {
      int64_t at = (f - static_cast<int64_t>(n) + centre) % frames;
      if (at < 0) at += frames;
      sum += taps[n] * input[at];
    }
    output[f] = sum;
  }
  return output;
}
