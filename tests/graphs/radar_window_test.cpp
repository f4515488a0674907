// The radar graph on the frame buffer: its record and defaults, the
// picture it draws from the sums, its entries, and the edge drags that
// make it anew.
#include <gtest/gtest.h>

#include <cmath>

#include "graph_fixture.h"
#include "graphs/radar.h"

namespace {

class RadarWindow : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    rx_mode = MODE_RADAR;
    set_chain(GraphChain{256, 10, 1024, 1});
    make_plain_wide_graph();
  }
  void TearDown() override {
    // The block is the window's own: the next mode's init frees it.
    rg_window_open = 0;
    GraphTest::TearDown();
  }
  // A window of the smallest size in the bottom left corner.
  static void save_small_window() {
    rg_par = RgParRecord{320, 320 + 6 * text_height, 10, 10 + 10 * text_width + 20, 3.0f, 10, 1};
    save_window_pars(WINPAR_RG);
  }
  // A press on box `box`, moved to (x, y) while held, then released.
  static void drag(int32_t box, int32_t x, int32_t y) {
    const ButtonBox& b = rg_buttons[box];
    mouse_cursor_x = (b.x1 + b.x2) / 2;
    mouse_cursor_y = (b.y1 + b.y2) / 2;
    mouse_left_state = 1;
    pick_rg_mouse_handler();
    ASSERT_TRUE(mouse_handler_installed && mouse_handler);
    mouse_handler();
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    mouse_handler();
    mouse_left_state = 2;
    if (mouse_handler) mouse_handler();
  }
};

TEST_F(RadarWindow, RecordOutsideItsLimitsGetsTheDefaults) {
  struct Case {
    const char* what;
    RgParRecord record;
    bool kept;
  } cases[] = {
      {"good", {320, 400, 10, 200, 2.0f, 5, 2}, true},
      {"5 text rows high", {320, 320 + 5 * text_height, 10, 200, 2.0f, 5, 2}, false},
      {"narrow", {320, 400, 10, 10 + 9 * text_width, 2.0f, 5, 2}, false},
      {"time 0", {320, 400, 10, 200, 0.0f, 5, 2}, false},
      {"gain 100", {320, 400, 10, 200, 2.0f, 5, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rg_par = c.record;
    save_window_pars(WINPAR_RG);
    no_of_screen_windows = 1;
    init_rg_window();
    ASSERT_EQ(rg_window_open, 1);
    if (c.kept) {
      EXPECT_EQ(rg_par.ybottom, c.record.ybottom);
      EXPECT_EQ(rg_par.gain, c.record.gain);
    } else {
      EXPECT_EQ(rg_par.ytop, wg_par.ybottom + 2);
      EXPECT_EQ(rg_par.xleft, static_cast<int32_t>(0.4 * screen_width + 2));
      EXPECT_EQ(rg_par.time, 3.0f);
      EXPECT_EQ(rg_par.zero, 10.0f);
    }
    EXPECT_EQ(rg_picture_cols, rg_par.xright - rg_par.xleft - 2);
    EXPECT_EQ(rg_picture_rows, rg_par.ybottom - rg_par.ytop - 2);
    EXPECT_EQ(screen_window_list[rg_list_index].type, WINDOW_RG);
    EXPECT_EQ(rg_pulse_interval, 100);
  }
}

// Before a pulse train is acquired only the box texts are drawn; after it,
// the picture: colour by log power, bins stretched across, rows upwards,
// the corners under the boxes left alone.
TEST_F(RadarWindow, UpdateDrawsThePictureBehindTheBoxes) {
  save_small_window();
  init_rg_window();
  const int32_t x = rg_par.xleft, y = rg_par.ytop, w = rg_par.xright - x + 1, h = rg_par.ybottom - y + 1;
  const std::string empty = picture_text(x, y, w, h);
  update_rg();
  EXPECT_EQ(picture_text(x, y, w, h), empty);
  rg_par.time = 7.5f;
  update_rg();
  EXPECT_EQ(screen_text(rg_buttons[RG_TIME].x1, rg_buttons[RG_TIME].x2, rg_buttons[RG_TIME].y1 + 2), "7.50");

  rg_bins = 10;
  rg_first_bin = 95;
  rg_end_bin = 105;
  rg_rows_per_pulse = 20;
  for (int32_t r = 0; r < 20; r++)
    for (int32_t j = 0; j < 10; j++)
      rg_picture[r * 10 + j] = static_cast<float>(std::pow(10.0, rg_colour_zero + (r + j) / rg_colour_gain + 0.01));
  update_rg();
  expect_golden("radar_picture", x, y, w, h);
}

TEST_F(RadarWindow, EntriesKeepTheirLimitsAndAreSaved) {
  init_rg_window();
  struct Case {
    int32_t box;
    double typed;
    float RgParRecord::*value;
    float kept;
  } cases[] = {
      {RG_TIME, 0, &RgParRecord::time, 0.01f},     {RG_TIME, 5000, &RgParRecord::time, 999},
      {RG_ZERO, 150, &RgParRecord::zero, 99},      {RG_ZERO, -7.5, &RgParRecord::zero, -7.5f},
      {RG_GAIN, 0, &RgParRecord::gain, 0.01f},     {RG_GAIN, 120, &RgParRecord::gain, 99},
      {RG_GAIN, 0.5, &RgParRecord::gain, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const ButtonBox& b = rg_buttons[c.box];
    mouse_cursor_x = (b.x1 + b.x2) / 2;
    mouse_cursor_y = (b.y1 + b.y2) / 2;
    mouse_left_state = 2;
    pick_rg_mouse_handler();
    mouse_handler();
    EXPECT_EQ(entry_field_kind, ENTRY_FLOAT);
    const int32_t requests = screen_request[SCREQ_RG_UPDATE];
    finish_entry(c.typed);
    EXPECT_EQ(rg_par.*c.value, c.kept);
    EXPECT_EQ(screen_request[SCREQ_RG_UPDATE], requests + 1);
    rg_par = RgParRecord{};
    ASSERT_EQ(read_window_pars(WINPAR_RG), 1);
    EXPECT_EQ(rg_par.*c.value, c.kept);
  }
  EXPECT_FLOAT_EQ(rg_colour_gain, 5);
  // A typed text that reads as no number keeps the value.
  entry_field_float = NAN;
  rg_gain_entry_done();
  EXPECT_EQ(rg_par.gain, 0.5f);
  EXPECT_FLOAT_EQ(rg_colour_zero, (-7.5f + 1) * 0.1f);
}

// A drag of the top edge makes the window anew at the new size; the pulse
// train is searched for again, so that nothing is drawn from a bin window
// or a row count of the old picture.
TEST_F(RadarWindow, EdgeDragMakesTheWindowAnewAndSearchesAgain) {
  init_rg_window();
  rg_bins = 300;
  rg_rows_per_pulse = 120;
  rg_tracker.tracking = 1;
  rg_tracker.row = 700;
  const int32_t top = rg_par.ytop + 40;
  drag(RG_TOP, rg_par.xleft + 50, top);
  EXPECT_EQ(rg_par.ytop, top);
  EXPECT_EQ(rg_picture_rows, rg_par.ybottom - top - 2);
  EXPECT_EQ(rg_bins, 0);
  EXPECT_EQ(rg_tracker.tracking, 0);
  EXPECT_EQ(rg_tracker.start, 700);
  EXPECT_FALSE(mouse_handler_installed);
  ASSERT_EQ(read_window_pars(WINPAR_RG), 1);
  EXPECT_EQ(rg_par.ytop, top);
  // No edge goes closer than 4 text rows or 10 text columns to the other.
  drag(RG_LEFT, rg_par.xright, rg_par.ytop + 20);
  EXPECT_EQ(rg_par.xleft, rg_par.xright - 10 * text_width);
}

}  // namespace
