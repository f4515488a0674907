// The fft1 correction step, the power rows, the running sums and the
// waterfall rows, on small hand-made transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "frame/genparm.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "narrowband/spurs.h"
#include "support.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "chain_fixture.h"

namespace {

// Drives the correction step directly: a test fills the next fft1 slot with values it chose, runs
// the correction on it, and compares the power rows, running sums and cross products with figures
// worked out by hand. No transform or thread takes part. SetUp() builds a 16-point I/Q chain, and
// a test needing another size calls build() again before it changes any global, since building
// resets them. Waterfall adds a 256-point set-up and feeds the accumulator directly, so that
// single pixels can be predicted.
class Fft1Correction : public ::testing::Test {
 protected:
  ChainFixture chain;
  void build(int32_t n, int32_t rf_channels = 1) {
    ChainShape shape;
    shape.fft1_size = n;
    shape.rf_channels = rf_channels;
    shape.iq = true;
    shape.stored_transforms = 8;
    // 32 rows leave room for the averages used here, five rows at most, while the ring wraps.
    shape.power_rows = 32;
    chain.build(shape);
  }
  void SetUp() override { build(16); }
  void TearDown() override { chain.release(); }

  // Fills the slot about to be corrected with one complex value per bin and
  // channel from f(bin, channel), and corrects it.
  template <typename F>
  void correct_next(F f) {
    // correct_fft1_transform() works on the slot at fft1_corr_index and then moves the index on,
    // so repeated calls walk round the ring without touching the write position.
    float* slot = fft1_buf + fft1_transform_floats * fft1_corr_index;
    for (int32_t k = 0; k < fft1_size; k++)
      for (int32_t ch = 0; ch < ui.rx_rf_channels; ch++) {
        auto [re, im] = f(k, ch);
        // The channels of one bin lie side by side: with two channels, channel 1 of bin 4 starts
        // at float 4 x 4 + 2 = 18.
        slot[floats_per_bin * k + 2 * ch] = re;
        slot[floats_per_bin * k + 2 * ch + 1] = im;
      }
    correct_fft1_transform();
  }
  // row_offset counts floats, like fft1_power_wr, not rows.
  float power_at(int32_t row_offset, int32_t k) { return fft1_power[row_offset + k]; }
};

using Pair = std::pair<float, float>;

TEST_F(Fft1Correction, OnlyTheCorrectedRangeIsMultipliedAndPowered) {
  // Both ends belong to the range, so bins 2 and 12 are corrected while 1 and 13 are not.
  fft1_first_bin = 2;
  fft1_last_bin = 12;
  for (int32_t k = 0; k < fft1_size; k++) {
    // (1 + 2j)(0.5 + 0.5j) = -0.5 + 1.5j, with a power of 0.25 + 2.25 = 2.5. The bins outside keep
    // 1 + 2j.
    fft1_filter_corr[2 * k] = 0.5f;
    fft1_filter_corr[2 * k + 1] = 0.5f;
  }
  wg_par.avg1num = 1;
  correct_next([](int32_t, int32_t) { return Pair{1, 2}; });
  const float* slot = fft1_buf;
  for (int32_t k = 0; k < fft1_size; k++) {
    bool in = k >= 2 && k <= 12;
    EXPECT_FLOAT_EQ(slot[2 * k], in ? -0.5f : 1) << k;
    EXPECT_FLOAT_EQ(slot[2 * k + 1], in ? 1.5f : 2) << k;
    // The power outside the corrected range is left unchecked.
    if (in) {
      EXPECT_FLOAT_EQ(power_at(0, k), 2.5f) << k;
    }
  }
  EXPECT_EQ(fft1_corr_index, 1);
  EXPECT_EQ(fft1_corr_pos, fft1_transform_floats);
}

TEST_F(Fft1Correction, PowerRowsAndSumsMoveEveryAvg1numTransforms) {
  // Each transform has power 1 in every bin, so the row grows to 4 before the write position
  // moves.
  wg_par.avg1num = 4;
  wg_avg_groups = 2;
  for (int t = 1; t <= 3; t++) {
    correct_next([](int32_t, int32_t) { return Pair{1, 0}; });
    EXPECT_EQ(fft1_power_wr, 0) << "the row is still being summed";
    EXPECT_FLOAT_EQ(fft1_power_sum[5], 0) << "the sums change only with a complete row";
  }
  correct_next([](int32_t, int32_t) { return Pair{1, 0}; });
  EXPECT_EQ(fft1_power_wr, fft1_size);
  EXPECT_FLOAT_EQ(power_at(0, 5), 4);
  // The average spans two rows, but the older one is still zero, which leaves the 4 of the new
  // row.
  EXPECT_NEAR(fft1_power_sum[5], 4, 1e-5);
}

TEST_F(Fft1Correction, RunningSumsEqualAnExactRecomputationAfterLongRuns) {
  // Replaces the 16-point chain of SetUp(); everything set before this call would be lost.
  build(64);
  fft1_first_bin = 3;
  fft1_last_bin = 60;
  // The position of the running sums has to start inside the corrected range, which no longer
  // begins at bin 0.
  fft1_sum_next = fft1_first_bin;
  wg_par.avg1num = 2;
  wg_par.xpoints = 40;
  wg_avg_groups = 5;
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 1000;
  // A fixed seed repeats the same sequence on each run.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-3, 3);
  // 3000 transforms make 1500 rows, so the ring of 32 rows wraps 46 times and the rounding errors
  // of adding and subtracting rows get time to build up.
  for (int t = 0; t < 3000; t++) {
    // Now and then a loud transform, so that the sums rise and fall a lot.
    float scale = t % 97 == 0 ? 100.0f : 1.0f;
    correct_next([&](int32_t, int32_t) { return Pair{scale * value(random), scale * value(random)}; });
    // Skips the transforms that leave a row half summed; the sums are compared only after a
    // complete one.
    if (fft1_power_count != 0) continue;
    for (int32_t k = fft1_first_bin; k <= fft1_last_bin; k++) {
      // Starts from the small floor that the sums hold instead of zero.
      double exact = 1e-7;
      // fft1_power_wr is already one row past the newest, hence g starts at 1. Adding the ring
      // size keeps the index positive before the mask: position 0 less five rows of 64 becomes
      // 1728 in a ring of 2048.
      for (int32_t g = 1; g <= wg_avg_groups; g++)
        exact += fft1_power[((fft1_power_wr - g * fft1_size + fft1_power_floats) & fft1_power_mask) + k];
      // The relative part of the tolerance leaves room for float rounding after a loud row has
      // entered and left the sum.
      ASSERT_NEAR(fft1_power_sum[k], exact, 1e-3 * exact + 1e-4) << "transform " << t << " bin " << k;
    }
  }
}

TEST_F(Fft1Correction, IncrementalSumsAreFlooredOnBothSidesOfTheSlice) {
  fft1_first_bin = 0;
  fft1_last_bin = 15;
  wg_par.xpoints = 4;
  wg_avg_groups = 2;
  genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 1000;  // slice step 4: one bin more than the slice start
  fft1_sum_next = 5;
  // Here the position still stands on the completed row, unlike after correct_next(), where it has
  // moved past it.
  fft1_power_wr = 2 * fft1_size;  // the row just completed; rows 0 and 1 are older
  for (int32_t k = 0; k < fft1_size; k++) {
    // The two rows in the average are zero, so a bin updated by difference would come to 1 + 0 -
    // 100 = -99. The floor must catch that, and a bin summed afresh must end at the same 1e-7.
    fft1_power[k] = 100;  // the row that leaves the sum
    fft1_power_sum[k] = 1;
  }
  update_fft1_power_sums();
  EXPECT_EQ(fft1_sum_next, 6);
  for (int32_t k = 0; k < fft1_size; k++) EXPECT_FLOAT_EQ(fft1_power_sum[k], 1e-7f) << k;
}

TEST_F(Fft1Correction, DirtySumsAreRecomputedWhole) {
  wg_avg_groups = 3;
  // Row r holds r + 1 in every bin. Row 3 is the newest, so three groups take rows 1 to 3: 2 + 3 +
  // 4 = 9.
  fft1_power_wr = 3 * fft1_size;
  for (int32_t r = 0; r < 4; r++)
    for (int32_t k = 0; k < fft1_size; k++) fft1_power[r * fft1_size + k] = static_cast<float>(r + 1);
  wg_first_point = 1;
  wg_last_point = 14;
  fft1_sums_dirty = 1;
  update_fft1_power_sums();
  EXPECT_EQ(fft1_sums_dirty, 0);
  EXPECT_NEAR(fft1_power_sum[1], 2 + 3 + 4, 1e-5) << "the three rows that end with the newest";
  EXPECT_NEAR(fft1_power_sum[14], 9, 1e-5);
  EXPECT_FLOAT_EQ(fft1_power_sum[0], 0) << "outside the range nothing changes";
}

TEST_F(Fft1Correction, SummationRefusesBadRanges) {
  // Collects the error codes so that the test can compare them after the calls.
  TmverrRecorder recorder;
  // A negative first bin, a first bin above the last, and a last bin one past the end, each with
  // its own code and in this order.
  sum_wg_spectra(0, -1, 3);
  sum_wg_spectra(0, 4, 3);
  sum_wg_spectra(0, 0, fft1_size);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{521233, 521234, 521235}));
  fft1_sums_dirty = 1;
  // With this exit code the bad range adds no error, yet the dirty flag is still taken down.
  mode_exit_code = -6;
  sum_wg_spectra(0, -1, 3);
  EXPECT_EQ(recorded_errors().size(), 3u) << "nothing is checked in the calibration set-up";
  EXPECT_EQ(fft1_sums_dirty, 0);
}

TEST_F(Fft1Correction, CrossProductsOfTwoChannelsAndTheirReset) {
  build(16, 2);
  correlation_on = 1;
  wg_par.avg1num = 1;
  // With one row in the average, the running sum is simply the newest row.
  wg_avg_groups = 1;
  fft1_first_bin = 0;
  fft1_last_bin = 15;
  wg_par.xpoints = 16;
  // X1 = 1 + 2j, X2 = 3 - 1j: X1 conj X2 = (1 + 2j)(3 + 1j) = 1 + 7j.
  correct_next([](int32_t, int32_t ch) { return ch == 0 ? Pair{1, 2} : Pair{3, -1}; });
  // The powers of the two channels add up: 1 + 4 for the first and 9 + 1 for the second.
  EXPECT_FLOAT_EQ(fft1_power[4], 5 + 10);
  // The cross row holds twice the product, so 1 + 7j is stored as 2 and 14.
  EXPECT_FLOAT_EQ(fft1_cross[2 * 4], 2);
  EXPECT_FLOAT_EQ(fft1_cross[2 * 4 + 1], 14);
  EXPECT_NEAR(fft1_cross_sum[2 * 4 + 1], 14, 1e-5);
  EXPECT_DOUBLE_EQ(fft1_cross_acc[2 * 4 + 1], 14);
  EXPECT_EQ(fft1_cross_count, 1);

  // A reset is asked for by raising the counter; the next correction carries it out and brings the
  // done count level.
  fft1_cross_reset_req++;
  correct_next([](int32_t, int32_t ch) { return ch == 0 ? Pair{1, 2} : Pair{3, -1}; });
  EXPECT_EQ(fft1_cross_reset_done, fft1_cross_reset_req);
  EXPECT_EQ(fft1_cross_count, 1) << "the reset cleared the count before this row";
  correct_next([](int32_t, int32_t ch) { return ch == 0 ? Pair{1, 2} : Pair{3, -1}; });
  EXPECT_EQ(fft1_cross_count, 2);
  EXPECT_DOUBLE_EQ(fft1_cross_acc[2 * 4 + 1], 14) << "rows after the reset are summed again";
}

TEST_F(Fft1Correction, StoredRowsAndTheSpurAverage) {
  fft1_afc_spur = 1;
  // Three spurs give an average over 3 + 2 = 5 transforms, which is why five are fed below.
  genparm[GENPARM_MAX_SPURS] = 3;
  spur_navg = 1;
  spur_search_lo = 2;
  spur_search_hi = 10;
  wg_par.avg1num = 1;
  for (int t = 0; t < 5; t++) correct_next([](int32_t, int32_t) { return Pair{2, 0}; });
  // Slot 4 is the fifth transform, and 2 + 0j has a power of 4.
  EXPECT_FLOAT_EQ(fft1_stored_power[4 * fft1_size + 3], 4) << "one power row per slot";
  // The detection takes the even sum of 3n + 2 transforms as its floor.
  const double b = 1 / std::sqrt(3.0);
  // The summed floor is 5 x 4 = 20, and the factor 10^(2.2 / sqrt(3)) is about 18.6, so the
  // threshold comes to about 373.
  EXPECT_NEAR(spur_threshold, 5 * 4 * std::pow(10.0, 2.2 * b), 1e-3) << "an average spans 3n + 2 transforms";
  // The count starts again once the fifth transform has completed the average.
  EXPECT_EQ(spur_avg_count, 0);
}

class Waterfall : public Fft1Correction {
 protected:
  void SetUp() override {
    build(256);
    wg_first_point = 0;
    wg_last_point = 255;
    // The leftmost pixel shows bin 10, which gives the offsets of 10 and 11 in the expected
    // values.
    wg_par.first_xpoint = 10;
    wg_par.avg1num = 1;
    // A single power row is enough to finish a waterfall row.
    wg_par.waterfall_avgnum = 1;
    for (int32_t k = 0; k < fft1_size; k++) wg_wf_weight[k] = 1;
  }
  // One pending power row of zeros; the accumulator holds acc(k).
  template <typename F>
  void make_row(F acc) {
    for (int32_t k = 0; k < fft1_size; k++) wg_waterfall_acc[k] = acc(k);
    // The write position is one row ahead of the read position, so exactly one row is pending. It
    // is all zeros after build(), and adding it leaves acc(k) as set.
    fft1_power_wr = fft1_size;
    wg_waterfall_rd = 0;
    // Puts the row at the start of the ring, where pixel() reads it.
    wg_waterfall_line = 0;
    accumulate_wg_waterfall();
  }
  int16_t pixel(int32_t j) { return wg_waterfall[j]; }
  // Cut towards zero, not rounded: a power of 11 gives 1041.39 and so 1041.
  static int16_t value_of(float p) { return static_cast<int16_t>(1000 * std::log10(p)); }
};

TEST_F(Waterfall, RowsComeAfterTheirTransformCount) {
  wg_par.avg1num = 4;
  // Ten is no multiple of the four transforms in a power row. After two rows only 8 are in, so the
  // waterfall row has to wait for the twelfth.
  wg_par.waterfall_avgnum = 10;
  chain.set_waterfall_pixels(100);
  wg_par.xpoints_per_pixel = 1;
  const int32_t start = wg_waterfall_line;
  for (int t = 1; t <= 12; t++) {
    correct_next([](int32_t, int32_t) { return Pair{1, 0}; });
    accumulate_wg_waterfall();
    if (t < 12) {
      EXPECT_EQ(wg_waterfall_line, start) << "transform " << t;
    }
  }
  EXPECT_NE(wg_waterfall_line, start) << "three rows of four transforms make the row";
  EXPECT_EQ(wg_waterfall_count, 0);
  EXPECT_FLOAT_EQ(wg_waterfall_acc[20], 1e-5f) << "the accumulator starts again";
}

TEST_F(Waterfall, OnePointPerPixel) {
  chain.set_waterfall_pixels(50);
  wg_par.xpoints_per_pixel = 1;
  make_row([](int32_t k) { return static_cast<float>(k + 1); });
  for (int32_t j = 0; j < 50; j++) EXPECT_EQ(pixel(j), value_of(static_cast<float>(j + 11))) << j;
  // From position 0 the next row wraps to the end of the ring: 4 x 50 - 50 = 150.
  EXPECT_EQ(wg_waterfall_line, wg_waterfall_ring - wg_pixels) << "rows move backwards";
}

TEST_F(Waterfall, SeveralPointsPerPixelShowTheirPeak) {
  chain.set_waterfall_pixels(20);
  wg_par.xpoints_per_pixel = 3;
  wg_par.pixels_per_xpoint = 0;
  // Pixel j covers bins 10 + 3j to 12 + 3j, and the first of them is the loud one. A mean would
  // come out near 334 in power, while the peak of 1000 gives 3000.
  make_row([](int32_t k) { return k % 3 == 1 ? 1000.0f : 1.0f; });
  for (int32_t j = 0; j < 20; j++) EXPECT_EQ(pixel(j), 3000) << j;
}

TEST_F(Waterfall, InterpolatedPixelsEndOnThePointValues) {
  // 800 steps of a quarter point plus the end pixel: the row runs from bin 10 to bin 210.
  chain.set_waterfall_pixels(801);
  wg_par.xpoints_per_pixel = 0;
  wg_par.pixels_per_xpoint = 4;
  wg_waterfall[801] = 12345;  // the next row's first value
  make_row([](int32_t k) { return static_cast<float>(k * k + 1); });
  for (int32_t p = 0; p <= 800; p += 4) EXPECT_EQ(pixel(p), value_of(static_cast<float>((10 + p / 4) * (10 + p / 4) + 1))) << p;
  // Pixel 6 lies halfway between bins 11 and 12, with powers 122 and 145. The interpolation runs
  // on the logarithmic values, 2086.4 and 2161.4, and gives 2123; the mean power would give 2125.
  float a = 1000 * std::log10(122.0f);
  float b = 1000 * std::log10(145.0f);
  EXPECT_EQ(pixel(6), static_cast<int16_t>(a + 2 * (b - a) / 4));
  EXPECT_EQ(wg_waterfall[801], 12345) << "nothing beyond the row's last pixel";
}

TEST_F(Waterfall, ZeroPowerGivesTheLowestValueInEveryMapping) {
  struct Mapping {
    int32_t per_pixel, per_point;
  };
  // A zero in one field selects the mapping of the other: one point per pixel, three points per
  // pixel, four pixels per point.
  for (Mapping m : {Mapping{1, 0}, Mapping{3, 0}, Mapping{0, 4}}) {
    chain.set_waterfall_pixels(40);
    wg_par.xpoints_per_pixel = m.per_pixel;
    wg_par.pixels_per_xpoint = m.per_point;
    make_row([](int32_t) { return 0.0f; });
    // The logarithm of zero has no finite value, so the row holds the floor of -32767, one above
    // the fill value of the ring.
    for (int32_t j = 0; j < 40; j++) EXPECT_EQ(pixel(j), -32767) << m.per_pixel << "/" << m.per_point << " " << j;
  }
}

}  // namespace
