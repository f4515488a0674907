// The signal every fake receiver delivers: a strong carrier above the tuned
// frequency and a weak one below it, at unequal offsets so that a mirrored
// spectrum cannot pass for the right one, on a little noise. Phase runs on
// from one transfer to the next, so the carriers stay clean over any block
// size. Header-only and free of the program, so the fakes can include it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

struct TwoCarriers {
  // Offsets from the tuned frequency in Hz and amplitudes as fractions of
  // full scale.
  double rate;
  double strong_hz = 30000, weak_hz = -70000;
  double strong_level = 0.1, weak_level = 0.01, noise_level = 0.0003;

  explicit TwoCarriers(double sample_rate) : rate(sample_rate) {}

  // The next I/Q frame, full scale 1.
  void next(double& i, double& q) {
    const double n1 = noise_level * (uniform_(random_) - 0.5), n2 = noise_level * (uniform_(random_) - 0.5);
    i = strong_level * std::cos(strong_phase_) + weak_level * std::cos(weak_phase_) + n1;
    q = strong_level * std::sin(strong_phase_) + weak_level * std::sin(weak_phase_) + n2;
    strong_phase_ = std::remainder(strong_phase_ + 2 * M_PI * strong_hz / rate, 2 * M_PI);
    weak_phase_ = std::remainder(weak_phase_ + 2 * M_PI * weak_hz / rate, 2 * M_PI);
  }
  // The next real sample, for receivers that deliver real data: the two
  // carriers at a quarter of the rate plus their offsets.
  double next_real() {
    double i, q;
    next(i, q);
    const double c = std::cos(real_phase_), s = std::sin(real_phase_);
    real_phase_ = std::remainder(real_phase_ + M_PI / 2, 2 * M_PI);
    return i * c - q * s;
  }

  // Full scale 1 to an integer of the given full scale, saturating.
  static int32_t to_integer(double value, double full_scale) {
    const double v = std::round(value * full_scale);
    if (v > full_scale - 1) return static_cast<int32_t>(full_scale - 1);
    if (v < -full_scale) return static_cast<int32_t>(-full_scale);
    return static_cast<int32_t>(v);
  }

 private:
  double strong_phase_ = 0, weak_phase_ = 0, real_phase_ = 0;
  std::mt19937 random_{12345};
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};
