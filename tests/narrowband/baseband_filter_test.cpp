// fft3 sizing and the baseband filter design: sizes and their limits, the
// response with its flat part, edges, notches and shift, the decimation,
// the FIR forms and the general lowpass.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class BasebandFilter : public ::testing::Test {
 protected:
  void build(const StageShape& shape = StageShape{}) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
  }
  void TearDown() override { stages.release(); }

  // The response of FIR taps at an offset of `points` fft3 points, relative
  // to the timf3 rate's fft3 grid.
  static double fir_response(const float* taps, int32_t count, double points) {
    cfloat sum = 0;
    const int32_t centre = count / 2;
    for (int32_t i = 0; i < count; i++)
      sum += static_cast<double>(taps[i]) * std::polar(1.0, 2 * M_PI * points * (i - centre) / fft3_size);
    return std::abs(sum);
  }

  NarrowbandStages stages;
};

// "bandwidth" T/256 with at most 512 points shown gives 512 points, and
// after the sizing the bandwidth reads 1.9 bins.
TEST_F(BasebandFilter, SizeFromTheBandwidth) {
  build();
  EXPECT_EQ(fft3_size, 512);
  EXPECT_EQ(fft3_n, 9);
  EXPECT_FLOAT_EQ(fft3_bin_hz, timf3_sampling_speed / 512);
  EXPECT_FLOAT_EQ(bg_par.bandwidth, 1.9f * fft3_bin_hz);
  EXPECT_EQ(bg_points_shown, 402);
  EXPECT_EQ(bg_first_point, (512 - 402) / 2);
  EXPECT_EQ(fft3_block, 16 * 512);
  EXPECT_EQ(fft3_ring_floats & (fft3_ring_floats - 1), 0);
  EXPECT_GE(fft3_ring_floats / fft3_block, std::max(4, bg_par.fft3_avgnum + 2));
  // A graph wider than the transform doubles it.
  stages.release();
  StageShape wide;
  wide.graph_width = 700;
  build(wide);
  EXPECT_EQ(fft3_size, 1024);
}

TEST_F(BasebandFilter, ResponseAsDesigned) {
  StageShape shape;
  shape.flat = 100;
  shape.curved = 60;
  build(shape);
  const int32_t n = fft3_size;
  const int32_t c = n / 2;
  const int32_t v = flat_points;
  const int32_t w = curved_points;
  EXPECT_EQ(v, static_cast<int32_t>(100 / fft3_bin_hz));
  EXPECT_EQ(w, static_cast<int32_t>(6 / fft3_bin_hz));
  ASSERT_GE(w, 1);
  for (int32_t k = 0; k < v; k++) {
    EXPECT_NEAR(baseb_filter[c + k] / std::sqrt(fft3_display_weight[c + k]), 1, 1e-6) << k;
    EXPECT_NEAR(baseb_filter[c - k] / std::sqrt(fft3_display_weight[c - k]), 1, 1e-6) << k;
  }
  for (int32_t k = 1; k < 2 * w; k++) {
    const double expected = 1 - std::pow(k / (2.0 * w), 2);
    EXPECT_NEAR(baseb_filter[c + v - 1 + k] / std::sqrt(fft3_display_weight[c + v - 1 + k]), expected, 1e-5) << k;
  }
  EXPECT_EQ(filter_half_points, v - 1 + 2 * w);
  for (int32_t k = filter_half_points; k < c; k++) EXPECT_EQ(baseb_filter[c + k], 0) << k;
  EXPECT_EQ(baseb_filter[0], 0);
  // The coherent filter is the main one narrowed by "coh factor".
  EXPECT_FLOAT_EQ(baseb_coh_filter[c], 1);
  EXPECT_EQ(baseb_coh_filter[c + 1 + filter_half_points / bg_par.coh_factor], 0);
  EXPECT_GT(baseb_filter_width_6db, 2 * v - 2);
  EXPECT_LE(baseb_filter_width_6db, 2 * filter_half_points + 2 * fft3_window_reach + 2);
  EXPECT_FLOAT_EQ(baseb_filter_hz, baseb_filter_width_6db * fft3_bin_hz);
  EXPECT_GE(baseb_filter_width_60db, baseb_filter_width_6db);
}

// The FIR forms have the response of the filters they come from.
TEST_F(BasebandFilter, FirFormsFollowTheResponse) {
  StageShape shape;
  shape.flat = 150;
  shape.curved = 100;
  build(shape);
  const int32_t c = fft3_size / 2;
  const double gain = fir_response(baseb_fir, baseb_fir_taps, 0);
  ASSERT_GT(gain, 0);
  for (int32_t k = 0; k < filter_half_points + 10; k += 2) {
    const double design = baseb_filter[c + k] / baseb_filter[c];
    const double fir = fir_response(baseb_fir, baseb_fir_taps, k) / gain;
    if (design > 0.2) EXPECT_NEAR(20 * std::log10(fir / design), 0, 1.0) << k;
  }
  EXPECT_LT(fir_response(baseb_fir, baseb_fir_taps, filter_half_points + 30) / gain, 1e-3);
  EXPECT_EQ(baseb_fir_taps % 2, 0);
  EXPECT_LE(baseb_fir_taps, fft3_size);
  EXPECT_GT(baseb_coh_fir_taps, baseb_fir_taps) << "the narrower filter has the longer response";
}

// Widening the filter (key Up, redesigned between two blocks as the
// narrowband thread does) while a steady carrier plays: the output goes on
// without a run of silence and without a step beyond the tone's own
// sample-to-sample change, in both filter forms.
TEST_F(BasebandFilter, WideningKeepsTheOutputGoing) {
  for (int32_t form : {1, 2}) {
    StageShape shape;
    shape.mode = MODE_SSB;
    shape.flat = 600;
    shape.curved = 0;
    shape.fir = form;
    build(shape);
    ASSERT_EQ(output_lowpass_on, 1);
    const int32_t back_transform = baseb_fft_size;
    NarrowbandStages::start_output();
    const auto carrier = NarrowbandStages::timf3_tone(150, 1000);
    std::vector<int32_t> s;
    size_t settled = 0;
    int32_t presses = 0;
    for (int32_t round = 0; round < 120; round++) {
      stages.put_timf3(carrier, 128);
      stages.run_chain();
      NarrowbandStages::play(s);
      if (round == 40) settled = s.size();
      if (round >= 50 && round % 15 == 0) {
        bg_par.filter_flat = (flat_points * 1.2f + 2) * fft3_bin_hz;
        make_baseband_filter();
        presses++;
      }
    }
    ASSERT_EQ(tmverr_code, 0);
    // The rate stays: a new back-transform size would be a new set-up.
    ASSERT_EQ(baseb_fft_size, back_transform) << form;
    ASSERT_GT(flat_points, 150) << form;
    ASSERT_GT(s.size(), settled + 40000) << form;
    // The tone's own largest change between two samples, before the first
    // press.
    int32_t change = 0, peak = 0;
    const size_t first_press = settled + (s.size() - settled) / 7;
    for (size_t i = settled; i < first_press; i++) {
      change = std::max(change, std::abs(s[i] - s[i - 1]));
      peak = std::max(peak, std::abs(s[i]));
    }
    ASSERT_GT(peak, 1000) << form;
    int32_t zeros = 0, longest = 0, worst = 0;
    for (size_t i = settled; i < s.size(); i++) {
      zeros = std::abs(s[i]) <= 1 ? zeros + 1 : 0;
      longest = std::max(longest, zeros);
      worst = std::max(worst, std::abs(s[i] - s[i - 1]));
    }
    EXPECT_LE(longest, 2) << "form " << form << ": silence at a press";
    EXPECT_LE(worst, change * 11 / 10 + 2) << "form " << form << ": a step at a press";
    EXPECT_EQ(presses, 4);
    stages.release();
  }
}

TEST_F(BasebandFilter, FlatPartWiderThanTheWidestIsCut) {
  StageShape shape;
  shape.flat = 1e5;
  shape.curved = 300;
  build(shape);
  const int32_t widest = static_cast<int32_t>(0.425 * fft3_size - 2);
  EXPECT_LE(flat_points + curved_points, widest);
  EXPECT_GE(flat_points, 1);
  EXPECT_EQ(curved_points, 0) << "the edges go before the flat part";
  EXPECT_FLOAT_EQ(bg_par.filter_flat, flat_points * fft3_bin_hz);
  stages.release();
  shape.flat = 1000;
  shape.curved = 2500;
  build(shape);
  EXPECT_LE(flat_points + curved_points, widest);
  EXPECT_GE(flat_points, 1);
}

TEST_F(BasebandFilter, MeterGraphKeepsEightFlatPoints) {
  StageShape shape;
  shape.flat = 10;
  stages.build(shape);
  mix1_channel_freq[0] = 1000;
  mg_par.scale_type = 3;
  cg_par.meter_graph_on = 1;
  stages.build_baseband();
  EXPECT_EQ(flat_points, 8);
}

// A filter so wide that the decimation falls below 3 keeps the timf3 rate;
// Morse decoding halves the decimation.
TEST_F(BasebandFilter, Decimation) {
  StageShape wide;
  wide.flat = 1200;
  wide.third_window = 3;
  build(wide);
  EXPECT_EQ(baseband_sampling_speed, timf3_sampling_speed);
  EXPECT_EQ(baseb_fft_size, fft3_size);
  stages.release();

  StageShape narrow;
  narrow.flat = 40;
  narrow.curved = 20;
  narrow.agc = 0;
  build(narrow);
  const int32_t without = fft3_size / baseb_fft_size;
  stages.release();
  narrow.morse = 1;
  build(narrow);
  EXPECT_EQ(fft3_size / baseb_fft_size, without / 2);
  EXPECT_FLOAT_EQ(baseband_sampling_speed, 2 * timf3_sampling_speed / (2 * without / 2));
}

TEST_F(BasebandFilter, NotchesAndShift) {
  StageShape shape;
  shape.flat = 200;
  build(shape);
  const int32_t c = fft3_size / 2;
  bg_notch_count = 1;
  bg_notch_pos[1] = 500;
  bg_notch_width[1] = 50;
  make_baseband_filter();
  const int32_t g = c - filter_half_points * 500 / 1000;
  EXPECT_EQ(baseb_filter[g], 0);
  EXPECT_GT(baseb_filter[c + filter_half_points / 2], 0);
  // Not with the FIR form.
  bg_par.filter_fir_fft = 2;
  make_baseband_filter();
  EXPECT_GT(baseb_filter[g], 0);
  bg_notch_count = 0;

  // The shift works only in AM.
  bg_par.filter_fir_fft = 1;
  bg_par.filter_shift = 300;
  make_baseband_filter();
  EXPECT_GT(baseb_filter[c + filter_half_points - 1], 0);
  rx_mode = MODE_AM;
  make_baseband_filter();
  const int32_t s = 300 * (fft3_size / 4 + 8) / 999;
  EXPECT_EQ(filter_shift_points, s);
  EXPECT_EQ(baseb_filter[c + filter_half_points - s], 0);
  EXPECT_GT(baseb_filter[c - filter_half_points + 1 - s], 0);
  bg_par.filter_shift = 0;
}

TEST_F(BasebandFilter, FirLowpass) {
  build();
  const int32_t n = 256;
  std::vector<float> taps(n);
  int32_t count = 0;
  make_fir_lowpass(7, n, 8, &count, 32, taps.data(), 1e-5f);
  ASSERT_GT(count, 0);
  ASSERT_LE(count, n);
  double sum = 0;
  for (int32_t i = 0; i < count; i++) sum += taps[i];
  EXPECT_NEAR(sum, 1, 1e-5);
  for (int32_t i = 1; i < count / 2; i++) EXPECT_NEAR(taps[count / 2 - i], taps[count / 2 + i], 1e-7);
  auto response = [&](double f) {
    cfloat r = 0;
    for (int32_t i = 0; i < count; i++) r += static_cast<double>(taps[i]) * std::polar(1.0, 2 * M_PI * f * (i - count / 2) / n);
    return std::abs(r);
  };
  EXPECT_NEAR(response(0), 1, 1e-3);
  EXPECT_NEAR(response(16), 1, 0.02);
  EXPECT_LT(response(60), 1e-3);
  EXPECT_LT(response(100), 1e-3);
}

TEST_F(BasebandFilter, OutputLowpassCoefficients) {
  float c[6];
  for (float x : {0.011f, 0.05f, 0.1f, 0.2f, 0.25f}) {
    make_output_lowpass_coefs(x, c);
    for (float v : c) EXPECT_TRUE(std::isfinite(v)) << x;
  }
  // A filter narrow against the output rate switches the RX output lowpass
  // on; the output rate is divided while it is far above the baseband's.
  StageShape narrow;
  narrow.flat = 100;
  build(narrow);
  EXPECT_EQ(output_lowpass_on, 1);
  EXPECT_EQ(output_rate_divider, 4);
  EXPECT_EQ(output_rate_divider_log2, 2);
}

TEST_F(BasebandFilter, AvgnumLimits) {
  build();
  genparm[GENPARM_BASEBAND_STORAGE_TIME] = 2;
  baseb_block_time = 0.125f;
  bg_par.fft3_avgnum = 100;
  limit_fft3_avgnum();
  EXPECT_EQ(bg_par.fft3_avgnum, 16);
  genparm[GENPARM_BASEBAND_STORAGE_TIME] = 100000;
  bg_par.fft3_avgnum = 20000;
  limit_fft3_avgnum();
  EXPECT_EQ(bg_par.fft3_avgnum, 9999);
  bg_par.fft3_avgnum = -3;
  limit_fft3_avgnum();
  EXPECT_EQ(bg_par.fft3_avgnum, 1);
}

// Without memory even at the smallest size that covers the shown points
// the run stops with 1056.
TEST_F(BasebandFilter, NoMemoryForFft3) {
  build();
  TmverrRecorder recorder;
  bg_par.yborder = bg_waterfall_top + (1 << 26);
  make_fft3_buffers();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1056});
  EXPECT_EQ(fft3_memory, nullptr);
}

}  // namespace
