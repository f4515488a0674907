// The spectrum curves, the waterfall lines and their scrolling, the time
// labels and the spur strip, on a small frame buffer against golden
// pictures.
#include "graph_fixture.h"

namespace {

class WgDrawing : public GraphTest {
 protected:
  void SetUp() override {
    GraphChain chain;
    chain.fft1_size = 256;
    setup_graphs(200, 150, chain);
  }
  // A graph of 152 columns from point `first` at the zoom given; the
  // spectrum area is rows 61..109.
  void make_small_graph(int32_t per_pixel, int32_t per_point, int32_t first = 0) {
    set_wg_defaults();
    wg_par.xleft = 0;
    wg_par.xright = 199;
    wg_par.ytop = 0;
    wg_par.ybottom = 110;
    wg_par.yborder = 60;
    wg_par.xpoints_per_pixel = per_pixel;
    wg_par.pixels_per_xpoint = per_point;
    wg_par.first_xpoint = first;
    wg_par.avg1num = 1;
    wg_par.spek_avgnum = 1;
    wg_par.yrange = 1e5f;  // 100 dB on 49 rows
    save_window_pars(WINPAR_WG);
    init_wg_window();
  }
  // A spectrum with a slow ripple, a strong carrier and a strong-marked one.
  void fill_spectrum() {
    for (int32_t k = 0; k < fft1_size; k++) power_sum_[k] = 4e2f * (1 + k % 5);
    power_sum_[40] = 4e8f;
    power_sum_[41] = 4e6f;
    power_sum_[90] = 4e7f;
    mark_[90] = 1;
  }
  // The row above the bottom line on which a column shows the curve, -1
  // when none is lit.
  static int32_t lit_row(int32_t x) {
    for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom - 1; y++)
      if (pixel_at(x, y) == 15 || pixel_at(x, y) == 12) return y;
    return -1;
  }
  static int32_t row_of_power(float p) { return wg_curve_row(p, wg_spek_factor, wg_px_per_10log); }
};

TEST_F(WgDrawing, CurveRowOfAPower) {
  make_small_graph(1, 1);
  const int32_t bottom = wg_par.ybottom - 1;
  EXPECT_EQ(wg_curve_row(0, 1, 10), bottom) << "zero power on the bottom row";
  EXPECT_EQ(wg_curve_row(-5, 1, 10), bottom);
  EXPECT_EQ(wg_curve_row(0.5f, 1, 10), bottom) << "below the bottom";
  EXPECT_EQ(wg_curve_row(100, 1, 10), bottom - 20);
  EXPECT_EQ(wg_curve_row(1e30f, 1, 10), wg_par.yborder + 1) << "never above the border";
  // A sum that is not a number (a correlation average of no transforms)
  // lies on the bottom row.
  EXPECT_EQ(wg_curve_row(std::nanf(""), 1, 10), bottom);
  EXPECT_EQ(wg_curve_row(INFINITY, 1, 10), bottom);
  EXPECT_EQ(wg_curve_row(10, std::nanf(""), 10), bottom);
}

TEST_F(WgDrawing, OnePointPerColumn) {
  make_small_graph(1, 1);
  fill_spectrum();
  update_wg_spectrum();
  EXPECT_EQ(lit_row(32 + 40), row_of_power(4e8f));
  EXPECT_EQ(pixel_at(32 + 90, row_of_power(4e7f)), 12) << "strong points in colour 12";
  EXPECT_NE(lit_row(wg_last_px), -1) << "the last column is drawn";
  expect_golden("curve_one_point", wg_first_px, 61, wg_pixels, 49);
  // Only changed points are drawn again: a lower carrier erases its old pixel.
  const int32_t old_row = row_of_power(4e8f);
  power_sum_[40] = 4e5f;
  update_wg_spectrum();
  EXPECT_EQ(pixel_at(32 + 40, old_row), 0);
  EXPECT_EQ(lit_row(32 + 40), row_of_power(4e5f));
}

TEST_F(WgDrawing, SeveralPointsPerColumn) {
  make_small_graph(3, 0);
  fill_spectrum();
  update_wg_spectrum();
  // Column j centres point 3 j: the triangle 3 S[c] + 2 (S[c-1] + S[c+1])
  // + (S[c-2] + S[c+2]).
  const int32_t j = 30;  // centre 90, the marked carrier
  const float* S = power_sum_.data();
  float P = 3 * S[90] + 2 * (S[89] + S[91]) + (S[88] + S[92]);
  int32_t row = wg_par.ybottom - 1 -
                static_cast<int32_t>(std::log10(P * wg_spek_factor) * std::trunc(wg_px_per_10log));
  EXPECT_EQ(pixel_at(32 + j, row), 12);
  EXPECT_EQ(pixel_at(32 + j + 1, row_of_power(1)), 0);
  EXPECT_EQ(lit_row(wg_last_px), -1) << "the last column is not drawn";
  expect_golden("curve_three_points", wg_first_px, 61, wg_pixels, 49);
}

TEST_F(WgDrawing, TriangleStaysInsideTheTransform) {
  make_small_graph(3, 0);
  for (float& p : power_sum_) p = 0;
  power_sum_[0] = 1e8f;
  power_sum_[1] = 1e8f;
  update_wg_spectrum();
  // The first column centres point 0: only points 0..2 are there.
  float P = 3 * 1e8f + 2 * 1e8f;
  int32_t row = wg_par.ybottom - 1 -
                static_cast<int32_t>(std::log10(P * wg_spek_factor) * std::trunc(wg_px_per_10log));
  EXPECT_EQ(lit_row(wg_first_px), row);
}

TEST_F(WgDrawing, PointsJoinedByLines) {
  make_small_graph(0, 4, 20);
  fill_spectrum();
  update_wg_spectrum();
  // Point 40 lies at column 32 + 4 x 20; the line climbs to it.
  EXPECT_EQ(lit_row(32 + 80), row_of_power(4e8f));
  EXPECT_LT(lit_row(32 + 79), lit_row(32 + 76));
  expect_golden("curve_joined_points", wg_first_px, 61, wg_pixels, 49);
}

TEST_F(WgDrawing, MarkersMoveAndRestoreTheGrid) {
  make_small_graph(1, 1);
  fill_spectrum();
  mix1_channel_freq[0] = 600;
  mix1_channel_freq[1] = 1200;
  update_mix1_marker(0);
  update_mix1_marker(1);
  update_wg_spectrum();
  EXPECT_EQ(pixel_at(32 + 60, 62), 32) << "channel 0 in colour 32";
  EXPECT_EQ(pixel_at(32 + 120, 62), 1);
  set_mix1_frequency(0, 700);
  update_wg_spectrum();
  EXPECT_EQ(pixel_at(32 + 60, 62), 0) << "the old column is restored";
  EXPECT_EQ(pixel_at(32 + 70, 62), 32);
  expect_golden("markers", wg_first_px, 61, wg_pixels, 49);
}

TEST_F(WgDrawing, CorrelationCurvesWithoutTransformsLieOnTheBottom) {
  GraphChain chain;
  chain.fft1_size = 256;
  chain.rf_channels = 2;
  set_chain(chain);
  make_small_graph(1, 1);
  std::vector<float> cross_sum(2 * fft1_size, 0.0f);
  std::vector<double> cross_acc(2 * fft1_size, 0.0);
  cross_sum[2 * 50] = 3e6f;
  cross_acc[2 * 50] = 3e6;
  fft1_cross_sum = cross_sum.data();
  fft1_cross_acc = cross_acc.data();
  correlation_on = 1;
  fft1_cross_count = 0;
  mix1_channel_freq[0] = 500;
  update_mix1_marker(0);
  update_wg_spectrum();
  EXPECT_EQ(pixel_at(32 + 50, row_of_power(3e6f)), 14) << "the cross sum in colour 14";
  // The average of no transforms is not a number: its points stay on the
  // bottom row.
  for (int32_t x = wg_first_px; x <= wg_last_px; x++)
    for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom - 1; y++) ASSERT_NE(pixel_at(x, y), 10) << x << " " << y;
  fft1_cross_count = 4;
  update_wg_spectrum();
  EXPECT_EQ(pixel_at(32 + 50, wg_curve_row(3e6f / 4, wg_corr_factor, wg_px_per_10log)), 10);
}

TEST_F(WgDrawing, WaterfallLinesScrollByBands) {
  make_small_graph(1, 1);
  reset_wg_waterfall();
  ASSERT_EQ(wg_wf_top, 15);
  ASSERT_EQ(wg_wf_lines, 46);
  ASSERT_EQ(wg_wf_band_bottom, 19);
  compute_wf_colour_factors();
  // Line n holds colour position n mod 20 + 1 everywhere, and a carrier.
  auto write_line = [](int32_t n) {
    int16_t* row = wg_waterfall + wg_waterfall_line;
    for (int32_t k = 0; k < wg_pixels; k++) {
      int32_t p = k == 40 ? 21 : n % 20 + 1;
      row[k] = static_cast<int16_t>(wf_zero_offset + (p + 0.5f) / wf_gain_factor);
    }
    wg_waterfall_line = (wg_waterfall_line - wg_pixels + wg_waterfall_ring) % wg_waterfall_ring;
  };
  for (int32_t n = 0; n < 3; n++) {
    write_line(n);
    draw_wg_waterfall_line();
  }
  EXPECT_EQ(wg_wf_row, 16) << "new lines go up from the band's bottom";
  EXPECT_EQ(pixel_at(33, 19), waterfall_colours[1]);
  EXPECT_EQ(pixel_at(33, 17), waterfall_colours[3]);
  EXPECT_EQ(pixel_at(32 + 40, 18), 15) << "the carrier";
  for (int32_t n = 3; n < 6; n++) {
    write_line(n);
    draw_wg_waterfall_line();
  }
  // The band of 5 rows was full after the fifth line: the picture moved
  // down by a band and the band was cleared.
  EXPECT_EQ(wg_wf_row, 18);
  EXPECT_EQ(pixel_at(33, 20), waterfall_colours[5]) << "the newest line of the old band, one band down";
  EXPECT_EQ(pixel_at(33, 24), waterfall_colours[1]);
  EXPECT_EQ(pixel_at(33, 19), waterfall_colours[6]);
  EXPECT_EQ(pixel_at(33, 16), 0);
  expect_golden("waterfall_bands", wg_par.xleft, wg_wf_top, 200, wg_wf_lines);
}

TEST_F(WgDrawing, SaturatedLinesAreBlanked) {
  genparm[GENPARM_MAIN_WATERFALL_SATURATE] = 10;
  make_small_graph(1, 1);
  ASSERT_EQ(wg_sat_count, 16) << "10 % of 152 columns, plus one";
  reset_wg_waterfall();
  compute_wf_colour_factors();
  const int16_t hot = static_cast<int16_t>(wf_zero_offset + 24 / wf_gain_factor);
  const int16_t dim = static_cast<int16_t>(wf_zero_offset + 5.5f / wf_gain_factor);
  for (int32_t saturated : {15, 16}) {
    int16_t* row = wg_waterfall + wg_waterfall_line;
    for (int32_t k = 0; k < wg_pixels; k++) row[k] = k < saturated ? hot : dim;
    wg_waterfall_line = (wg_waterfall_line - wg_pixels + wg_waterfall_ring) % wg_waterfall_ring;
    int32_t y = wg_wf_row;
    draw_wg_waterfall_line();
    EXPECT_EQ(pixel_at(32 + 100, y), saturated < 16 ? waterfall_colours[5] : 0) << saturated;
  }
  genparm[GENPARM_MAIN_WATERFALL_SATURATE] = 0;
  make_wg_window(0);
  EXPECT_EQ(wg_sat_count, 0) << "a limit of 0 never blanks";
}

TEST_F(WgDrawing, TimeLabelEveryTwoTextHeightsAndOne) {
  make_small_graph(1, 1);
  reset_wg_waterfall();
  int32_t lines = 0;
  while (wg_labels[0].y == WG_LABEL_FREE && lines < 100) {
    wg_waterfall_line = (wg_waterfall_line - wg_pixels + wg_waterfall_ring) % wg_waterfall_ring;
    draw_wg_waterfall_line();
    lines++;
  }
  EXPECT_EQ(lines, 2 * text_height + 1);
  EXPECT_EQ(std::strlen(wg_labels[0].text), 8u) << wg_labels[0].text;
  EXPECT_EQ(wg_labels[0].text[2], '.');
}

TEST_F(WgDrawing, SpurStrip) {
  genparm[GENPARM_MAX_SPURS] = 4;
  make_small_graph(1, 1);
  std::vector<int32_t> bins = {57, 117};
  spur_bin = bins.data();
  spur_count = 2;
  draw_wg_spur_strip();
  const int32_t r = wg_par.ytop + text_height;
  EXPECT_EQ(pixel_at(32 + 60, r + 4), 15) << "the spur at its point + 3";
  EXPECT_EQ(pixel_at(32 + 60, r + 3), 15);
  EXPECT_EQ(pixel_at(32 + 61, r + 4), 7);
  spur_count = 0;
  draw_wg_spur_strip();
  EXPECT_EQ(pixel_at(32 + 60, r + 3), 0);
  bool count_shown = false;
  for (int32_t x = wg_par.xright - 4 * text_width - 2; x < wg_par.xright - 2; x++)
    for (int32_t y = r + 6; y < r + 6 + text_height; y++) count_shown = count_shown || pixel_at(x, y) != 0;
  EXPECT_FALSE(count_shown) << "no spurs, no count";
}

}  // namespace
