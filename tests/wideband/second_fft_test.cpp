// The back transform into timf2, the second FFT step machine and the
// selective limiter on small hand-made chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fft_reference.h"
#include "int16_reference.h"
#include "narrowband/afc.h"
#include "second_fft_fixture.h"
#include "wideband/fft1_correction.h"

namespace {

class SecondFft : public ::testing::Test {
 protected:
  SecondFftChain c;
  void TearDown() override { c.release(); }
  // Bins of fft1 slot `index` from f(bin, channel).
  template <typename F>
  void set_slot(int32_t index, F f) {
    float* x = c.chain.slot(index);
    for (int32_t k = 0; k < fft1_size; k++)
      for (int32_t ch = 0; ch < ui.rx_rf_channels; ch++) {
        const cdouble v = f(k, ch);
        x[floats_per_bin * k + 2 * ch] = static_cast<float>(v.real());
        x[floats_per_bin * k + 2 * ch + 1] = static_cast<float>(v.imag());
      }
  }
  cdouble weak_of(int32_t s, int32_t ch = 0) { return {c.sample(s)[2 * ch], c.sample(s)[2 * ch + 1]}; }
  cdouble strong_of(int32_t s, int32_t ch = 0) {
    const int32_t o = 2 * ui.rx_rf_channels + 2 * ch;
    return {c.sample(s)[o], c.sample(s)[o + 1]};
  }
};

TEST_F(SecondFft, SingleWeakBinWithoutOverlapGivesItsTone) {
  SecondFftShape s;
  c.build(s);
  const int32_t n = fft1_size, k0 = 9;
  const cdouble v(3, -2);
  set_slot(0, [&](int32_t k, int32_t) { return k == k0 ? v : cdouble(0); });
  back_transform_fft1();
  const double d = 0.25;
  for (int32_t i = 0; i < n; i++) {
    const cdouble want = d * v * std::polar(1.0, -2 * M_PI * k0 * i / n);
    EXPECT_NEAR(std::abs(weak_of(i) - want), 0, 1e-4) << i;
    EXPECT_EQ(strong_of(i), cdouble(0)) << i;
    EXPECT_NEAR(timf2_power[i], std::norm(want), 1e-4) << i;
  }
  EXPECT_EQ(back_weak_bins, n);
  EXPECT_EQ(timf2_wr, 4 * n);
  EXPECT_EQ(fft1_back_rd, fft1_transform_floats);
  EXPECT_EQ(fft1_back_index, 1);
  EXPECT_FLOAT_EQ(weak_fraction, (49 * 0.75f + static_cast<float>(n) / (n - 1)) * 0.02f);
}

TEST_F(SecondFft, StrongBinsGoToTheStrongPartUnchanged) {
  SecondFftShape s;
  s.rf_channels = 2;
  c.build(s);
  const int32_t n = fft1_size;
  // Any non-zero mark moves the bin, a factor as well as -1.
  for (int32_t k = 0; k < n; k++) fft1_strong_mark[k] = k % 2 ? -1.0f : 0.5f;
  auto value = [](int32_t k, int32_t ch) { return cdouble(k + 1, ch - 3); };
  set_slot(0, value);
  back_transform_fft1();
  std::vector<cdouble> bins(n);
  for (int32_t ch = 0; ch < 2; ch++) {
    for (int32_t k = 0; k < n; k++) bins[k] = value(k, ch);
    const std::vector<cdouble> z = reference_dft(bins, -1);
    for (int32_t i = 0; i < n; i++) {
      EXPECT_EQ(weak_of(i, ch), cdouble(0));
      EXPECT_NEAR(std::abs(strong_of(i, ch) - 0.25 * z[i]), 0, 1e-3) << i;
    }
  }
  for (int32_t i = 0; i < n; i++) EXPECT_EQ(timf2_power[i], 0);
  EXPECT_EQ(back_weak_bins, 0);
  EXPECT_FLOAT_EQ(weak_fraction, 0.75f * 49 * 0.02f);
}

TEST_F(SecondFft, HalfOverlapSumsTwoBlocks) {
  SecondFftShape s;
  s.interleave = 32;
  c.build(s);
  const int32_t n = fft1_size, h = n / 2;
  std::mt19937 gen(5);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::vector<cdouble>> z;
  for (int32_t b = 0; b < 2; b++) {
    std::vector<cdouble> bins(n);
    for (auto& x : bins) x = {g(gen), g(gen)};
    set_slot(b, [&](int32_t k, int32_t) { return bins[k]; });
    z.push_back(reference_dft(bins, -1));
    back_transform_fft1();
  }
  for (int32_t i = 0; i < h; i++) {
    const cdouble want = 0.25 * (z[0][h + i] + z[1][i]);
    EXPECT_NEAR(std::abs(weak_of(h + i) - want), 0, 1e-4) << i;
    EXPECT_NEAR(timf2_power[h + i], std::norm(weak_of(h + i)), 1e-3) << i;
    EXPECT_EQ(timf2_power[n + i], 0) << "the newest half waits for the next block";
  }
  EXPECT_EQ(timf2_wr, 4 * 2 * h);
}

TEST_F(SecondFft, OtherOverlapsStoreTheMiddleWithTheWindowDividedOut) {
  SecondFftShape s;
  s.interleave = 20;
  c.build(s);
  const int32_t n = fft1_size, f = 10;
  for (int32_t i = 0; i <= n / 2; i++) back_inverse_window[i] = 1.0f + 0.01f * i;
  std::vector<cdouble> bins(n);
  for (int32_t k = 0; k < n; k++) bins[k] = {std::cos(k), std::sin(3.0 * k)};
  set_slot(0, [&](int32_t k, int32_t) { return bins[k]; });
  const std::vector<cdouble> z = reference_dft(bins, -1);
  back_transform_fft1();
  for (int32_t i = f; i < n - f; i++) {
    const double w = 1.0 + 0.01 * (i < n / 2 ? i : n - i);
    EXPECT_NEAR(std::abs(weak_of(i - f) - 0.25 * w * z[i]), 0, 1e-3) << i;
  }
  EXPECT_EQ(timf2_wr, 4 * (n - 2 * f));
  EXPECT_EQ(weak_of(n - 2 * f), cdouble(0)) << "N - P samples per block";
}

// The 16-bit rows (12, 14) and the portable rows on int16 timf2 give what
// the float rows (10, 13) give, after their 2^-A scale: the 16-bit
// arithmetic within a few units (its products round toward minus
// infinity), the portable one within its truncation toward zero, saturated.
// Two transforms of integer bins, some marked strong, through each storing.
TEST_F(SecondFft, Int16TimfTwoAgreesWithFloat) {
  struct Case {
    int32_t channels, interleave;
    bool back_mmx;
    float scale;
    double worst, rms;
  };
  constexpr int32_t n = 256;
  for (const Case k : {Case{1, 0, true, 1, 20, 4}, {1, n / 2, true, 1, 20, 4}, {1, 86, true, 1, 20, 4},
                       {2, 0, true, 1, 20, 4}, {2, n / 2, true, 1, 20, 4}, {2, 90, true, 1, 20, 4},
                       {1, 0, false, 1, 1, 1}, {2, n / 2, false, 1, 2, 1}, {1, 86, false, 1, 1, 1},
                       {2, 0, false, 200, 1, 1}}) {
    std::vector<int16_t> window16(4 * (n / 2 + 1));
    make_window_int16(WINDOW_INVERSE, n, 1, window16.data());
    std::vector<std::vector<float>> runs;
    std::vector<uint32_t> power16;
    for (const bool int16 : {false, true}) {
      SecondFftShape s;
      s.fft1_size = n;
      s.rf_channels = k.channels;
      s.interleave = k.interleave;
      s.int16_timf2 = int16;
      s.back_mmx = k.back_mmx;
      c.build(s);
      // Both read the same window: the float one as the 16-bit one stands.
      for (int32_t i = 0; i <= n / 2; i++) back_inverse_window[i] = window16[4 * i] / 16384.0f;
      if (int16) std::copy(window16.begin(), window16.end(), back_inverse_window_int16);
      std::mt19937 gen(k.channels + k.interleave);
      std::uniform_int_distribution<int32_t> bin(-120, 120);
      for (int32_t i = 0; i < n; i++) fft1_strong_mark[i] = i % 5 == 0 ? -1.0f : 0.0f;
      for (int32_t t = 0; t < 2; t++) {
        set_slot(t, [&](int32_t, int32_t) { return cdouble(k.scale * bin(gen), k.scale * bin(gen)); });
        back_transform_fft1();
      }
      std::vector<float> values(timf2_values);
      for (int32_t v = 0; v < timf2_values; v++) values[v] = int16 ? timf2_int16[v] : timf2_float[v];
      runs.push_back(values);
      if (int16) power16.assign(timf2_power_u32, timf2_power_u32 + timf2_samples);
      c.release();
    }
    const std::string name = std::to_string(k.channels) + " ch, P " + std::to_string(k.interleave) +
                             (k.back_mmx ? " 16-bit" : " portable");
    // The samples both runs wrote, and those with their power written (with
    // 50 % overlap the newest half waits for the next block).
    const int32_t h = n / 2;
    const int32_t written = k.interleave == 0 ? 2 * n : k.interleave == h ? 3 * h : 2 * (n - k.interleave);
    const int32_t powered = k.interleave == h ? n : written;
    const int32_t values = 4 * k.channels;
    double worst = 0, squares = 0;
    int32_t saturated = 0;
    for (int32_t v = 0; v < written * values; v++) {
      const double d = runs[1][v] - std::clamp(runs[0][v], -32768.0f, 32767.0f);
      worst = std::max(worst, std::fabs(d));
      squares += d * d;
      saturated += std::fabs(runs[1][v]) >= 32767;
    }
    EXPECT_LE(worst, k.worst) << name;
    EXPECT_LE(std::sqrt(squares / (written * values)), k.rms) << name;
    EXPECT_EQ(saturated > 0, k.scale > 1) << name;
    for (int32_t s = 0; s < written; s++) {
      int16_reference::Complex16 weak[2];
      for (int32_t ch = 0; ch < k.channels; ch++) {
        const float* x = runs[1].data() + s * values + 2 * ch;
        weak[ch] = {static_cast<int16_t>(x[0]), static_cast<int16_t>(x[1])};
      }
      const uint32_t want = s < powered ? int16_reference::weak_power(weak, k.channels) : 0;
      ASSERT_EQ(power16[s], want) << name << ", sample " << s;
    }
  }
}

// The largest |I| or |Q| of the 16-bit input, per channel and part, while
// the amplitude margins show with an MMX fft2.
TEST_F(SecondFft, BackInputPeaksForTheAmplitudeMargins) {
  for (const int32_t margins : {0, 1}) {
    SecondFftShape s;
    s.rf_channels = 2;
    s.int16_timf2 = true;
    s.back_mmx = true;
    c.build(s);
    fft2_is_mmx = 1;
    amplitude_margins_on = margins;
    fft1_back_peak[3] = 5000;
    fft1_strong_mark[7] = -1;
    set_slot(0, [](int32_t k, int32_t ch) {
      if (k == 3) return ch == 0 ? cdouble(-300, 20) : cdouble(4, 7);
      if (k == 7) return ch == 0 ? cdouble(1, -900) : cdouble(60, 0);
      return cdouble(0);
    });
    back_transform_fft1();
    const int32_t want[4] = {300, 900, 7, 5000};  // channel x 2 + part
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(fft1_back_peak[i], margins ? want[i] : i == 3 ? 5000 : 0) << i;
    c.release();
  }
}

// The second FFT of the test's own timf2 equals a double-precision DFT
// with the kernel e^(+j), for every version and channel count.
class Fft2Versions : public SecondFft, public ::testing::WithParamInterface<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(Fft2Versions, EqualADoublePrecisionDft) {
  const auto [channels, version, size] = GetParam();
  SecondFftShape s;
  s.rf_channels = channels;
  s.version = version;
  s.fft2_size = size;
  s.timf2_samples = 2 * size;
  c.build(s);
  std::mt19937 gen(size + version);
  std::uniform_real_distribution<float> u(-100, 100);
  // The window starts away from 0 and reads across the ring's end.
  const int32_t start = size + size / 2;
  timf2_fft2_rd = 4 * channels * start;
  for (int32_t v = 0; v < timf2_values; v++) timf2_float[v] = u(gen);
  SecondFftChain::run_fft2();
  for (int32_t ch = 0; ch < channels; ch++) {
    std::vector<cdouble> x(size);
    for (int32_t i = 0; i < size; i++) {
      const float* p = c.sample(start + i);
      x[i] = {double{p[2 * ch]} + p[2 * channels + 2 * ch], double{p[2 * ch + 1]} + p[2 * channels + 2 * ch + 1]};
    }
    const std::vector<cdouble> want = reference_dft(x, +1);
    const std::vector<cdouble> got = points_of(fft2_float + 2 * ch, size, 2 * channels);
    EXPECT_LT(max_difference(got, want), 2e-5 * max_magnitude(want)) << "channel " << ch;
  }
  EXPECT_EQ(fft2_index, 1);
  EXPECT_EQ(fft2_last_index, 0);
  EXPECT_EQ(fft2_valid_count, 1);
  EXPECT_EQ(timf2_fft2_rd, (4 * channels * (start + fft2_new_points)) & timf2_mask);
}

// Version 0 is the radix-2 one; versions 1 are the radix-4 ones, even and
// odd log2 sizes.
INSTANTIATE_TEST_SUITE_P(All, Fft2Versions,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(0, 1),
                                            ::testing::Values(256, 512, 2048)));

// An impulse at the window's first sample (weak plus strong) gives one
// value in every bin; the 16-bit versions (version 2) negate it and halve it
// once per bit of attenuation, through plain, half and quarter passes and
// either last pass. A constant puts nearly all into bin 0.
TEST_F(SecondFft, ImpulsesAndConstantsThroughEveryVersion) {
  struct Vector {
    int32_t version, n, att;
    bool constant;
    double bin0, others, tolerance;
  };
  const Vector vectors[] = {
      {0, 6, 2, false, 1000, 1000, 1e-3},  {1, 6, 2, false, 1000, 1000, 1e-3},
      {2, 6, 2, false, -250, -250, 0},     {2, 6, 3, false, -125, -125, 0},
      {2, 4, 2, false, -250, -250, 0},     // first stage and the radix-4 last pass
      {2, 5, 2, false, -250, -250, 0},     // one half pass and the radix-2 last pass
      {2, 7, 3, false, -125, -125, 0},     // plain, quarter, radix-2: three halvings
      {2, 6, 2, true, -15995, 0, 2},
  };
  for (const int32_t channels : {1, 2}) {
    for (const Vector& v : vectors) {
      SecondFftShape s;
      s.rf_channels = channels;
      s.version = v.version;
      s.fft2_size = 1 << v.n;
      s.fft2_att = v.att;
      c.build(s);
      for (int32_t t = 0; t < (v.constant ? fft2_size : 1); t++)
        for (int32_t ch = 0; ch < channels; ch++) {
          c.sample16(t)[2 * ch] = c.sample(t)[2 * ch] = 600;
          c.sample16(t)[2 * channels + 2 * ch] = c.sample(t)[2 * channels + 2 * ch] = 400;
        }
      SecondFftChain::run_fft2();
      for (int32_t ch = 0; ch < channels; ch++) {
        EXPECT_NEAR(std::abs(SecondFftChain::bin(0, ch) - v.bin0), 0, v.constant ? 0 : v.tolerance)
            << "version " << v.version << ", n " << v.n << ", att " << v.att << ", " << channels << " ch";
        for (int32_t m = 1; m < fft2_size; m++) {
          const cdouble d = SecondFftChain::bin(m, ch) - v.others;
          EXPECT_LE(std::max(std::abs(d.real()), std::abs(d.imag())), v.tolerance)
              << "bin " << m << ", version " << v.version << ", n " << v.n << ", att " << v.att;
        }
      }
      c.release();
    }
  }
}

// On the same timf2 the 16-bit versions give the float versions' bins,
// negated and scaled by 2^-3, within the rounding of their products: about
// two units.
TEST_F(SecondFft, SixteenBitVersionsAgreeWithTheFloatOnes) {
  for (const int32_t channels : {1, 2}) {
    for (const int32_t size : {256, 512}) {
      std::vector<cdouble> bins[3];
      for (const int32_t version : {1, 2}) {
        SecondFftShape s;
        s.rf_channels = channels;
        s.version = version;
        s.fft2_size = size;
        s.fft2_att = 3;
        s.timf2_samples = 2 * size;
        c.build(s);
        std::mt19937 gen(size + channels);
        std::uniform_int_distribution<int32_t> value(-100, 99);
        SecondFftChain::fill_timf2([&](int32_t) { return value(gen); });
        SecondFftChain::run_fft2();
        for (int32_t m = 0; m < size; m++)
          for (int32_t ch = 0; ch < channels; ch++) bins[version].push_back(SecondFftChain::bin(m, ch));
        c.release();
      }
      double worst = 0, squares = 0;
      for (size_t i = 0; i < bins[1].size(); i++) {
        const cdouble d = bins[2][i] + bins[1][i] / 8.0;
        worst = std::max({worst, std::abs(d.real()), std::abs(d.imag())});
        squares += std::norm(d);
      }
      // Every product rounds toward minus infinity; that bias adds up in
      // the bins next to 0.
      EXPECT_LE(std::sqrt(squares / static_cast<double>(bins[1].size())), 3) << channels << " ch, " << size;
      EXPECT_LE(worst, 0.02 * max_magnitude(bins[2])) << channels << " ch, " << size;
      EXPECT_GT(max_magnitude(bins[2]), 100) << "a transform well above its rounding";
    }
  }
}

// The power rows and sums come from the int16 bins, and the fft2 peaks take
// their largest part while the amplitude margins are shown.
TEST_F(SecondFft, SixteenBitBinsGiveThePowerRowsAndThePeaks) {
  for (const int32_t channels : {1, 2}) {
    for (const bool margins : {true, false}) {
      SecondFftShape s;
      s.rf_channels = channels;
      s.version = 2;
      c.build(s);
      std::mt19937 gen(channels);
      std::uniform_int_distribution<int32_t> value(-3000, 2999);
      SecondFftChain::fill_timf2([&](int32_t) { return value(gen); });
      amplitude_margins_on = margins;
      fft2_peak[0] = 7;
      fft2_peak[1] = 40000;
      SecondFftChain::run_fft2();
      int32_t peak[2] = {0, 0};
      for (int32_t m = 0; m < fft2_size; m++) {
        const cdouble x1 = SecondFftChain::bin(m, 0);
        if (channels == 1) {
          EXPECT_FLOAT_EQ(fft2_power[m], static_cast<float>(std::norm(x1))) << m;
          EXPECT_EQ(fft2_power_sum[m], fft2_power[m]);
        } else {
          const cdouble x2 = SecondFftChain::bin(m, 1), cross = x1 * std::conj(x2);
          const float want[4] = {static_cast<float>(std::norm(x1)), static_cast<float>(std::norm(x2)),
                                 static_cast<float>(cross.imag()), static_cast<float>(cross.real())};
          for (int32_t i = 0; i < 4; i++) {
            EXPECT_NEAR(fft2_power[4 * m + i], want[i], 1e-6 * (want[0] + want[1])) << m << " " << i;
            EXPECT_EQ(fft2_power2_sum[4 * m + i], fft2_power[4 * m + i]);
          }
        }
        for (int32_t ch = 0; ch < channels; ch++) {
          const cdouble x = SecondFftChain::bin(m, ch);
          peak[ch] = std::max({peak[ch], static_cast<int32_t>(std::abs(x.real())), static_cast<int32_t>(std::abs(x.imag()))});
        }
      }
      ASSERT_GT(peak[0], 7);
      EXPECT_EQ(fft2_peak[0], margins ? peak[0] : 7);
      EXPECT_EQ(fft2_peak[1], 40000) << "a larger peak stays";
      c.release();
    }
  }
}

// Through the back transform and the second FFT a tone keeps the fft1
// orientation: +f lands at fft2_size/2 + f / (fft2 bin width).
TEST_F(SecondFft, ATonePassesBothTransformsInTheFft1Orientation) {
  for (const int32_t f0 : {5, -7}) {
    SecondFftShape s;
    s.fft2_size = 128;
    s.version = 1;
    c.build(s);
    const int32_t n = fft1_size;
    // What the first FFT makes of e^(j 2 pi f0 t / N): its conjugate spectrum
    // at bin N/2 + f0.
    for (int32_t t = 0; t < 2; t++) set_slot(t, [&](int32_t k, int32_t) { return k == n / 2 + f0 ? n : 0; });
    back_transform_fft1();
    back_transform_fft1();
    SecondFftChain::run_fft2();
    int32_t peak = 0;
    for (int32_t m = 0; m < fft2_size; m++)
      if (fft2_power[m] > fft2_power[peak]) peak = m;
    EXPECT_EQ(peak, fft2_size / 2 + 2 * f0) << f0;
    c.release();
  }
}

// Float and 16-bit bins alike.
TEST_F(SecondFft, PowerRowsSumsAndTheWaterfallOfEveryTransform) {
  for (const int32_t version : {0, 2}) {
    SecondFftShape s;
    s.rf_channels = 2;
    s.version = version;
    c.build(s);
    wg_par.waterfall_avgnum = 2;
    wg_par.xpoints_per_pixel = 1;
    wg_par.pixels_per_xpoint = 1;
    wg_fft2_first = 0;
    wg_fft2_per_px = 1;
    wg_px_per_fft2 = 0;
    SecondFftChain::fill_timf2([](int32_t v) { return (v % 8 < 2) ? 100 * (v % 3) : 0; });
    const int32_t line = wg_waterfall_line;
    SecondFftChain::run_fft2();
    EXPECT_EQ(wg_waterfall_count, 1);
    EXPECT_EQ(wg_waterfall_line, line) << "one transform of two";
    SecondFftChain::run_fft2();
    EXPECT_NE(wg_waterfall_line, line);
    EXPECT_EQ(fft2_new_waterfall_rows, 1);
    for (int32_t m = 0; m < fft2_size; m++) {
      const float* a = fft2_power + 4 * m;
      const float* b = fft2_power + 4 * fft2_size + 4 * m;
      for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(fft2_power2_sum[4 * m + i], a[i] + b[i]);
    }
    // Channel 2 is silent: the combined power is channel 1's, not a NaN.
    const int16_t* row = wg_waterfall + line;
    for (int32_t j = 0; j < wg_pixels; j++) {
      const float p = fft2_power2_sum[4 * j];
      EXPECT_EQ(row[j], waterfall_value(waterfall_log(p))) << j;
    }
    EXPECT_GT(fft2_power2_sum[0], 0) << "version " << version;
    c.release();
  }
}

TEST_F(SecondFft, SilentChannelsAndHugeSumsInTheWaterfall) {
  EXPECT_EQ(two_channel_power(std::vector<float>{0, 0, 0, 0}.data()), 0);
  SecondFftShape s;
  c.build(s);
  wg_par.waterfall_avgnum = 1;
  wg_par.xpoints_per_pixel = 4;
  wg_fft2_first = 0;
  wg_fft2_per_px = 16;
  wg_px_per_fft2 = 0;
  c.chain.set_waterfall_pixels(8);
  // Sums far above the range of an integer keep their level.
  for (int32_t v = 0; v < timf2_values; v += 4) timf2_float[v] = 1e5f * static_cast<float>((v / 4) % 2);
  const int32_t line = wg_waterfall_line;
  SecondFftChain::run_fft2();
  const float largest = *std::max_element(fft2_power_sum, fft2_power_sum + 16);
  ASSERT_GT(largest, 1e10f);
  EXPECT_EQ(wg_waterfall[line], waterfall_value(waterfall_log(largest)));
}

TEST_F(SecondFft, HighResolutionRequestAndAfcMarks) {
  SecondFftShape s;
  c.build(s);
  hg_par.spek_avgnum = 3;  // below 4: every transform
  std::vector<int16_t> navg(4 * 2, 7);
  std::vector<float> sig(4 * 2, 7);
  afc_navg_ring = navg.data();
  afc_sig_ring = sig.data();
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  genparm[GENPARM_AFC_LOCK_RANGE] = 100;
  genparm[GENPARM_MIX1_CHANNELS] = 2;
  for (int32_t t = 0; t < 5; t++) SecondFftChain::run_fft2();
  EXPECT_EQ(screen_request[SCREQ_HG_SPECTRUM], 5);
  EXPECT_EQ(fft2_valid_count, fft2_slot_mask) << "held at the mask";
  EXPECT_EQ(fft2_index, 1);
  EXPECT_EQ(fft2_wr, fft2_size * floats_per_bin);
  for (int32_t i = 0; i < 8; i++) {
    EXPECT_EQ(navg[i], -1);
    EXPECT_EQ(sig[i], -1.0f);
  }
  afc_navg_ring = nullptr;
  afc_sig_ring = nullptr;
}

// Weak power per block and channel from timf2 in either format; the strong
// values do not count.
TEST_F(SecondFft, BlockPowerSumsOfEitherFormat) {
  for (const bool int16 : {false, true})
    for (const int32_t channels : {1, 2}) {
      SecondFftShape s;
      s.rf_channels = channels;
      s.int16_timf2 = int16;
      c.build(s);
      const int16_t sample[8] = {3, 4, 1, 2, 100, 100, 100, 100};
      for (int32_t v = 0; v < timf2_values; v++) {
        const int16_t x = channels == 1 && v % 4 >= 2 ? 100 : sample[v % (4 * channels)];
        if (int16)
          timf2_int16[v] = x;
        else
          timf2_float[v] = x;
      }
      timf2_limited = 4 * channels * 100;
      timf2_block_floats = 0;
      sum_timf2_block_power();
      EXPECT_EQ(timf2_block_wr, 0);
      timf2_block_floats = 4 * channels * 10;
      sum_timf2_block_power();
      EXPECT_EQ(timf2_block_wr, 9) << "blocks behind the limit only";
      EXPECT_EQ(timf2_block_power[0], 250);
      if (channels == 2) {
        EXPECT_EQ(timf2_block_power[1], 50);
      }
      EXPECT_EQ(timf2_block_power[channels * 8], 250);
      c.release();
    }
}

}  // namespace
