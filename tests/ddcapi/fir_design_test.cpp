/*
 * Checks the coefficients that the filter design gives, by their sums, their symmetry and their
 * response at chosen frequencies. The setters redesign at once, so most tests read the
 * coefficients straight after a set call and never filter a sample. The last tests cover how
 * rates, cut-offs and tap counts are limited, what a change does to the delay line, and the window
 * tables.
 */
#include "ddcapi/fir_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ddcapi/fir_f32.h"
#include "response.h"

namespace {

// The sum of the coefficients is the gain at 0 Hz: 1 for a low-pass, 0 for a high-pass, and the
// interpolation factor when resampling.
double Sum(const TFIRBase& f) { return std::accumulate(f.coefficients, f.coefficients + f.tap_count, 0.0); }

TEST(FirDesign, DefaultLowpassResponse) {
  TFIR_F32 f;
  f.SetFilterType(FIR_LOWPASS);
  // An even tap count is designed one tap shorter to have a true centre: 127 taps around index 63,
  // with the last one zero.
  EXPECT_EQ(f.coefficients[127], 0.0);
  EXPECT_NEAR(Sum(f), 1.0, 1e-12);
  Response r(f.coefficients, 128, 32000);
  EXPECT_NEAR(r.Db(0), 0.0, 0.01);
  EXPECT_NEAR(r.Db(5000), -6.0, 0.1);
  EXPECT_LT(r.PeakDbFrom(6000), -100.0);
}

TEST(FirDesign, HighpassIsTheInvertedLowpass) {
  TFIR_F32 low, high;
  low.SetFilterType(FIR_LOWPASS);
  low.SetHighCutoff(2000);
  high.SetFilterType(FIR_HIGHPASS);
  high.SetLowCutoff(2000);
  EXPECT_NEAR(Sum(high), 0.0, 1e-12);
  // A unit impulse at the centre minus the low-pass: 1 - c[63] in the middle and -c[i] elsewhere,
  // which passes just what the low-pass stops.
  for (int i = 0; i < 127; i++) EXPECT_NEAR(high.coefficients[i], (i == 63) - low.coefficients[i], 1e-15) << i;
  Response r(high.coefficients, 128, 32000);
  EXPECT_LT(r.Db(0), -100.0);
  EXPECT_NEAR(r.Db(16000), 0.0, 0.01);
}

TEST(FirDesign, ResamplingDesignsAtTheInterpolatedRate) {
  TFIR_F32 f;
  ASSERT_TRUE(f.SetTapCount(4096));
  f.SetFilterType(FIR_PASS);
  ASSERT_TRUE(f.SetResampling(48, 25));
  EXPECT_EQ(f.design_rate, 32000.0 * 48);
  EXPECT_EQ(f.nyquist_limit, 16000.0);  // half the lower of the two rates
  Response pass(f.coefficients, 4096, 32000.0 * 48);
  // Interpolation puts 47 zeros between input samples, and a gain of 48, about 33.6 dB, makes up
  // for them.
  EXPECT_NEAR(pass.Db(0), 20 * std::log10(48.0), 0.01);
  EXPECT_NEAR(pass.Db(16000), 20 * std::log10(48.0) - 6, 0.2);
  EXPECT_NEAR(Sum(f), 48.0, 1e-9);  // the gain of the interpolation
  // A band-stop while resampling also stops above the nyquist limit.
  f.SetFilterType(FIR_BANDSTOP);
  f.SetLowCutoff(2000);
  f.SetHighCutoff(4000);
  Response r(f.coefficients, 4096, 32000.0 * 48);
  EXPECT_GT(r.Db(500), r.Db(3000) + 20);
  EXPECT_GT(r.Db(6000), r.Db(3000) + 20);
  EXPECT_GT(r.Db(6000), r.Db(40000) + 20);
}

TEST(FirDesign, HilbertIsAntisymmetricWithEvenOffsetsZero) {
  TFIR_F32 f;
  f.SetFilterType(FIR_HILBERT);
  const double* c = f.coefficients;
  EXPECT_EQ(c[63], 0.0);
  for (int j = 1; j <= 63; j++) {
    EXPECT_EQ(c[63 - j], -c[63 + j]) << j;
    // The even offsets are zero only up to rounding, hence a tolerance here and exact equality for
    // the mirrored pairs.
    if (j % 2 == 0) {
      EXPECT_NEAR(c[63 + j], 0.0, 1e-17) << j;
    }
  }
  EXPECT_GT(c[64], 0.5);
}

TEST(FirDesign, OtherTypesAndTheCustomResponse) {
  TFIR_F32 f;
  ASSERT_TRUE(f.SetTapCount(16));
  f.SetFilterType(FIR_MOVING_AVERAGE);
  // 16 taps give 15 designed ones with the centre at index 7; the average is therefore over 15,
  // not 16.
  for (int i = 0; i < 15; i++) EXPECT_DOUBLE_EQ(f.coefficients[i], 1.0 / 15);
  f.SetFilterType(FIR_PASS);
  for (int i = 0; i < 16; i++) EXPECT_EQ(f.coefficients[i], i == 7 ? 1.0 : 0.0);
  f.SetFilterType(FIR_CUSTOM_RESPONSE);  // all ones: a peak at the centre
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(f.coefficients[i], f.coefficients[14 - i]) << i;
    EXPECT_LT(std::fabs(f.coefficients[i]), f.coefficients[7] / 4) << i;
  }
  EXPECT_EQ(f.coefficients[15], 0.0);
}

TEST(FirDesign, RatesCutoffsAndTapCounts) {
  TFIR_F32 f;
  EXPECT_FALSE(f.ComputeRateRatio(0, 3));
  EXPECT_EQ(f.last_error, 87u);
  EXPECT_EQ(f.SetInputRate(0), 0);
  EXPECT_EQ(f.SetInputRate(-5), 0);
  EXPECT_EQ(f.last_error, 87u);
  // Ratios are reduced by their common divisor, so 6/4 is kept as 3/2 and the later request for
  // 3/2 counts as no change.
  ASSERT_TRUE(f.SetResampling(6, 4));
  EXPECT_EQ(f.interpolation, 3u);
  EXPECT_EQ(f.decimation, 2u);
  // The same ratio again keeps the delay line.
  float x[8] = {1, 2, 3, 4, 5, 6, 7, 8}, y[16];
  f.FilterF32ToF32(&f, y, x, 8);
  // Samples have gone through by now, so a delay line that was cleared would show in these two
  // values.
  const int position = f.position;
  const float newest = f.history[0];
  EXPECT_TRUE(f.SetResampling(3, 2));
  EXPECT_EQ(f.position, position);
  EXPECT_EQ(f.history[0], newest);
  // So does a redesign for a new cut-off.
  f.SetHighCutoff(3000);
  EXPECT_EQ(f.position, position);
  EXPECT_EQ(f.history[0], newest);

  f.SetHighCutoff(100000);
  EXPECT_EQ(f.high_cutoff, f.nyquist_limit);
  f.SetLowCutoff(200);
  // A high cut-off set below the low one pulls the low one down with it, here from 200 to 150.
  f.SetHighCutoff(150);
  EXPECT_EQ(f.low_cutoff, 150.0);
  f.SetLowCutoff(-3);
  EXPECT_EQ(f.low_cutoff, 0.0);

  // Tap counts are rounded up to a multiple of 4 with a minimum of 4: 129 becomes 132. A request
  // with the top bit set also ends at 4.
  struct Taps {
    uint32_t asked, got;
  } taps[] = {{0, 4}, {1, 4}, {4, 4}, {129, 132}, {0x80000001u, 4}};
  for (const Taps& t : taps) {
    EXPECT_TRUE(f.SetTapCount(t.asked)) << t.asked;
    EXPECT_EQ(f.tap_count, t.got) << t.asked;
  }
}

TEST(FirDesign, MakeWindowHalves) {
  double out[64];
  // Only half a window is written, from the centre outwards: length 127 gives 64 values, with
  // out[0] the centre. An unknown type or length 0 returns 0.
  EXPECT_EQ(MakeWindow(FIR_WINDOW_HANN, 127, window_parameters, out), 64u);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_NEAR(out[63], 0.0, 1e-15);
  EXPECT_EQ(MakeWindow(13, 127, window_parameters, out), 0u);
  EXPECT_EQ(MakeWindow(FIR_WINDOW_HANN, 0, window_parameters, out), 0u);
  // Every window peaks at its centre (the flat top at 4.64) and is finite
  // for the shortest lengths.
  for (uint32_t type = 0; type <= FIR_WINDOW_FLAT_TOP; type++) {
    ASSERT_EQ(MakeWindow(type, 63, window_parameters, out), 32u);
    for (int k = 1; k < 32; k++) EXPECT_LE(out[k], out[0] + 1e-12) << type << " " << k;
    EXPECT_NEAR(out[0], type == FIR_WINDOW_FLAT_TOP ? 4.64 : 1.0, 0.02) << type;
    EXPECT_EQ(MakeWindow(type, 1, window_parameters, out), 1u);
    EXPECT_TRUE(std::isfinite(out[0])) << type;
  }
}

}  // namespace
