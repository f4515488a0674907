// The frequency scales and the two marker lines of the high-resolution
// graph.
#include "graph_fixture.h"

namespace {

using FreqScale = GraphTest;

std::string scale_text(int32_t x1, int32_t x2, int32_t y) { return screen_text(x1, x2, y); }

TEST_F(FreqScale, UnitAndStepFollowTheResolution) {
  struct Case {
    float hz_per_px;
    const char* unit;
    const char* first_label;
  };
  // A 400-pixel strip: labels of 10 characters, so a step of 80 pixels
  // rounded up to 1, 2 or 5 times a power of ten.
  const Case cases[] = {
      {0.001f, "Hz", "0.1"},     // 0.08 Hz: 0.1 Hz steps
      {0.9f / 80, "Hz", "1.0"},  // exactly 1 Hz: still Hz with one decimal
      {1.5f / 80, "kHz", "0.002"},
      {1.0f, "kHz", "0.100"},
      {10.0f, "MHz", "0.001"},
      {500.0f, "MHz", "0.050"},
      {2000.0f, "MHz", "0.2"},
  };
  for (const Case& c : cases) {
    clear_screen();
    draw_frequency_scale(100, 500, 50, 100, 0, c.hz_per_px);
    EXPECT_EQ(scale_text(103, 103 + 3 * text_width, 53).substr(0, std::strlen(c.unit)), c.unit) << c.hz_per_px;
    const std::string labels = scale_text(100 + 3 * text_width + 3, 500, 52);
    EXPECT_EQ(labels.rfind(c.first_label, 0), 0u) << c.hz_per_px << ": " << labels;
  }
}

TEST_F(FreqScale, LabelsTicksAndTheirEnd) {
  spectrum_base_hz = 7e6;
  // 10 Hz per pixel from 7.0000 MHz: a 1 kHz step is 100 pixels.
  draw_frequency_scale(20, 540, 10, 20, 0, 10.0f);
  expect_golden("frequency_scale", 20, 10, 521, text_height + 4);
  EXPECT_EQ(pixel_at(220, 10 + text_height), 15) << "a major tick at 7.002 MHz";
  EXPECT_EQ(pixel_at(219, 10 + text_height + 2), 15);
  EXPECT_EQ(pixel_at(170, 10 + text_height), 14) << "one minor tick between labels of a 1 step";
  const std::string labels = scale_text(40, 540, 12);
  EXPECT_EQ(labels, "7.0017.0027.0037.004") << labels;
  // The label at 7.005 MHz would reach x2 and ends the scale.
  EXPECT_EQ(pixel_at(520, 10 + text_height), 0) << "no tick for it";
}

TEST_F(FreqScale, NarrowStripsTakeAtLeastSevenCharacters) {
  spectrum_base_hz = 144e6;
  // 30 pixels: 30 / 3 - 3 = 7 characters of labels, a step of 560 Hz
  // rounded to 1 kHz: kHz with three decimals.
  draw_frequency_scale(0, 30, 0, 0, 0, 10.0f);
  EXPECT_EQ(scale_text(3, 3 + 3 * text_width, 3), "MHz");
}

TEST_F(FreqScale, WideGraphScaleLiesBetweenTheZoomBoxes) {
  make_plain_wide_graph();
  clear_screen();
  update_wg_freq_scale();
  const ButtonBox& left = wg_buttons[WG_ZOOM_IN_RIGHT - 1];
  EXPECT_EQ(pixel_at(left.x2 + 10, wg_par.ytop + text_height + 3), 7) << "the scale's base line";
  clear_screen();
  wg_entry_state = 1;
  make_wg_window(0);
  clear_screen();
  update_wg_freq_scale();
  EXPECT_EQ(pixel_at(300, wg_par.ytop + text_height + 3), 0) << "no scale while the range boxes show";
  wg_entry_state = 0;
}

TEST_F(FreqScale, HighResolutionMarkers) {
  std::vector<uint8_t> row_colour(480, 0);
  row_colour[105] = 4;
  hg_row_colour = row_colour.data();
  hg_curve_first_x = 100;
  hg_curve_last_x = 300;
  hg_first_freq = 1000;
  hg_hz_per_px = 2;
  hg_marker_top = 100;
  hg_marker_bottom = 110;
  hg_ch0_marker_x = 0;
  hg_afc_marker_x = 0;
  mix1_channel_freq[0] = 1101;
  EXPECT_EQ(draw_hg_ch0_marker(), 151) << "rounded to the nearer column";
  EXPECT_EQ(pixel_at(151, 100), 8);
  mix1_channel_freq[0] = 1201;
  EXPECT_EQ(draw_hg_ch0_marker(), 201);
  EXPECT_EQ(pixel_at(151, 100), 0);
  EXPECT_EQ(pixel_at(151, 105), 4) << "the row's background";
  mix1_channel_freq[0] = -1;
  EXPECT_EQ(draw_hg_ch0_marker(), 0);
  // Without an AFC frequency nothing is drawn.
  draw_hg_afc_marker();
  EXPECT_EQ(hg_afc_marker_x, 0);
  hg_row_colour = nullptr;
}

}  // namespace
