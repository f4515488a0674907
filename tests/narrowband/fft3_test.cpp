// fft3: where a tone lands, the running average of the listening channel,
// the waterfall rows and the squelch detector.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class Fft3 : public ::testing::Test {
 protected:
  void build(const StageShape& shape = StageShape{}) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
  }
  void TearDown() override { stages.release(); }

  // Transforms of a timf3 tone of `bins` fft3 bins (plus noise when asked).
  void transform_tone(double bins, double amplitude, int32_t count, double noise = 0) {
    auto signal = [=](int64_t n, cfloat* v) {
      const double phase = -2 * M_PI * bins * static_cast<double>(n) / fft3_size;
      v[0] = amplitude * cfloat(std::cos(phase), std::sin(phase)) +
             cfloat(noise * gauss_noise(1), noise * gauss_noise(1));
      v[1] = 0.5 * v[0];
    };
    stages.put_timf3(signal, fft3_size + (count - 1) * fft3_new_points);
    for (int32_t i = 0; i < count; i++) compute_fft3();
  }

  NarrowbandStages stages;
};

TEST_F(Fft3, ToneLandsAtItsBinWithZeroAtTheCentre) {
  build();
  transform_tone(17, 1000, 1);
  const float* slot = fft3_buf;
  int32_t peak = 0;
  for (int32_t k = 0; k < fft3_size; k++)
    if (std::norm(cfloat(slot[2 * k], slot[2 * k + 1])) > std::norm(cfloat(slot[2 * peak], slot[2 * peak + 1]))) peak = k;
  EXPECT_EQ(peak, fft3_size / 2 + 17);
  EXPECT_EQ(fft3_wr, fft3_block & fft3_mask);
  EXPECT_EQ(timf3_fft3_rd, fft3_new_points * floats_per_bin);
}

// A channel not in use gets no transform and, for channel 0, leaves timf3
// where it was for the narrowband thread to re-place.
TEST_F(Fft3, ChannelZeroNotInUse) {
  build();
  stages.put_timf3(NarrowbandStages::timf3_tone(30, 1000), fft3_size);
  mix1_channel_freq[0] = -1;
  compute_fft3();
  EXPECT_EQ(timf3_fft3_rd, 0);
  EXPECT_EQ(fft3_avg_count, 0);
  EXPECT_EQ(fft3_wr, fft3_block & fft3_mask);
}

// With "fft3 avgnum" 1 the average is the newest spectrum; with more it
// holds their sum, and the recomputed slices keep it equal to the history.
TEST_F(Fft3, RunningAverage) {
  build();
  bg_par.fft3_avgnum = 1;
  make_fft3_buffers();
  stages.start_positions();
  transform_tone(10, 1000, 3);
  const int32_t shown = bg_points_shown;
  for (int32_t j = 0; j < shown; j++) EXPECT_NEAR(fft3_power_avg[j], std::max(0.0001f, fft3_power_history[j]), 1e-3f * (1 + fft3_power_history[j]));
  EXPECT_EQ(fft3_avg_count, 1);

  bg_par.fft3_avgnum = 4;
  make_fft3_buffers();
  stages.start_positions();
  transform_tone(10, 1000, 9, 30);
  EXPECT_EQ(fft3_avg_count, 4);
  for (int32_t j = 0; j < shown; j++) {
    double sum = 0;
    for (int32_t r = 0; r < 4; r++) sum += fft3_power_history[r * shown + j];
    EXPECT_NEAR(fft3_power_avg[j], sum, 1e-3 * sum + 2e-4) << j;
  }
}

struct SquelchCase {
  const char* name;
  double tone;     // amplitude of the tone in noise of amplitude 10
  float flat;      // filter flat part in Hz
  int32_t level;   // "Squelch level"
  bool opens;
};

class Squelch : public Fft3, public ::testing::WithParamInterface<SquelchCase> {};

TEST_P(Squelch, Table) {
  const SquelchCase& c = GetParam();
  StageShape shape;
  shape.flat = c.flat;
  shape.curved = 0;
  build(shape);
  bg_par.squelch_level = c.level;
  bg_par.squelch_point = 0;
  bg_par.fft3_avgnum = 8;
  make_fft3_buffers();
  stages.start_positions();
  squelch_open_time = -1;
  recent_time = 100;
  transform_tone(0, c.tone, 40, 10);
  EXPECT_EQ(squelch_open_time == 100, c.opens) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Squelch,
    ::testing::Values(SquelchCase{"noise only", 0, 250, 10, false}, SquelchCase{"strong tone", 1000, 250, 10, true},
                      SquelchCase{"tone below a high level", 1000, 250, 80, false},
                      SquelchCase{"filter narrower than six points", 1000, 20, 10, false},
                      SquelchCase{"filter wider than half the graph", 1000, 1200, 10, false}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) if (ch == ' ') ch = '_';
      return n;
    });

// A flat spectrum is its own noise floor and never opens the squelch.
TEST_F(Fft3, FlatSpectrumKeepsTheSquelchShut) {
  build();
  bg_par.squelch_level = 0;
  fft3_avg_count = 50;
  squelch_open_time = -1;
  for (int32_t point : {0, 100, 200}) {
    bg_par.squelch_point = point;
    std::fill(fft3_power_avg, fft3_power_avg + bg_points_shown, 3.0f);
    detect_squelch();
  }
  EXPECT_EQ(squelch_open_time, -1);
  // A zero floor gives no verdict at all.
  std::fill(fft3_power_avg, fft3_power_avg + bg_points_shown, 0.0f);
  fft3_power_avg[bg_points_shown / 2] = 5;
  detect_squelch();
  EXPECT_EQ(squelch_open_time, -1);
}

// The squelch and the spectrum request run every (avgnum + 8) / 16 + 1
// transforms; with avgnum 1 every transform.
TEST_F(Fft3, SpectrumRequestEveryTransformWithAvgnumOne) {
  build();
  bg_par.fft3_avgnum = 1;
  make_fft3_buffers();
  stages.start_positions();
  // The test's own clock starts at 10 s; a request an earlier run stamped
  // later would hold the first ones off.
  bg_spectrum_request_time = 0;
  int32_t requests = 0;
  for (int32_t i = 0; i < 5; i++) {
    recent_time = 10.0 + i;
    const int32_t before = screen_request[SCREQ_BG_SPECTRUM];
    transform_tone(3, 100, 1);
    requests += screen_request[SCREQ_BG_SPECTRUM] - before;
  }
  EXPECT_EQ(requests, 5);
}

// With 2 pixels per point the waterfall row alternates measured values and
// midpoints between them.
TEST_F(Fft3, WaterfallRowRamps) {
  build();
  bg_par.pixels_per_point = 2;
  bg_waterfall_scale = 1;
  bg_waterfall_line = 0;
  for (int32_t j = 0; j < bg_points_shown; j++) bg_waterfall_acc[j] = j % 3 == 0 ? 1.0f : (j % 3 == 1 ? 10.0f : 100.0f);
  make_bg_waterfall_row();
  const int16_t* row = bg_waterfall;
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 50);
  EXPECT_EQ(row[2], 100);
  EXPECT_EQ(row[3], 150);
  EXPECT_EQ(row[4], 200);
  EXPECT_EQ(row[5], 100);
  EXPECT_EQ(row[6], 0);
  EXPECT_EQ(bg_waterfall_line, bg_waterfall_size - bg_graph_width);
  EXPECT_EQ(bg_waterfall_count, 0);
  for (int32_t j = 0; j < bg_points_shown; j++) EXPECT_EQ(bg_waterfall_acc[j], 0);
  // A zero power never becomes -inf.
  make_bg_waterfall_row();
  EXPECT_EQ(bg_waterfall[bg_waterfall_size - bg_graph_width], -3000);
}

}  // namespace
