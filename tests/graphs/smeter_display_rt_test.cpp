// The S-meter window and the coherent graph in the whole program, on the
// synthetic input whose carrier steps by 10 dB every two seconds in real
// time: the coherent graph at its fixed size opens and closes the S-meter
// with its "s" box, the mean trace steps by 10 dB x "ygain" / 10 pixels,
// the scale box changes the grid labels, a drag shows the level of a span,
// and "s-meter.txt" holds the newest average.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "smeter_on_display.h"

namespace {

// A run of columns on one row (within a pixel) of at least `length`.
struct Plateau {
  int32_t first, last, row;
};
std::vector<Plateau> plateaus(const std::map<int32_t, int32_t>& trace, int32_t length) {
  std::vector<Plateau> found;
  Plateau run{-1, -1, -1};
  for (const auto& [x, y] : trace) {
    if (run.first >= 0 && x == run.last + 1 && std::abs(y - run.row) <= 1) {
      run.last = x;
      continue;
    }
    if (run.first >= 0 && run.last - run.first + 1 >= length) found.push_back(run);
    run = {x, x, y};
  }
  if (run.first >= 0 && run.last - run.first + 1 >= length) found.push_back(run);
  return found;
}

TEST_F(SmeterOnDisplay, MeterTracesTheSteppingCarrier) {
  write_smeter_file();
  start_on_stepping_carrier();
  // The coherent graph at its fixed size, from the picture side.
  const int32_t side = (7 * text_width / 3 + 2) & ~1;
  EXPECT_EQ(cg_par.xright - cg_par.xleft, 3 * side + 2);
  EXPECT_EQ(cg_par.ybottom - cg_par.ytop, 5 * text_height + 3 * side + 6);
  ScreenPicture picture = shot("coherent_graph");
  for (int32_t x : {cg_par.xleft, cg_par.xright}) EXPECT_EQ(picture.at(x, cg_par.ytop + 5), 7) << "the frame";
  // Its "s" box: the buttons of the left column, "s" above "o".
  const int32_t box_x = cg_par.xleft + text_width - 1;
  const int32_t s_y = cg_par.ybottom - 5 * (text_height / 2) + 5;
  click(box_x, s_y);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_CG) == 1 && cg_par.meter_graph_on == 0; }, 5000));
  ASSERT_TRUE(eventually([&] { return pixels(shot("meter_closed"), 57, mg_par.xleft, mg_par.xright, mg_par.ytop, mg_par.ybottom) == 0; }, 5000))
      << "the S-meter's grid is gone";
  click(box_x, s_y);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_CG) == 1 && cg_par.meter_graph_on == 1; }, 5000));
  ASSERT_EQ(read_window_pars(WINPAR_MG), 1);
  EXPECT_EQ(mg_par.xleft, 120) << "the S-meter where its file put it";

  // The mean trace steps between two levels STEP_DB x ygain / 10 apart.
  std::vector<Plateau> levels;
  ASSERT_TRUE(eventually(
      [&] {
        picture = shot("meter");
        levels = plateaus(mean_trace(picture), 10);
        return levels.size() >= 3;
      },
      30000))
      << "plateaus of the mean trace: " << levels.size();
  const Plateau& a = levels[levels.size() - 3];
  const Plateau& b = levels[levels.size() - 2];
  EXPECT_NEAR(std::abs(a.row - b.row), STEP_DB * mg_par.ygain / 10, 1);

  // A drag over each plateau reads its level and the readings under it.
  const Plateau& low = a.row > b.row ? a : b;
  const Plateau& high = a.row > b.row ? b : a;
  std::vector<double> level;
  for (const Plateau& p : {low, high}) {
    const int32_t from = p.first + 2, to = p.last - 2;
    drag(from, to, (graph_top() + graph_bottom()) / 2);
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually(
        [&] {
          lines = readout(shot("readout"), from + text_width / 2);
          // An earlier readout further right may still show beside it.
          return lines[2].rfind("N=" + std::to_string(to - from + 1), 0) == 0;
        },
        5000))
        << lines[0] << " / " << lines[1] << " / " << lines[2] << " for columns " << from << " to " << to;
    ASSERT_EQ(lines[0].rfind("S", 0), 0u) << lines[0];
    level.push_back(std::stod(lines[0].substr(1)));
    EXPECT_EQ(lines[1].rfind("dev0.", 0), 0u) << lines[1];
  }
  EXPECT_NEAR(level[1] - level[0], STEP_DB, 0.3) << "levels " << level[0] << " and " << level[1];

  // s-meter.txt: one line, the average of the last readings, which lie on
  // one of the levels but while the carrier steps.
  std::string text;
  EXPECT_TRUE(eventually(
      [&] {
        text = read_file(dir + "s-meter.txt");
        if (std::count(text.begin(), text.end(), '\n') != 1) return false;
        const double v = std::stod(text);
        return std::abs(v - level[0]) < 0.3 || std::abs(v - level[1]) < 0.3;
      },
      10000))
      << text;

  // The scale box: dBm labels in place of the dB ones.
  auto has = [](const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  std::vector<std::string> labels = grid_labels(picture);
  EXPECT_TRUE(has(labels, "110.00") && has(labels, "120.00")) << ::testing::PrintToString(labels);
  click(mg_par.xleft + 3 * text_width, mg_par.ybottom - text_height / 2 - 2);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_MG) == 1 && mg_par.scale_type == MG_DBM; }, 5000));
  EXPECT_TRUE(eventually(
      [&] {
        labels = grid_labels(shot("dbm_scale"));
        return has(labels, "10.000") && has(labels, "20.000") && !has(labels, "110.00");
      },
      5000))
      << "labels from the top: " << ::testing::PrintToString(labels);
  // The readings are drawn again where they were: only the labels moved.
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<Plateau> again = plateaus(mean_trace(shot("dbm_traces")), 10);
        return std::any_of(again.begin(), again.end(), [&](const Plateau& p) { return std::abs(p.row - low.row) <= 1; }) &&
               std::any_of(again.begin(), again.end(), [&](const Plateau& p) { return std::abs(p.row - high.row) <= 1; });
      },
      5000));
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
