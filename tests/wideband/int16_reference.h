// The arithmetic of the 16-bit transforms, one scalar operation at a time,
// written apart from the program's kernels: the tests hold every 16-bit
// kernel bit-exact to transforms built from these steps.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace int16_reference {

struct Complex16 {
  int16_t re;
  int16_t im;
  bool operator==(const Complex16&) const = default;
};

inline int16_t sat(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Saturating sum, difference and negation (-(-32768) = 32767).
inline Complex16 add(Complex16 a, Complex16 b) { return {sat(a.re + b.re), sat(a.im + b.im)}; }
inline Complex16 sub(Complex16 a, Complex16 b) { return {sat(a.re - b.re), sat(a.im - b.im)}; }
inline Complex16 neg(Complex16 a) { return {sat(-int32_t{a.re}), sat(-int32_t{a.im})}; }
// Two's complement negation, where a rule asks for it: -(-32768) stays
// -32768.
inline int16_t neg_wrapping(int16_t v) { return static_cast<int16_t>(-int32_t{v}); }

// x (c - j s): both products summed exactly in 32 bits, shifted right
// arithmetically by `shift` (15, or 16 where a pass halves), then saturated.
inline Complex16 twiddle(Complex16 x, int16_t c, int16_t s, int shift) {
  const int32_t re = int32_t{x.re} * c + int32_t{x.im} * s;
  const int32_t im = int32_t{x.im} * c - int32_t{x.re} * s;
  return {sat(re >> shift), sat(im >> shift)};
}

// Arithmetic shifts: rounding toward minus infinity.
inline Complex16 shift_down(Complex16 x, int bits) {
  return {static_cast<int16_t>(x.re >> bits), static_cast<int16_t>(x.im >> bits)};
}

// j x = (-im, re), -j x = (im, -re), each negation saturating.
inline Complex16 times_j(Complex16 x) { return {sat(-int32_t{x.im}), x.re}; }
inline Complex16 times_minus_j(Complex16 x) { return {x.im, sat(-int32_t{x.re})}; }
inline Complex16 conj(Complex16 x) { return {x.re, sat(-int32_t{x.im})}; }

// A value times a 16-bit window entry scaled back by 2^shift (14 or 13):
// the high and low halves of the 32-bit product combined with saturation,
// sat(sat(2 sat(2 h)) + (l >> 14)) for shift 14, sat(sat(2 h) + (l >> 13))
// for shift 13.
inline int16_t windowed(int16_t v, int16_t w, int shift) {
  const int32_t p = int32_t{v} * w;
  const int32_t h = p >> 16;
  const int32_t l = static_cast<int16_t>(p & 0xffff);
  if (shift == 14) return sat(sat(2 * sat(2 * h)) + (l >> 14));
  return sat(sat(2 * h) + (l >> 13));
}

// A float to 16 bits, rounded to the nearest integer with ties to even and
// saturated; NaN gives 0.
inline int16_t rounded(float v) {
  if (std::isnan(v)) return 0;
  const double x = std::clamp(static_cast<double>(v), -40000.0, 40000.0);
  const double f = std::floor(x);
  const double r = x - f > 0.5 || (x - f == 0.5 && std::fmod(f, 2.0) != 0) ? f + 1 : f;
  return sat(static_cast<int64_t>(r));
}

// The weak power of a stored sample from its weak values: I^2 + Q^2; with
// two channels the sum of each channel halved on its own (unsigned).
inline uint32_t weak_power(const Complex16* weak, int channels) {
  auto channel = [&](int c) {
    return static_cast<uint32_t>(int64_t{weak[c].re} * weak[c].re + int64_t{weak[c].im} * weak[c].im);
  };
  return channels == 1 ? channel(0) : (channel(0) >> 1) + (channel(1) >> 1);
}

}  // namespace int16_reference
