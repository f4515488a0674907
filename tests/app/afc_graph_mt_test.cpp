// The AFC graph in the whole program: the demo replayed with AFC on shows
// the window with its frame, boxes, bars and scales clear of the other
// graphs, its arrow changes the frequency range it shows, and a Morse
// signal picked in the wide graph is tracked there column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "demo_on_display.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "program_under_x.h"

namespace {

// The demo's stronger Morse signal, 5 kHz above its centre.
constexpr double MORSE_MHZ = 7.055;

// The topmost row of the colour in each column of the graph that has it,
// by column.
std::vector<std::pair<int32_t, int32_t>> trace_of(const ScreenPicture& picture, int32_t colour) {
  const int32_t top = ag_par.ytop + text_height + 3, bottom = ag_par.ybottom - text_height - 5;
  std::vector<std::pair<int32_t, int32_t>> points;
  for (int32_t x = ag_par.xleft + 13 * text_width / 2; x < ag_par.xright - 2 * text_width; x++)
    for (int32_t y = top; y < bottom; y++)
      if (picture.at(x, y) == colour) {
        points.emplace_back(x, y);
        break;
      }
  return points;
}

// Rows the trace climbs from its first third of columns to its last third,
// by the medians of their rows (a stray measured point does not count).
double climb_of(const std::vector<std::pair<int32_t, int32_t>>& points) {
  const size_t third = points.size() / 3;
  if (third == 0) return 0;
  auto median_row = [&](size_t from) {
    std::vector<int32_t> rows;
    for (size_t i = from; i < from + third; i++) rows.push_back(points[i].second);
    std::nth_element(rows.begin(), rows.begin() + third / 2, rows.end());
    return rows[third / 2];
  };
  return median_row(0) - median_row(points.size() - third);
}

bool overlap(const AgParRecord& a, int32_t xleft, int32_t xright, int32_t ytop, int32_t ybottom) {
  return a.xleft <= xright && xleft <= a.xright && a.ytop <= ybottom && ytop <= a.ybottom;
}

class AfcGraphOnDisplay : public DemoOnDisplay {
 protected:
  // The demo replayed with AFC on; ag_par, wg_par and bg_par hold the files
  // of the windows.
  void replay_with_afc() {
    make_demo_settings({{"Enable AFC/SPUR/DECODE [0]", "Enable AFC/SPUR/DECODE [1]"}});
    start_demo_program();
    keys("1");
    fs::current_path(run_dir);
    rx_mode = MODE_CW;
    alt_parfile_name = "par_demo";
    ASSERT_TRUE(eventually(
        [] {
          return read_window_pars(WINPAR_AG) == 1 && read_window_pars(WINPAR_WG) == 1 &&
                 read_window_pars(WINPAR_BG) == 1;
        },
        20000))
        << log();
  }
  // The glyphs of the row of boxes along the bottom of the AFC graph.
  static std::string boxes_of(const ScreenPicture& picture) {
    return glyphs_along(picture, ag_par.xleft, ag_par.xright, ag_par.ybottom - text_height - 1);
  }
  // Columns of the graph that show a point of the colour.
  static int32_t columns_with(const ScreenPicture& picture, int32_t colour) {
    return static_cast<int32_t>(trace_of(picture, colour).size());
  }
  void end_the_run() {
    keys("x");
    EXPECT_TRUE(shows("B = Back to Normal CW without change"));
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
  }
};

TEST_F(AfcGraphOnDisplay, ShowsItsFrameBoxesBarsAndScales) {
  replay_with_afc();
  ScreenPicture picture;
  ASSERT_TRUE(eventually(
      [&] {
        picture = shot("afc_graph");
        return boxes_of(picture).find("Del") != std::string::npos;
      },
      20000))
      << "the boxes read \"" << boxes_of(picture) << "\"";
  const std::string boxes = boxes_of(picture);
  EXPECT_EQ(boxes.rfind("MWAvg", 0), 0u) << boxes;
  EXPECT_NE(boxes.find("Fit25"), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("Del17"), std::string::npos) << boxes;
  for (int32_t x : {ag_par.xleft, ag_par.xright})
    for (int32_t y : {ag_par.ytop + 5, ag_par.ybottom - 5}) EXPECT_EQ(picture.at(x, y), 7) << "the frame at " << x << "," << y;
  // The three bars stand on the graph bottom, each in its colour.
  const int32_t graph_bottom = ag_par.ybottom - text_height - 4;
  int32_t x = ag_par.xleft + 2 + text_width / 2;
  for (int32_t colour : {34, 35, 16}) {
    EXPECT_EQ(picture.at(x, graph_bottom - 1), colour) << "the bar at " << x;
    x += text_width + 2;
  }
  // The dB scale: its 0 dB line along the graph bottom, labelled.
  EXPECT_EQ(picture.at(ag_par.xright - 3 * text_width, graph_bottom), 31);
  EXPECT_EQ(glyphs_along(picture, ag_par.xright - 2 * text_width - 2, ag_par.xright,
                         graph_bottom - text_height / 2 + 2),
            "0");
  // Clear of the wide and the baseband graph.
  EXPECT_FALSE(overlap(ag_par, wg_par.xleft, wg_par.xright, wg_par.ytop, wg_par.ybottom));
  EXPECT_FALSE(overlap(ag_par, bg_par.xleft, bg_par.xright, bg_par.ytop, bg_par.ybottom));

  // The up arrow halves the frequency range, and the window saves it.
  const float range = ag_par.freq_range;
  click(ag_par.xleft + text_width, ag_par.ytop + text_height / 2 + 3);
  EXPECT_TRUE(eventually([&] { return read_window_pars(WINPAR_AG) == 1 && ag_par.freq_range == range / 2; }, 10000))
      << "the range is " << ag_par.freq_range;
  end_the_run();
}

// The AFC tracks the Morse signal picked in the wide graph: the frequency
// handed to mix1 and the measured peaks fill the graph's columns and go on
// coming as the transforms do.
TEST_F(AfcGraphOnDisplay, TracksThePickedSignalColumnByColumn) {
  replay_with_afc();
  GraphSignal morse;
  ASSERT_TRUE(eventually(
      [&] {
        morse = find_on_wide_graph(shot("wide_graph"), MORSE_MHZ);
        return morse.stands_out;
      },
      30000));
  click(morse.peak, (wg_par.yborder + wg_par.ybottom) / 2);
  ScreenPicture picture;
  ASSERT_TRUE(eventually(
      [&] {
        picture = shot("tracking");
        return columns_with(picture, 15) >= 10 && columns_with(picture, 10) >= 10;
      },
      30000))
      << "used " << columns_with(picture, 15) << ", measured " << columns_with(picture, 10) << " columns";
  // The measured points go on changing: new columns come, and once the graph
  // is full it scrolls.
  const auto measured = trace_of(picture, 10);
  EXPECT_TRUE(eventually([&] { return trace_of(shot("tracking_later"), 10) != measured; }, 10000));
  const std::string label = glyphs_along(picture, ag_par.xleft + 9 * text_width / 2, ag_par.xright, ag_par.ytop + 2);
  EXPECT_EQ(label.rfind("7055.", 0), 0u) << "the frequency handed to mix1: " << label;
  end_the_run();
}

// The demo's drifting carrier picked with the AFC: the frequency handed to
// mix1 (15) and the measured peaks (10) climb with it in a frequency range
// wide enough to show the drift, with the fitted line (12) under them,
// showing where they part from it.
TEST_F(AfcGraphOnDisplay, TracesClimbWithTheDriftingCarrier) {
  make_demo_settings({{"Enable AFC/SPUR/DECODE [0]", "Enable AFC/SPUR/DECODE [1]"},
                      {"AFC max drift Hz/minute [100]", "AFC max drift Hz/minute [3000]"}});
  start_demo_program();
  keys("1");
  ASSERT_FALSE(std::isnan(pick_drifting_carrier()));
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_AG) == 1; }, 10000));
  // The down arrow widens the range 1.6 times a press: from 30 Hz to 315.
  for (int32_t press = 0; press < 5; press++) {
    const float range = ag_par.freq_range;
    click(ag_par.xleft + 3 * text_width, ag_par.ytop + text_height / 2 + 3);
    ASSERT_TRUE(eventually([&] { return read_window_pars(WINPAR_AG) == 1 && ag_par.freq_range > range; }, 10000));
  }
  ScreenPicture picture;
  EXPECT_TRUE(eventually(
      [&] {
        picture = shot("afc_drift");
        return columns_with(picture, 15) >= 100 && columns_with(picture, 10) >= 50 && columns_with(picture, 12) > 0;
      },
      20000))
      << "used " << columns_with(picture, 15) << ", measured " << columns_with(picture, 10) << ", fitted "
      << columns_with(picture, 12) << " columns";
  // 37.5 Hz a second, about 165 rows for 315 Hz.
  for (int32_t colour : {15, 10}) EXPECT_GT(climb_of(trace_of(picture, colour)), 5) << "colour " << colour;
  end_the_run();
}

}  // namespace
