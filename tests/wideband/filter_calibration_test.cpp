// The pulse collection's spur test and the desired-shape editor: its keys,
// and the correction that Y installs from a measured response.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "calibration_fixture.h"
#include "screen_reading.h"
#include "support.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_corrections.h"
#include "wideband/filter_calibration.h"
#include "wideband/filter_shape_editor.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The curvature has cal_size - 2 values: the scan's first and last points
// must not reach before or past them (ASan sees any such read).
TEST(SpurScan, CurvatureTestStaysInsideTheValues) {
  for (int32_t size : {128, 256, 1024}) {
    const int32_t k = size / 128;
    std::vector<float> d2(size - 2, 0.0f);
    for (int32_t f = k + 1; f < size - k; f++) EXPECT_FALSE(phase_curvature_broken(d2.data(), f, size)) << f;
    d2[size - 3] = 4;
    EXPECT_TRUE(phase_curvature_broken(d2.data(), size - 3, size));
    d2[k + 1] = 2;
    EXPECT_TRUE(phase_curvature_broken(d2.data(), k + 1, size));
  }
}

TEST(ShapeKeys, EachKeyMovesTheShapeWithinItsLimits) {
  cal_size = 1024;
  struct Case {
    const char* name;
    FilterShape before;
    int32_t key;
    FilterShape after;
  };
  const Case cases[] = {
      {"I stops at cal_size/128", {100, 900, 20, 10, 0, 1}, 'I', {100, 900, 20, 8, 0, 1}},
      {"K stops at 1", {100, 900, 20, 1, 0, 1}, 'K', {100, 900, 20, 1, 0, 1}},
      {"E keeps 1", {100, 900, 1, 10, 0, 1}, 'E', {100, 900, 1, 10, 0, 1}},
      {"E steepens", {100, 900, 30, 10, 0, 1}, 'E', {100, 900, 20, 10, 0, 1}},
      {"F stops at 0.4 cal_size", {100, 900, 405, 10, 0, 1}, 'F', {100, 900, 409, 10, 0, 1}},
      {"A widens", {5, 1019, 20, 10, 0, 1}, 'A', {2, 1021, 20, 10, 0, 1}},
      {"B narrows", {100, 900, 20, 10, 0, 1}, 'B', {110, 890, 20, 10, 0, 1}},
      {"B centres a narrow region", {100, 159, 20, 10, 0, 1}, 'B', {109, 149, 20, 10, 0, 1}},
      {"C moves up", {100, 1020, 20, 10, 0, 1}, 'C', {110, 1021, 20, 10, 0, 1}},
      {"D moves down", {5, 900, 20, 10, 0, 1}, 'D', {2, 890, 20, 10, 0, 1}},
      {"M toggles the shape", {100, 900, 20, 10, 0, 1}, 'M', {100, 900, 20, 10, 1, 1}},
      {"+ doubles the gain", {100, 900, 20, 10, 0, 1}, '+', {100, 900, 20, 10, 0, 2}},
  };
  for (const Case& c : cases) {
    FilterShape s = c.before;
    EXPECT_TRUE(apply_shape_key(s, c.key)) << c.name;
    EXPECT_EQ(s.low, c.after.low) << c.name;
    EXPECT_EQ(s.high, c.after.high) << c.name;
    EXPECT_EQ(s.edge, c.after.edge) << c.name;
    EXPECT_EQ(s.step, c.after.step) << c.name;
    EXPECT_EQ(s.kind, c.after.kind) << c.name;
    EXPECT_EQ(s.gain, c.after.gain) << c.name;
  }
  FilterShape s{100, 900, 20, 10, 0, 1};
  EXPECT_FALSE(apply_shape_key(s, 'Q'));
}

// Soft edges on a narrow flat region: the erfc edge is held to what the
// region carries instead of stopping the program.
TEST(ShapeKeys, ErfcEdgeHeldToTwiceTheFlatWidth) {
  cal_size = 1024;
  struct Case {
    FilterShape before;
    int32_t edge;
  };
  for (const Case& c : {Case{{500, 510, 400, 10, 0, 1}, 17}, Case{{500, 502, 30, 10, 0, 1}, 1},
                        Case{{500, 600, 40, 10, 0, 1}, 40}, Case{{500, 510, 300, 10, 1, 1}, 300}}) {
    FilterShape s = c.before;
    fit_shape_edges(s);
    EXPECT_EQ(s.edge, c.edge) << c.before.low << " " << c.before.high << " " << c.before.edge;
    EXPECT_GE((s.high - 1) - (s.low + 1), s.edge / 2 * (s.kind == 0 ? 1 : 0));
  }
}

// A real one-channel chain, the block of the calibration and a measured
// response of `cal_size` points.
class ShapeEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_calibration_chain(0, 1));
    cal_size = 256;
    cal_n = 8;
    set_default_filter_corr();
  }
  void TearDown() override { end_calibration_chain(); }
  // Power response(f) measured at every point, phase 0.
  void measure(const std::function<double(int32_t)>& response) {
    for (int32_t f = 0; f < cal_size; f++) {
      cal_response[2 * f] = static_cast<float>(response(f));
      cal_response[2 * f + 1] = 0;
    }
  }
  int run_editor(const std::string& keys) {
    type_keys(keys);
    int result = -1;
    EXPECT_TRUE(returns_in_time([&] { result = edit_desired_filter_shape(); }));
    return result;
  }
  TmverrRecorder errors;
};

// A smooth bandpass over points 40 .. 216 with 3 dB of slope.
double bandpass(int32_t f) {
  const double x = (f - 128) / 88.0;
  if (std::fabs(x) >= 1) return 0.001;
  return std::pow(10, 0.15 * x) * std::pow(std::cos(x * M_PI / 2), 2) + 0.001;
}

TEST_F(ShapeEditor, AcceptedShapeFlattensTheMeasuredResponse) {
  measure(bandpass);
  EXPECT_EQ(run_editor("Y"), 1);
  EXPECT_TRUE(recorded_errors().empty());
  EXPECT_NE(corr_flags & 1, 0);
  // Outside the shape the correction and its amplitude are zero.
  const int32_t n = fft1_size;
  int32_t first = -1;
  int32_t last = -1;
  for (int32_t b = 0; b < n; b++) {
    if (fft1_filter_ampl[b] == 0) {
      EXPECT_EQ(fft1_filter_corr[2 * b], 0) << b;
      EXPECT_EQ(fft1_filter_corr[2 * b + 1], 0) << b;
    } else {
      if (first < 0) first = b;
      last = b;
    }
  }
  ASSERT_GT(first, 0);
  ASSERT_LT(last, n - 1);
  // In the flat region (desired amplitude 1) the new correction times the
  // measured response is flat.
  double low = 1e30;
  double high = 0;
  int32_t flat = 0;
  for (int32_t f = 0; f < cal_size; f++) {
    if (cal_result_ampl[f] != 1) continue;
    flat++;
    const double q = std::hypot(cal_result_corr[2 * f], cal_result_corr[2 * f + 1]);
    const double total = q * q * bandpass(f);
    low = std::min(low, total);
    high = std::max(high, total);
  }
  EXPECT_GT(flat, 60);
  EXPECT_LT(10 * std::log10(high / low), 0.01);
}

TEST_F(ShapeEditor, XLeavesTheCorrectionAsItWas) {
  measure(bandpass);
  const std::vector<float> before(fft1_filter_corr, fft1_filter_corr + 2 * fft1_size);
  EXPECT_EQ(run_editor("FFFFFFFFFFFFFFFFFFFFFFBBBBBBBBBBBBBBBBBBBBDDDDX"), 0);
  EXPECT_EQ(std::vector<float>(fft1_filter_corr, fft1_filter_corr + 2 * fft1_size), before);
  EXPECT_EQ(corr_flags & 1, 0);
  EXPECT_TRUE(recorded_errors().empty());
}

// A response with no passband between its -20 dB points gives no level to
// normalise by: Y is refused instead of installing NaN.
TEST_F(ShapeEditor, YWithoutPassbandIsRefused) {
  measure([](int32_t f) { return f == 128 ? 1.0 : 0.001; });
  const std::vector<float> before(fft1_filter_corr, fft1_filter_corr + 2 * fft1_size);
  EXPECT_EQ(run_editor("YX"), 0);
  EXPECT_EQ(std::vector<float>(fft1_filter_corr, fft1_filter_corr + 2 * fft1_size), before);
  EXPECT_EQ(corr_flags & 1, 0);
  const std::string screen = joined_lines(text_lines(frame_buffer_picture()));
  EXPECT_NE(screen.find("nothing to accept"), std::string::npos) << screen;
}

// Before any U the result arrays hold the correction in force, which S
// saves: a flat correction gives flat amplitudes and equal values.
TEST_F(ShapeEditor, ConvertedCorrectionFillsTheResult) {
  std::fill(cal_result_ampl, cal_result_ampl + cal_size, -7.0f);
  convert_filter_corr_to_fft2();
  for (int32_t f = 8; f < cal_size - 8; f++) {
    EXPECT_NEAR(cal_result_ampl[f], 1, 1e-3) << f;
    EXPECT_NEAR(cal_result_corr[2 * f], fft1_filter_corr[2 * fft1_size / 2], 1e-3 * fft1_gain) << f;
    EXPECT_NEAR(cal_result_corr[2 * f + 1], 0, 1e-3 * fft1_gain) << f;
  }
}

}  // namespace
