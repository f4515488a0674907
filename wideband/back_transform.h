// The backward fft1: every corrected transform split into its weak bins
// (not marked strong) and its strong bins, both turned back into a time
// function side by side in timf2, with the weak part's power per sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// Weak bins counted in the last transform.
extern int32_t back_weak_bins;

// Back-transforms the transform at `fft1_back_rd` into timf2 and advances
// `fft1_back_rd`, `fft1_back_index` and `timf2_wr`. The caller makes sure
// that timf2 has room for the block (`timf2_block_extent`).
void back_transform_fft1();
// The transform of `back_input_float` (or `back_input_int16` when timf2 is
// int16) into `back_output`, for one or two RF channels, ending with
// `overlap_add_timf2`.
void finish_back_transform_1ch();
void finish_back_transform_2ch();
// Stores `back_output` into timf2 at `timf2_wr` with the weak power; does
// not advance `timf2_wr`.
void overlap_add_timf2();
// Values one back-transformed block writes from `timf2_wr` on (with 50 %
// overlap also the half that the next block completes).
int32_t timf2_block_extent();

// A value as int16 timf2 holds it: truncated toward zero and saturated; a
// NaN gives 0.
inline int16_t timf2_int16_value(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// The weak power of an int16 timf2 sample from its weak values: I^2 + Q^2,
// with two channels each channel's sum halved on its own, so that the sum
// stays within 32 bits.
inline uint32_t timf2_int16_power(const int16_t* weak, int32_t channels) {
  auto channel = [&](int32_t c) {
    return static_cast<uint32_t>(int32_t{weak[2 * c]} * weak[2 * c]) +
           static_cast<uint32_t>(int32_t{weak[2 * c + 1]} * weak[2 * c + 1]);
  };
  return channels == 1 ? channel(0) : (channel(0) >> 1) + (channel(1) >> 1);
}

// The largest |I| or |Q| of each part (0 weak, 1 strong) and channel of an
// int16 point (4 x `channels` values in the timf2 sample order), folded into
// `peak`.
inline void fold_int16_point_peaks(const int16_t* point, int32_t channels, int32_t peak[2][2]) {
  for (int32_t part = 0; part < 2; part++)
    for (int32_t c = 0; c < channels; c++) {
      const int16_t* x = point + 2 * channels * part + 2 * c;
      peak[part][c] = std::max({peak[part][c], std::abs(int32_t{x[0]}), std::abs(int32_t{x[1]})});
    }
}
