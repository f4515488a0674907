// The baseband graph's drawing on an in-memory frame buffer, against
// golden pictures, and the rules of its curves, waterfall and keying bar.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bg_fixture.h"
#include "graphs/wg_spectrum.h"
#include "screen_reading.h"

namespace {

using BgDrawing = BgFixture;

// A spectrum of noise with one signal at `peak_point` (5 points higher in
// the second channel); the channels' values side by side per point.
std::vector<float> signal_spectrum(int32_t points, int32_t channels, int32_t peak_point, float noise, float peak) {
  std::vector<float> p(static_cast<size_t>(points) * channels, noise);
  for (int32_t ch = 0; ch < channels; ch++)
    for (int32_t d = -3; d <= 3; d++) {
      const int32_t i = peak_point + d + ch * 5;
      if (i >= 0 && i < points) p[static_cast<size_t>(i) * channels + ch] = peak / (1 + d * d * 4);
    }
  return p;
}

// Sets the spectrum scale so that a power of 1 lies at the bottom and every
// factor 10 is `rows` rows up.
void scale_spectrum(float rows) {
  bg_par.yfac_pwr = 1;
  bg_par.yfac_log = rows;
  fft3_avg_count = 1;
}

// What the window shows follows from its inputs: the curve's rows from the
// power scale, the BFO markers' columns from the BFO frequency, and the
// texts of its boxes and of its bottom line from the settings.
TEST_F(BgDrawing, WindowWithCurveMarkersAndBoxes) {
  make_window();
  draw_bg_parameters(1);
  draw_bg_wheel_step();
  power = signal_spectrum(bg_points_shown, 1, bg_points_shown / 2 + 20, 10, 1e5f);
  std::copy(power.begin(), power.end(), fft3_power_avg);
  scale_spectrum(20);
  draw_bg_spectrum();
  output_peak_level = 16000;
  update_bg_level_bar();
  const ScreenPicture picture = frame_buffer_picture();

  // 20 rows a factor 10 above the bottom's power of 1, within the area:
  // the noise 20 rows up, the signal's top held at the area's top.
  const int32_t p = bg_par.pixels_per_point;
  for (int32_t i = 0; i + 1 < bg_points_shown && bg_graph_left + i * p < bg_graph_right - p / 2; i++) {
    const int32_t level = static_cast<int32_t>(std::floor(20 * std::log10(power[i])));
    const int32_t row = std::clamp(bg_spectrum_bottom - level, bg_filter_top, bg_spectrum_bottom);
    ASSERT_EQ(highest_row(picture, bg_graph_left + i * p, bg_filter_top, bg_spectrum_bottom, {15}), row)
        << "point " << i;
  }

  // The markers at the BFO's offset from the middle of fft3, at full,
  // tenfold and hundredfold scale, each in the middle of its band.
  const int32_t t = bg_filter_top, b = bg_spectrum_bottom;
  const int32_t band_rows[3] = {((2 * b + 3 * t) / 5 + (3 * b + 2 * t) / 5) / 2,
                                ((3 * b + 2 * t) / 5 + (4 * b + t) / 5) / 2, ((4 * b + t) / 5 + b) / 2};
  const double centre = bg_graph_left + (fft3_size / 2 - bg_first_point) * p + 0.5;
  const double offset = bg_par.bfo_freq * p / fft3_bin_hz;
  ASSERT_GT(offset, 10) << "the three markers lie apart";
  const double scales[3] = {1, 0.1, 0.01};
  for (int32_t k = 0; k < 3; k++) {
    std::vector<int32_t> red;
    for (int32_t x = bg_graph_left; x <= bg_graph_right; x++)
      if (picture.at(x, band_rows[k]) == 12) red.push_back(x);
    EXPECT_EQ(red, std::vector<int32_t>{static_cast<int32_t>(centre + scales[k] * offset)}) << "scale " << scales[k];
  }

  // The texts, read back.
  auto printed = [](const char* format, auto value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text);
  };
  const struct {
    int32_t box;
    std::string label;
  } boxes[] = {
      {BG_FFT3_AVGNUM, printed("%d", bg_par.fft3_avgnum)},
      {BG_AGC, "AGC"},
      {BG_AGC_ATTACK, printed("A%d", bg_par.agc_attack)},
      {BG_AGC_RELEASE, printed("R%d", bg_par.agc_release)},
      {BG_AGC_HANG, printed("H%d", bg_par.agc_hang)},
      {BG_COH_FACTOR, printed("Rat%d", bg_par.coh_factor)},
      {BG_DELAY_POINTS, printed("%d", bg_par.delay_points)},
      {BG_WATERFALL_AVGNUM, printed("%d", bg_par.waterfall_avgnum)},
      {BG_WATERFALL_ZERO, printed("%f", bg_par.waterfall_zero).substr(0, 5)},
      {BG_WATERFALL_GAIN, printed("%f", bg_par.waterfall_gain).substr(0, 4)},
  };
  for (const auto& [box, label] : boxes) {
    const ButtonBox& r = bg_buttons[box];
    EXPECT_EQ(glyphs_along(picture, r.x1 + 1, r.x2, r.y1 + 2), label) << "box " << box;
  }
  const int32_t tw = text_width;
  const std::vector<PlacedText> bottom = texts_along(picture, bg_par.xleft + 1, bg_par.xright, bg_par.ybottom - text_height - 2);
  const std::vector<PlacedText> wanted = {{bg_par.xleft + 6 * tw, "Reserved for blanker"},
                                          {bg_par.xleft + 30 * tw, printed("BFO:%4.0f", bg_par.bfo_freq)},
                                          {bg_par.xleft + 40 * tw, printed("filter width:%4.0f", 2 * bg_par.filter_flat)}};
  for (const PlacedText& w : wanted)
    EXPECT_TRUE(std::any_of(bottom.begin(), bottom.end(), [&](const PlacedText& t) { return t.x == w.x && t.text == w.text; }))
        << "\"" << w.text << "\" at " << w.x;
  expect_golden("bg_window");
}

TEST_F(BgDrawing, TwoChannelCurvesKeepTheirOwnRows) {
  ui.rx_rf_channels = 2;
  make_window();
  power = signal_spectrum(bg_points_shown, 2, bg_points_shown / 2, 10, 1e4f);
  std::copy(power.begin(), power.end(), fft3_power_avg);
  scale_spectrum(20);
  draw_bg_spectrum();
  const int32_t x = bg_graph_left + bg_points_shown / 2;
  EXPECT_NE(curve_row(0, x), curve_row(1, x));
  EXPECT_EQ(pixel_at(x, curve_row(0, x)), 10);
  EXPECT_EQ(pixel_at(x + 5, curve_row(1, x + 5)), 13);
  expect_golden("bg_two_channels");
}

// A curve that passes through a filter-curve pixel gives it back in the
// filter's colour when it moves on; grid rows get their own colour back.
TEST_F(BgDrawing, CurveRestoresWhatItPassedThrough) {
  make_window();
  // A column on the filter's edge, inside the spectrum area.
  int32_t x = bg_graph_left + (fft3_size / 2 - bg_first_point);
  while (x < bg_graph_right && !(bg_filter_curve_y[x] > bg_filter_top + 2)) x++;
  ASSERT_LT(x, bg_graph_right);
  const int32_t filter_row = bg_filter_curve_y[x];
  ASSERT_EQ(pixel_at(x, filter_row), 14);
  float* p = fft3_power_avg;
  std::fill(p, p + bg_points_shown, 1.0f);
  scale_spectrum(4);
  // The point at x on the filter's row: 4 rows per factor 10 above the bottom.
  const int32_t i = x - bg_graph_left;
  p[i] = static_cast<float>(std::pow(10.0, (bg_spectrum_bottom - filter_row + 0.5) / 4));
  draw_bg_spectrum();
  EXPECT_EQ(curve_row(0, x), filter_row);
  EXPECT_EQ(pixel_at(x, filter_row), 15);
  p[i] = 1;
  draw_bg_spectrum();
  EXPECT_EQ(pixel_at(x, filter_row), 14);
  EXPECT_EQ(curve_row(0, x), bg_spectrum_bottom);
}

// Weak points stay on the bottom row of the spectrum, strong ones on its
// top: nothing is drawn into the boxes around it.
TEST_F(BgDrawing, CurveStaysInsideTheSpectrumArea) {
  make_window();
  float* p = fft3_power_avg;
  std::fill(p, p + bg_points_shown, 1e-30f);
  for (int32_t i = 0; i < bg_points_shown; i += 3) p[i] = 1e30f;
  p[5] = 0;
  p[8] = NAN;
  scale_spectrum(40);
  const std::vector<uint8_t> before = screen_picture();
  draw_bg_spectrum();
  for (int32_t x = bg_graph_left; x < bg_graph_right - 1; x++) {
    ASSERT_GE(curve_row(0, x), bg_filter_top) << x;
    ASSERT_LE(curve_row(0, x), bg_spectrum_bottom) << x;
  }
  for (int32_t y = bg_spectrum_bottom + 1; y <= bg_par.ybottom; y++)
    for (int32_t x = bg_par.xleft; x <= bg_par.xright; x++)
      ASSERT_EQ(pixel_at(x, y), before[x + (H - y) * W]) << x << " " << y;
}

// A strong carrier under the flat-edge handle: clipped at the top of the
// scale, it stays there in the curve's colour when the filter is designed
// again (as a key or the S-meter has it done) and its curves and markers
// are drawn anew.
TEST_F(BgDrawing, StrongCarrierStaysOverTheFilterMarkers) {
  make_window();
  const int32_t x = bg_filter_point_to_x(flat_points);
  ASSERT_GT(x, bg_graph_left);
  ASSERT_LT(x, bg_graph_right - 4);
  ASSERT_EQ(pixel_at(x, bg_filter_top), 14) << "the handle reaches the top of the scale";
  power = signal_spectrum(bg_points_shown, 1, x - bg_graph_left, 10, 1e30f);
  std::copy(power.begin(), power.end(), fft3_power_avg);
  scale_spectrum(20);
  for (int32_t redesign = 0; redesign < 3; redesign++) {
    if (redesign > 0) make_baseband_filter();
    draw_bg_spectrum();
    EXPECT_EQ(curve_row(0, x), bg_filter_top) << redesign;
    EXPECT_EQ(pixel_at(x, bg_filter_top), 15) << "hidden after redesign " << redesign;
  }
}

// A new narrowband set-up makes the window and its fft3 block again: the
// curve starts from the spectrum bottom, not from rows of the memory it
// got, and draws nothing outside its window or the screen.
TEST_F(BgDrawing, NewSetUpDrawsOnlyItsOwnRows) {
  for (int32_t rf : {1, 2}) {
    SetUp();
    ui.rx_rf_channels = rf;
    fill_box(0, 0, W, H, 9);
    make_window();
    power = signal_spectrum(bg_points_shown, rf, bg_points_shown / 2, 1000, 1e6f);
    std::copy(power.begin(), power.end(), fft3_power_avg);
    scale_spectrum(20);
    draw_bg_spectrum();
    testing::internal::CaptureStderr();
    make_bg_window(1);
    for (int32_t ch = 0; ch < rf; ch++)
      for (int32_t x = 0; x < W; x++) ASSERT_EQ(curve_row(ch, x), bg_spectrum_bottom) << rf << " " << ch << " " << x;
    const std::vector<uint8_t> before = screen_picture();
    power = signal_spectrum(bg_points_shown, rf, bg_points_shown / 3, 100, 1e5f);
    std::copy(power.begin(), power.end(), fft3_power_avg);
    draw_bg_spectrum();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "") << rf;
    for (int32_t y = 0; y < H; y++)
      for (int32_t x = 0; x < W; x++)
        if (x < bg_par.xleft || x > bg_par.xright || y < bg_par.ytop || y > bg_par.ybottom)
          ASSERT_EQ(pixel_at(x, y), before[x + (H - y) * W]) << rf << " " << x << " " << y;
    // Every column shows its points (the second channel's drawn last).
    for (int32_t x = bg_graph_left; x < bg_graph_right - 2; x++) {
      ASSERT_EQ(pixel_at(x, curve_row(rf - 1, x)), rf == 1 ? 15 : 13) << rf << " " << x;
      if (rf == 2 && curve_row(0, x) != curve_row(1, x)) ASSERT_EQ(pixel_at(x, curve_row(0, x)), 10) << x;
    }
    TearDown();
  }
}

// A window made again erases no marker of its old picture, which went
// with the old layout: neither the BFO marker at its old column, where the
// new layout may have drawn the filter handle, nor the level marker at its
// old row, where another window may lie now.
TEST_F(BgDrawing, WindowMadeAgainErasesNoMarkerOfItsOldPicture) {
  make_window();
  const int32_t handle_x = bg_filter_point_to_x(curved_points), handle_y = bg_band_y[1];
  // The window narrower, its BFO marker on the column of the curved
  // handle's lowest pixel; then as wide again, which moves the marker.
  bg_par.xright -= 120;
  make_bg_window(1);
  bg_par.bfo_freq = bg_column_to_hz(handle_x);
  draw_bfo_marker();
  ASSERT_EQ(bfo_marker_x[0], handle_x);
  bg_par.xright += 120;
  make_bg_window(1);
  ASSERT_EQ(bg_filter_point_to_x(curved_points), handle_x);
  ASSERT_NE(bfo_marker_x[0], handle_x);
  EXPECT_EQ(pixel_at(handle_x, handle_y), 14);
  // The whole screen as the same window makes it on a clear one.
  const std::vector<uint8_t> remade = screen_picture();
  fill_box(0, 0, W, H, 0);
  make_bg_window(0);
  EXPECT_TRUE(remade == screen_picture());

  // A new mode's window elsewhere, beside what another window drew.
  fill_box(0, 0, W, H, 9);
  make_bg_window(0);
  output_peak_level = 16000;
  update_bg_level_bar();
  const std::vector<uint8_t> before = screen_picture();
  bg_par.xleft -= 100;
  bg_par.xright -= 100;
  bg_par.ytop += 200;
  bg_par.yborder += 200;
  bg_par.ybottom += 200;
  make_bg_window(0);
  for (int32_t y = 0; y < H; y++)
    for (int32_t x = 0; x < W; x++)
      if (x < bg_par.xleft || x > bg_par.xright || y < bg_par.ytop || y > bg_par.ybottom)
        ASSERT_EQ(pixel_at(x, y), before[x + (H - y) * W]) << x << " " << y;
}

// Waterfall lines: colours from the scale, a saturated line in black, time
// stamps every two text heights, and the redraw when the top is reached.
TEST_F(BgDrawing, WaterfallLinesStampsAndScroll) {
  make_window();
  bg_par.waterfall_gain = 1;
  bg_par.waterfall_zero = 20;
  set_bg_waterfall_scale();
  const int32_t n = bg_graph_width;
  ASSERT_GE(bg_waterfall_size, 40 * n);
  std::fill(bg_waterfall, bg_waterfall + bg_waterfall_size, -32768);
  bg_waterfall_line = 0;
  bg_label_limit = bg_par.yborder;
  reset_bg_waterfall();
  bg_waterfall_saturation = n / 2;
  // Line k holds a ramp of levels, shifted by k; line 3 is saturated.
  int32_t wr = 0;
  for (int32_t k = 0; k < 40; k++) {
    for (int32_t j = 0; j < n; j++)
      bg_waterfall[wr + j] = static_cast<int16_t>(k == 3 ? 2000 : 200 + (j + 4 * k) % 240);
    const int32_t row = bg_new_line_row - k % (bg_new_line_row - bg_waterfall_top + 1);
    draw_bg_waterfall_line();
    if (k == 0) {
      EXPECT_EQ(pixel_at(bg_graph_left, row), waterfall_colours[0]);
      EXPECT_EQ(pixel_at(bg_graph_left + 100, row), waterfall_colours[10]);
    }
    if (k == 3) {
      for (int32_t j = 0; j < n; j += 7) ASSERT_EQ(pixel_at(bg_graph_left + j, row), 0);
    }
    wr -= n;
    if (wr < 0) wr += bg_waterfall_size;
  }
  expect_golden("bg_waterfall");
}

// A window made again at another width has a new waterfall memory: its
// drawing goes on from the newest line, and the screen thread draws the
// lines written after the set-up and no more, where it drew lines of the
// old memory without end, never meeting the new line offsets.
TEST_F(BgDrawing, WaterfallDrawingFollowsAWindowMadeAgain) {
  make_window();
  reset_bg_waterfall();
  for (int32_t lines : {7, 2}) {
    if (lines == 2) {
      bg_par.xright -= 3;
      make_bg_window(1);
    }
    for (int32_t k = 0; k < lines; k++) make_bg_waterfall_row();
    int32_t drawn = 0;
    while (bg_waterfall_draw_pos != bg_waterfall_line && drawn < 1000) {
      draw_bg_waterfall_line();
      drawn++;
    }
    EXPECT_EQ(drawn, lines);
  }
}

// The keying bar: a range above 100 is shown with its lowest percent
// black, and neither side leaves the graph columns.
TEST_F(BgDrawing, KeyingBarClipsItsRangeAndStaysInTheGraph) {
  make_window();
  std::vector<float> s(400);
  for (size_t j = 0; j < s.size(); j++) s[j] = static_cast<float>(1e5 * std::exp(-0.05 * j) + 1e-3);
  cw_keying_spectrum = s.data();
  cw_spectrum_points = static_cast<int32_t>(s.size());
  const std::vector<uint8_t> before = screen_picture();
  draw_bg_keying_bar();
  const int32_t c = (bg_graph_left + bg_graph_right) / 2 + 1;
  EXPECT_EQ(pixel_at(c, bg_filter_top), waterfall_colours[22]);
  EXPECT_EQ(pixel_at(bg_graph_left, bg_filter_top), waterfall_colours[0]);
  for (int32_t y = bg_filter_top; y < bg_filter_top + 3; y++) {
    for (int32_t x = bg_par.xleft; x < bg_graph_left; x++) ASSERT_EQ(pixel_at(x, y), before[x + (H - y) * W]);
    for (int32_t x = bg_graph_right; x <= bg_par.xright; x++) ASSERT_EQ(pixel_at(x, y), before[x + (H - y) * W]);
  }
}

TEST_F(BgDrawing, LevelBarColours) {
  make_window();
  output_peak_level = 0;
  update_bg_level_bar();
  EXPECT_EQ(pixel_at(bg_par.xleft + 2, bg_spectrum_bottom - 1), 10);
  output_peak_level = output_full_scale;
  update_bg_level_bar();
  EXPECT_EQ(pixel_at(bg_par.xleft + 2, bg_spectrum_bottom - 1), 0);
  EXPECT_EQ(pixel_at(bg_par.xleft + 2, bg_filter_top + 1), 12);
  EXPECT_EQ(output_peak_level, 0);
}

}  // namespace
