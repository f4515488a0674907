// fft3 and the baseband back transform on tones written into timf3: pure
// tones stay pure across the joins of every window form, the FIR form gives
// what the transform form gives, the passband follows the design, and the
// carrier, wide-band and two-channel paths take their inputs as they
// should.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class Baseband : public ::testing::Test {
 protected:
  void SetUp() override { mix1_channel_freq[0] = 1000; }
  void TearDown() override { stages.release(); }

  void build(const StageShape& shape) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    ASSERT_NE(baseb_memory, nullptr);
  }

  // The filtered baseband of a timf3 tone, after the first few calls.
  std::vector<cfloat> raw_of_tone(double hz, int32_t points = 60000, float* const* ring = &baseb_raw) {
    stages.put_timf3(NarrowbandStages::timf3_tone(hz, 1000), points);
    std::vector<cfloat> out;
    int32_t call = 0;
    stages.run_baseband([&](int32_t first, int32_t count) {
      if (call++ >= 4) NarrowbandStages::append_points(out, *ring, first, count);
    });
    return out;
  }

  static double mean_amplitude(const std::vector<cfloat>& y) {
    double sum = 0;
    for (const auto& v : y) sum += std::abs(v);
    return y.empty() ? 0 : sum / static_cast<double>(y.size());
  }

  NarrowbandStages stages;
};

class BasebandWindows : public Baseband, public ::testing::WithParamInterface<int32_t> {};

TEST_P(BasebandWindows, ToneStaysPureAcrossJoins) {
  StageShape shape;
  shape.third_window = GetParam();
  // A passband wide enough to take the whole spread of the tone's window
  // (the erfc window spreads far): what is left is the joins.
  shape.flat = 600;
  build(shape);
  const int32_t bt = baseb_fft_size;
  const int32_t J = static_cast<int32_t>(baseb_fft.overlap_points);
  if (GetParam() == 0) EXPECT_EQ(J, 0);
  if (GetParam() == 2) EXPECT_EQ(J, bt / 2);
  // Without a window only a tone whole in the fft3 block is periodic in it.
  const double hz = GetParam() == 0 ? 17 * fft3_bin_hz : 101.3;
  const auto y = raw_of_tone(hz);
  ASSERT_GT(y.size(), 2000u);
  EXPECT_LT(best_tone_residual_db(y, hz / baseband_sampling_speed), -60) << "window " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Powers, BasebandWindows, ::testing::Values(0, 1, 2, 3, 4, 8, 9),
                         [](const auto& info) { return "power" + std::to_string(info.param); });

TEST_F(Baseband, FirAndTransformFormsAgree) {
  for (int32_t power : {2, 3}) {
    for (double hz : {0.0, 60.7, -143.2}) {
      StageShape shape;
      shape.third_window = power;
      build(shape);
      const auto fft_form = raw_of_tone(hz, 16000);
      stages.release();
      shape.fir = 2;
      build(shape);
      const auto fir_form = raw_of_tone(hz, 16000);
      stages.release();
      const double cycles = hz / baseband_sampling_speed;
      EXPECT_LT(best_tone_residual_db(fir_form, cycles), -50) << power << " " << hz;
      EXPECT_NEAR(20 * std::log10(mean_amplitude(fir_form) / mean_amplitude(fft_form)), 0, 0.3)
          << "window " << power << " tone " << hz;
    }
  }
}

// The gain over the passband follows the designed response: flat, the
// parabolic edges, nothing beyond the edge and the window's spread.
TEST_F(Baseband, PassbandFollowsTheDesign) {
  StageShape shape;
  shape.flat = 200;
  shape.curved = 200;
  build(shape);
  const int32_t centre = fft3_size / 2;
  const double reference = mean_amplitude(raw_of_tone(0, 16000));
  ASSERT_GT(reference, 0);
  for (int32_t k = 0; k < filter_half_points + fft3_window_spread + 8; k += 3) {
    stages.release();
    build(shape);
    const double design = baseb_filter[centre + k] / baseb_filter[centre];
    const double gain = mean_amplitude(raw_of_tone(k * fft3_bin_hz, 16000)) / reference;
    if (design > 0.3) EXPECT_NEAR(20 * std::log10(gain / design), 0, 1.0) << "point " << k;
    if (k > filter_half_points + fft3_window_spread) EXPECT_LT(gain, 1e-3) << "point " << k;
  }
}

// With two RF channels and the plain polarization the FIR form keeps the
// two channels apart.
TEST_F(Baseband, TwoChannelsFirKeepsChannelsApart) {
  StageShape shape;
  shape.rf = 2;
  shape.fir = 2;
  build(shape);
  stages.put_timf3(NarrowbandStages::timf3_tone(80, 1000, cfloat(0.25, 0.5)), 40000);
  std::vector<cfloat> x, y;
  int32_t call = 0;
  stages.run_baseband([&](int32_t first, int32_t count) {
    if (call++ < 4) return;
    NarrowbandStages::append_points(x, baseb_raw, first, count);
    NarrowbandStages::append_points(y, baseb_raw2, first, count);
  });
  ASSERT_FALSE(x.empty());
  for (size_t i = 0; i < x.size(); i += 41) EXPECT_NEAR(std::abs(y[i] / x[i] - cfloat(0.25, 0.5)), 0, 1e-3);
}

// The carrier comes from the first RF channel's bins, whatever the
// polarization; in the transform form the main filter follows it.
TEST_F(Baseband, CarrierFromTheFirstChannel) {
  StageShape shape;
  shape.rf = 2;
  build(shape);
  pg_current.c1 = 0.6f;
  pg_current.c2 = 0.8f;
  pg_current.c3 = 0;
  auto second_only = [](int64_t n, cfloat* v) {
    const double phase = -2 * M_PI * 30.0 * static_cast<double>(n) / timf3_sampling_speed;
    v[0] = 0;
    v[1] = 1000.0 * cfloat(std::cos(phase), std::sin(phase));
  };
  stages.put_timf3(second_only, 40000);
  double carrier = 0, raw = 0;
  stages.run_baseband([&](int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
      const int32_t j = (first + i) & baseb_mask;
      carrier += baseb_carrier_level[j] > 1e-12f ? baseb_carrier_level[j] : 0;
      raw += baseb_power[j];
    }
  });
  EXPECT_EQ(carrier, 0);
  EXPECT_GT(raw, 0);
}

TEST_F(Baseband, StereoPilotLeavesTheCarrierAlone) {
  StageShape shape;
  build(shape);
  fm_pilot_points = 10;
  for (int32_t j = 0; j < baseb_size; j++) baseb_carrier[2 * j] = baseb_carrier[2 * j + 1] = 7;
  stages.put_timf3(NarrowbandStages::timf3_tone(50, 1000), 20000);
  stages.run_baseband([](int32_t, int32_t) {});
  for (int32_t j = 0; j < baseb_size; j += 13) ASSERT_EQ(baseb_carrier[2 * j], 7) << j;
  fm_pilot_points = 0;
}

// Morse decoding with the FIR form still makes the wide band from the fft3
// bins.
TEST_F(Baseband, WideBandWithFirForm) {
  StageShape shape;
  shape.fir = 2;
  shape.morse = 1;
  shape.agc = 0;
  build(shape);
  ASSERT_NE(baseb_wide, nullptr);
  const auto wide = raw_of_tone(40, 40000, &baseb_wide);
  EXPECT_GT(mean_amplitude(wide), 0);
  EXPECT_LT(best_tone_residual_db(wide, 40 / baseband_sampling_speed), -50);
}

// The positions after a call: the output points, the AGC window, the FIR
// read position and the fft3 ring.
TEST_F(Baseband, PositionsMoveByOneTransform) {
  StageShape shape;
  build(shape);
  stages.put_timf3(NarrowbandStages::timf3_tone(50, 1000), fft3_size);
  compute_fft3();
  baseb_points_made = 0;
  compute_baseband();
  const int32_t n_new = static_cast<int32_t>(baseb_fft.new_points);
  EXPECT_EQ(baseb_write_index, n_new);
  EXPECT_EQ(baseb_points_made, baseb_fft_size / 2);
  EXPECT_EQ(agc_rd, (n_new - static_cast<int32_t>(20 * baseb_bw_points) + baseb_size) & baseb_mask);
  EXPECT_EQ(timf3_fir_rd, fft3_new_points * floats_per_bin);
  EXPECT_EQ(fft3_baseb_rd, fft3_block);
  EXPECT_EQ(timf3_fft3_rd, fft3_new_points * floats_per_bin);
  EXPECT_EQ(n_new * (fft3_size / baseb_fft_size), fft3_new_points);
}

}  // namespace
