// Baseband levels: the carrier and coherent values, the coherent graph's
// picture (never outside its square), the block levels and the S-meter
// readings.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class Levels : public ::testing::Test {
 protected:
  void build(StageShape shape = StageShape{}) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    baseb_write_index = 0;
  }
  void TearDown() override {
    stages.release();
    smeter_mean = smeter_peak = nullptr;
    smeter_ring_size = 0;
  }

  // Writes `count` points of x and carrier at the write index and measures
  // them; the write index moves on.
  bool measure(int32_t count, cfloat x, cfloat carrier) {
    const int32_t w = baseb_write_index;
    for (int32_t i = 0; i < count; i++) {
      const int32_t j = (w + i) & baseb_mask;
      baseb_raw[2 * j] = static_cast<float>(x.real());
      baseb_raw[2 * j + 1] = static_cast<float>(x.imag());
      baseb_carrier[2 * j] = static_cast<float>(carrier.real());
      baseb_carrier[2 * j + 1] = static_cast<float>(carrier.imag());
    }
    const bool done = measure_baseband_levels(w, count);
    baseb_write_index = (w + count) & baseb_mask;
    return done;
  }

  NarrowbandStages stages;
};

TEST_F(Levels, CarrierAndCoherentValues) {
  build();
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  ASSERT_TRUE(measure(n, cfloat(3, 4), cfloat(0, 2)));
  EXPECT_FLOAT_EQ(baseb_power[5], 25);
  EXPECT_FLOAT_EQ(baseb_carrier_level[5], 2);
  EXPECT_FLOAT_EQ(baseb_carrier[10], 0);
  EXPECT_FLOAT_EQ(baseb_carrier[11], 1);
  // x turned back by the carrier's phase.
  EXPECT_FLOAT_EQ(baseb_coherent[10], 4);
  EXPECT_FLOAT_EQ(baseb_coherent[11], -3);
  EXPECT_FLOAT_EQ(baseb_block_peak[0], 25);
  EXPECT_FLOAT_EQ(baseb_block_power[0], 25.0f * n / (baseb_fft_size / 2));
  EXPECT_EQ(baseb_block_index, 1);
  // A carrier of zero: the level's floor and no coherent value.
  ASSERT_TRUE(measure(n, cfloat(3, 4), cfloat(0, 0)));
  EXPECT_FLOAT_EQ(baseb_carrier_level[n + 1], 1e-13f);
  EXPECT_EQ(baseb_coherent[2 * (n + 1)], 0);
  EXPECT_EQ(baseb_coherent[2 * (n + 1) + 1], 0);
}

// A point far outside lands on the picture's edge circle; the cell indexes
// stay inside the square however the rounding falls.
TEST_F(Levels, PicturePointsStayInside) {
  build();
  const int32_t side = cg_picture_side;
  ASSERT_GT(side, 4);
  std::fill(cg_picture, cg_picture + side * side, 0.0f);
  bg_output_scale = 1e6f;
  for (cfloat x : {cfloat(1, 0), cfloat(-1, 0), cfloat(0, 1), cfloat(0, -1), cfloat(1, 1), cfloat(-1, -1)})
    measure(10, x, cfloat(1, 0));
  double total = 0;
  for (int32_t i = 0; i < side * side; i++) total += cg_picture[i];
  EXPECT_EQ(total, 60);
  EXPECT_EQ(cg_picture[side - 1 + (side / 2) * side], 10) << "the far right of the middle row";
  EXPECT_EQ(cg_picture[side / 2 + (side - 1) * side], 10) << "the top of the middle column";
  EXPECT_EQ(cg_picture[0 + (side / 2) * side], 10);
}

// "AGC flag" 0 without Morse decoding keeps no peak.
TEST_F(Levels, NoPeakWithoutAgc) {
  StageShape shape;
  shape.agc = 0;
  build(shape);
  EXPECT_EQ(baseb_peak_power, nullptr);
  EXPECT_TRUE(measure(20, cfloat(1, 1), cfloat(1, 0)));
}

// The picture is asked for once every cg_picture_interval + 1 calls.
TEST_F(Levels, PictureRequests) {
  build();
  cg_picture_interval = 2;
  cg_picture_count = 0;
  const int32_t before = screen_request[SCREQ_CG_PICTURE];
  for (int32_t i = 0; i < 9; i++) measure(4, cfloat(1, 0), cfloat(1, 0));
  EXPECT_EQ(screen_request[SCREQ_CG_PICTURE] - before, 3);
}

class SMeter : public Levels {
 protected:
  void SetUp() override {
    mean_.assign(2 * 64, 0);
    peak_.assign(2 * 64, 0);
    smeter_mean = mean_.data();
    smeter_peak = peak_.data();
    smeter_ring_size = 64;
    smeter_write_index = 0;
    smeter_count = 0;
    smeter_baseb_rd = 0;
  }
  std::vector<float> mean_, peak_;
};

// More points per reading than one call brings: nothing until enough have
// come; with one RF channel one value per reading.
TEST_F(SMeter, ReadingsWhenEnoughPoints) {
  build();
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  mg_par.avgnum = 3 * n / 2;
  mg_par.scale_type = 1;
  baseb_power_scale = 1;
  smeter_baseb_rd = 0;
  measure(n, cfloat(10, 0), cfloat(1, 0));
  EXPECT_EQ(smeter_count, 0);
  measure(n, cfloat(10, 0), cfloat(1, 0));
  EXPECT_EQ(smeter_count, 1);
  EXPECT_EQ(smeter_write_index, 1);
  EXPECT_EQ(smeter_baseb_rd, mg_par.avgnum);
  EXPECT_NEAR(smeter_peak[0], 2, 1e-5);
  EXPECT_NEAR(smeter_mean[0], 2, 1e-5);
  EXPECT_EQ(smeter_mean[1], 0) << "one value per reading";
  // Not while the output is not running.
  narrowband_state = NB_NEW_SETUP;
  measure(2 * n, cfloat(10, 0), cfloat(1, 0));
  EXPECT_EQ(smeter_count, 1);
  narrowband_state = NB_RUNNING;
}

TEST_F(SMeter, TwoChannelsGiveTwoValues) {
  StageShape shape;
  shape.rf = 2;
  build(shape);
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  mg_par.avgnum = n;
  mg_par.scale_type = 0;
  baseb_power_scale = 1;
  for (int32_t j = 0; j < baseb_size; j++) {
    baseb_raw2[2 * j] = 100;
    baseb_raw2[2 * j + 1] = 0;
  }
  measure(n, cfloat(10, 0), cfloat(1, 0));
  ASSERT_EQ(smeter_count, 1);
  EXPECT_NEAR(smeter_mean[0], 2, 1e-5);
  EXPECT_NEAR(smeter_mean[1], 4, 1e-5);
}

}  // namespace
