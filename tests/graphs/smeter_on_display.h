// The S-meter window, the coherent graph and the oscilloscopes in the whole
// program, on the synthetic input whose carrier steps by 10 dB every two
// seconds: SSB started on it and the carrier picked, the S-meter's trace,
// readout and grid read from screenshots.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "app/program_under_x.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "graphs/smeter_graph.h"

inline constexpr double STEP_DB = 10;
inline constexpr int32_t METER_AVERAGES = 4;
inline constexpr const char* TIMF3_GAIN = "0.00003";

class SmeterOnDisplay : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    ui.operator_skill = 3;
    use_mode_defaults(MODE_SSB);
    genparm[GENPARM_METER_AVERAGES] = METER_AVERAGES;
  }

  // The S-meter window's file before the start: a wide window below the
  // baseband graph, in dB, 30 pixels per 10 dB, the mean trace only, and
  // the carrier's two levels below the rows of the readout.
  void write_smeter_file() {
    rx_mode = MODE_SSB;
    mg_par = MgParRecord{356, 516, 120, 830, MG_DB, 256, 2, MG_PAR_CHECK, 30, -318, 0, 0, 0, 0, 0};
    save_window_pars(WINPAR_MG);
  }

  // SSB on the stepping carrier, picked on the wide graph; the window
  // files read from the run directory.
  void start_on_stepping_carrier() {
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"}, {{"TAMREL_SYNTHETIC_STEP_DB", std::to_string(STEP_DB)}});
    await_window();
    keys("d");
    pick_carrier();
  }
  void pick_carrier() {
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; },
                           10000));
    const double tone_mhz = fg_par.center_freq + 5000e-6;
    GraphSignal tone;
    eventually(
        [&] {
          tone = find_on_wide_graph(shot("wide_graph"), tone_mhz);
          return tone.stands_out;
        },
        10000);
    ASSERT_TRUE(shown_at_its_column(tone, 2));
    tone_column = tone.peak;
    click(tone_column, (wg_par.yborder + wg_par.ybottom) / 2);
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_CG) == 1 && read_window_pars(WINPAR_MG) == 1; },
                           10000));
  }
  // The mode ended with X and started again with the baseband graph's
  // "Oscill ON" set in its file and its gain lowered; the carrier picked
  // at its column again (the traces soon cover the baseband graph).
  void restart_with_timf3_oscilloscope() {
    keys("x");
    ASSERT_TRUE(shows("B = Back to SSB without change"));
    std::string bg = read_file(dir + "par_ssb_bg");
    const std::string on = "Oscill ON [";
    ASSERT_NE(bg.find(on), std::string::npos) << bg;
    bg.replace(bg.find(on) + on.size(), 1, "1");
    const std::string gain = "Oscill gain [";
    ASSERT_NE(bg.find(gain), std::string::npos) << bg;
    const size_t at = bg.find(gain) + gain.size();
    bg.replace(at, bg.find(']', at) - at, TIMF3_GAIN);
    write_file(dir + "par_ssb_bg", bg);
    keys("b");
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_BG) == 1 && bg_par.oscill_on == 1; }, 10000));
    usleep(1000000);
    click(tone_column, (wg_par.yborder + wg_par.ybottom) / 2);
  }
  int32_t tone_column = -1;
  // A trace of its colour (10 for I, 13 for Q) on each base row of the
  // timf3 oscilloscope, n = 2 x RF channels of them from the bottom up:
  // in most columns of the left half, within half a row distance of it.
  void expect_timf3_traces(int32_t rf) {
    const int32_t n = 2 * rf;
    ScreenPicture picture;
    std::vector<int32_t> near;
    EXPECT_TRUE(eventually(
        [&] {
          picture = shot("timf3_oscilloscope");
          const int32_t width = picture.width, height = picture.height, reach = height / (2 * (n + 2));
          near.clear();
          for (int32_t j = 0; j < n; j++) {
            const int32_t base = height - (n - j + 1) * height / (n + 2);
            int32_t columns = 0;
            for (int32_t x = 0; x < width / 2; x++)
              for (int32_t y = base - reach; y <= base + reach; y++)
                if (picture.at(x, y) == (j % 2 == 0 ? 10 : 13)) {
                  columns++;
                  break;
                }
            near.push_back(columns);
          }
          return std::all_of(near.begin(), near.end(), [&](int32_t c) { return c > width / 4; });
        },
        10000))
        << "columns near each base row: " << ::testing::PrintToString(near);
  }
  // A press at x1 and its release at x2 on row y.
  void drag(int32_t x1, int32_t x2, int32_t y) {
    const std::string at = " " + std::to_string(y);
    x("xdotool mousemove --window " + window + " " + std::to_string(x1) + at + " mousedown 1");
    usleep(300000);
    x("xdotool mousemove --window " + window + " " + std::to_string(x2) + at);
    usleep(300000);
    x("xdotool mouseup 1");
    usleep(300000);
  }

  // The S-meter's graph rows and columns by its file.
  int32_t graph_top() const { return mg_par.ytop + text_height + 3; }
  int32_t graph_bottom() const { return mg_par.ybottom - text_height - 5; }
  int32_t graph_left() const { return mg_par.xleft + 7 * text_width; }
  // The topmost row of the mean trace in each column that shows it.
  std::map<int32_t, int32_t> mean_trace(const ScreenPicture& picture) const {
    std::map<int32_t, int32_t> rows;
    for (int32_t x = graph_left(); x < mg_par.xright; x++) {
      const int32_t y = highest_row(picture, x, graph_top(), graph_bottom(), {14});
      if (y <= graph_bottom()) rows[x] = y;
    }
    return rows;
  }
  // The texts of the readout's lines at x.
  std::vector<std::string> readout(const ScreenPicture& picture, int32_t x) const {
    std::vector<std::string> lines;
    for (int32_t k = 0; k < 3; k++)
      lines.push_back(glyphs_along(picture, x, x + 20 * text_width, mg_par.ytop + (2 + k) * text_height));
    return lines;
  }
  // The labels of the grid lines from the top.
  std::vector<std::string> grid_labels(const ScreenPicture& picture) const {
    std::vector<std::string> labels;
    for (int32_t y = graph_top(); y <= graph_bottom(); y++)
      if (picture.at(graph_left() + 1, y) == 57)
        labels.push_back(glyphs_along(picture, mg_par.xleft + 2, graph_left() - 1, y - text_height / 2));
    return labels;
  }
  // Pixels of a colour over a part of the screen.
  static int32_t pixels(const ScreenPicture& picture, int32_t colour, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    int32_t count = 0;
    for (int32_t y = y1; y <= y2; y++)
      for (int32_t x = x1; x <= x2; x++) count += picture.at(x, y) == colour;
    return count;
  }
};
