// The high-resolution graph's curves and level bar on the frame buffer.
#include <cmath>
#include <vector>

#include "hg_fixture.h"

namespace {

class HgDrawing : public HgTest {
 public:
  // A window of 64 bins, one pixel each, its scales drawn.
  void build_small(int32_t rf) {
    build({.rf_channels = rf, .fft2_size = 64});
    set_current_polarization({1, 0, 0});
    fft2_index = 5;
    listen_at(320);
    redraw_hg_window();
  }
  // The bin amplitude whose row sum lies `h` pixels above the baseline.
  float amplitude_for(int32_t h) const {
    const double sum = std::pow(10.0, (h + 0.5) / hg_scale.px_per_log10) / hg_scale.power_factor;
    return static_cast<float>(std::sqrt(sum / hg_par.spek_avgnum));
  }
  void put_columns(int32_t first, int32_t last, int32_t h1, int32_t h2) {
    for (int32_t r = 0; r < fft2_stored_transforms; r++)
      for (int32_t b = first; b <= last; b++) put_bin(r, hg_first_bin + b, amplitude_for(h1), amplitude_for(h2));
    // The averaged sums as the second FFT would have kept them.
    hg_avg_start = -1;
    const float ch0 = mix1_channel_freq[0];
    mix1_channel_freq[0] = 320;
    average_hg_spectrum();
    mix1_channel_freq[0] = ch0;
  }
  // The row of colour `colour` in the column, -1 when there is none.
  int32_t row_of(int32_t column, int32_t colour) const {
    for (int32_t y = hg_layout.spectrum_top; y <= hg_layout.baseline; y++)
      if (pixel_at(hg_curve_first_x + column, y) == colour) return y;
    return -1;
  }
  // Pixels h above the baseline, give or take the rounding of the sums.
  bool near_height(int32_t y, int32_t h) const { return y >= 0 && std::abs(hg_layout.baseline - y - h) <= 2; }
  void expect_curve_golden(const char* name) const {
    expect_golden(name, hg_curve_first_x, hg_layout.spectrum_top, hg_layout.bins_shown,
                  hg_layout.baseline - hg_layout.spectrum_top + 1);
  }
};

TEST_F(HgDrawing, TwoCurvesMeetInWhiteAndPartAgain) {
  build_small(2);
  put_columns(10, 19, 40, 20);
  put_columns(20, 29, 30, 30);
  draw_hg_spectrum();
  EXPECT_TRUE(near_height(row_of(15, 10), 40)) << "the chosen polarization";
  EXPECT_TRUE(near_height(row_of(15, 13), 20)) << "the orthogonal one";
  const int32_t met = row_of(25, 15);
  EXPECT_TRUE(near_height(met, 30)) << "both";
  EXPECT_EQ(row_of(25, 10), -1);
  EXPECT_EQ(row_of(25, 13), -1);
  expect_curve_golden("hg_two_curves");

  put_columns(20, 29, 30, 15);
  draw_hg_spectrum();
  EXPECT_EQ(row_of(25, 10), met) << "the cross-polar curve left, the co-polar one stays";
  EXPECT_TRUE(near_height(row_of(25, 13), 15));
  put_columns(20, 29, 5, 15);
  draw_hg_spectrum();
  EXPECT_EQ(pixel_at(hg_curve_first_x + 25, met), hg_row_colour[met]) << "both gone: the row's colour";
}

TEST_F(HgDrawing, NoCurveWithoutAListeningChannel) {
  build_small(1);
  put_columns(0, 63, 40, 0);
  struct Case {
    const char* what;
    float ch0;
    int32_t state;
  };
  const Case cases[] = {{"channel 0 unused", -1, 0}, {"no narrowband set-up", 320, -1}};
  const int32_t h = hg_layout.baseline - hg_layout.spectrum_top + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = picture_text(hg_curve_first_x, hg_layout.spectrum_top, 64, h);
    mix1_channel_freq[0] = c.ch0;
    narrowband_state = c.state;
    draw_hg_spectrum();
    EXPECT_EQ(picture_text(hg_curve_first_x, hg_layout.spectrum_top, 64, h), before);
  }
  mix1_channel_freq[0] = 320;
  narrowband_state = 0;
  draw_hg_spectrum();
  EXPECT_TRUE(near_height(row_of(30, 15), 40)) << "and the curve once both are there";
}

// A level beyond the bar fills it to one pixel before its end; one at or
// below the scale's first step leaves it empty.
TEST_F(HgDrawing, LevelBarHoldsOnePixelBeforeItsEnd) {
  build_small(1);
  std::vector<float> timf2(4 * 8192, 0.0f);
  timf2_float = timf2.data();
  timf2_is_float = 1;
  timf2_mask = static_cast<int32_t>(timf2.size()) - 1;
  timf2_wr = 4 * 5000;
  const HgLayout& l = hg_layout;
  const int32_t w = l.level_right - l.level_left;
  const int32_t y = l.level_y[0] + 1;
  for (size_t s = 0; s < timf2.size(); s += 4) timf2[s] = 1e7f;
  draw_hg_overload();
  EXPECT_EQ(hg_level_fill[0], w - 1);
  EXPECT_EQ(pixel_at(l.level_left + w - 2, y), 2);
  EXPECT_EQ(pixel_at(l.level_left + w - 1, y), 8);
  expect_golden("hg_level_bar_full", l.level_left, l.level_y[0], w + 1, l.level_height);

  for (size_t s = 0; s < timf2.size(); s += 4) timf2[s] = 0.5f;
  draw_hg_overload();
  EXPECT_EQ(hg_level_fill[0], 0);
  EXPECT_EQ(pixel_at(l.level_left + w / 2, y), 8);
  EXPECT_EQ(pixel_at(l.level100_x, y), 12) << "the level-100 mark stays";
  timf2_float = nullptr;
  timf2_mask = 0;
}

}  // namespace
