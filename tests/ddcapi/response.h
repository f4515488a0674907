// The magnitude response of a set of coefficients, by an FFT (FFTW) of
// the coefficients padded with zeros.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <vector>

class Response {
 public:
  Response(const double* c, size_t n, double rate, size_t points = 1 << 16) : rate_(rate), points_(points) {
    std::vector<double> padded(points, 0.0);
    for (size_t i = 0; i < n; i++) padded[i] = c[i];
    spectrum_.resize(points / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(points), padded.data(),
                                          reinterpret_cast<fftw_complex*>(spectrum_.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
  }
  double Db(double hz) const {
    size_t bin = static_cast<size_t>(std::lround(hz / rate_ * points_));
    return 20 * std::log10(std::abs(spectrum_[bin]) + 1e-300);
  }
  // The highest level from `hz` up to half the rate.
  double PeakDbFrom(double hz) const {
    double peak = -1e9;
    for (size_t bin = static_cast<size_t>(hz / rate_ * points_); bin < spectrum_.size(); bin++) {
      peak = std::fmax(peak, 20 * std::log10(std::abs(spectrum_[bin]) + 1e-300));
    }
    return peak;
  }

 private:
  double rate_;
  size_t points_;
  std::vector<std::complex<double>> spectrum_;
};
