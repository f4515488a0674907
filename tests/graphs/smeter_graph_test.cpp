// The S-meter window on the frame buffer: its grid per scale, the scale
// box and the second FFT, the readout of a dragged span, "s-meter.txt",
// the bar of a narrow window, and the box actions held within what the
// window's file may hold.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "graphs/coherent_graph.h"
#include "graphs/graph_fixture.h"
#include "graphs/smeter_graph.h"
#include "narrowband/baseband_buffers.h"

namespace {

class SmeterGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    baseband_sampling_speed = 1000;
    wg_par.ybottom = 100;
    genparm[GENPARM_METER_AVERAGES] = 0;
    set_rings(1);
    mg_open = 0;
    mg_scale_changed = 0;
    cg_par.meter_graph_on = 1;
    hg_par.sellim_par[6] = 0;
  }
  void TearDown() override {
    close_smeter_file();
    mg_open = 0;
    smeter_mean = smeter_peak = nullptr;
    smeter_ring_size = 0;
    graph_window_open[GRAPH_MG] = nullptr;
    graph_window_rect[GRAPH_MG] = nullptr;
    GraphTest::TearDown();
  }
  void set_rings(int32_t rf) {
    ui.rx_rf_channels = rf;
    smeter_ring_size = 1024;
    mean_.assign(static_cast<size_t>(rf) * smeter_ring_size, 0.0f);
    peak_.assign(static_cast<size_t>(rf) * smeter_ring_size, 0.0f);
    smeter_mean = mean_.data();
    smeter_peak = peak_.data();
    smeter_write_index = 0;
  }
  // The window opened from a file that holds `p`, its scale drawn.
  void open_window(const MgParRecord& p) {
    mg_par = p;
    save_window_pars(WINPAR_MG);
    mg_par = MgParRecord{};
    mg_open = 0;
    update_mg_window_open();
    draw_mg_scale();
  }
  // A record the window takes: 1.2 text heights per 10 dB and the zero at
  // the bottom of the graph, in a wide window.
  static MgParRecord wide_record(int32_t scale) {
    set_mg_defaults();
    MgParRecord p = mg_par;
    p.xleft = 200;
    p.xright = 639;
    p.scale_type = scale;
    p.ygain = 1.2f * text_height;
    p.yzero = 0;
    return p;
  }
  // Readings appended to the rings (channel values interleaved), then drawn.
  void add_readings(const std::vector<float>& means) {
    const int32_t rf = ui.rx_rf_channels;
    for (size_t i = 0; i < means.size(); i += rf) {
      const int32_t at = smeter_write_index;
      for (int32_t c = 0; c < rf; c++) {
        smeter_mean[rf * at + c] = means[i + c];
        smeter_peak[rf * at + c] = means[i + c];
      }
      smeter_write_index = (at + 1) & (smeter_ring_size - 1);
      smeter_count++;
    }
    draw_mg_graph();
  }
  static void press(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    pending_mouse_command = WINDOW_MG;
    mouse_left_state = 1;
    pick_mg_mouse_handler();
    if (mouse_handler) mouse_handler();
  }
  static void release_at(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    mouse_left_state = 2;
    if (mouse_handler) mouse_handler();
  }
  static void click_box(int32_t box) {
    const ButtonBox& b = mg_buttons[box];
    press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
    release_at((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  }
  // The labels of the grid lines from the bottom of the graph up.
  static std::vector<std::string> grid_labels() {
    std::vector<std::string> labels;
    for (int32_t y = mg_layout.bottom; y >= mg_layout.top; y--)
      if (pixel_at(mg_layout.graph_left + 1, y) == 57)
        labels.push_back(screen_text(mg_par.xleft + 2, mg_layout.graph_left - 1, y - text_height / 2));
    return labels;
  }
  static std::vector<int32_t> grid_rows() {
    std::vector<int32_t> rows;
    for (int32_t y = mg_layout.bottom; y >= mg_layout.top; y--)
      if (pixel_at(mg_layout.graph_left + 1, y) == 57) rows.push_back(y);
    return rows;
  }
  // Text lines of the readout from its first row down.
  static std::vector<std::string> readout_lines(int32_t start, int32_t count) {
    std::vector<std::string> lines;
    const int32_t x = start + text_width / 2;
    for (int32_t k = 0; k < count; k++)
      lines.push_back(screen_text(x, x + 20 * text_width, mg_par.ytop + (2 + k) * text_height));
    return lines;
  }

  std::vector<float> mean_, peak_;
};

// The grid's labels from the bottom up, with the zero two text heights up:
// 10 dB steps 1.2 text heights apart at this gain, 12 dB steps of S units
// up to S9.
TEST_F(SmeterGraph, GridLabelsOfEveryScale) {
  struct Case {
    const char* name;
    int32_t scale;
    float calibration;
    std::vector<std::string> bottom_labels;
    size_t even_lines;
    double spacing;  // text heights
  };
  const Case cases[] = {
      {"S units: none below S0, 12 dB steps to S9, then 15 dB", MG_S_UNITS, 0,
       {"", "S0", "S2", "S4", "S6", "S8", "S9+15", "S9+30"}, 6, 1.44},
      {"dB", MG_DB, 0, {"-10.00", "0.0000", "10.000", "20.000"}, 4, 1.2},
      {"dBm with its calibration", MG_DBM, -6, {"-110.0", "-100.0", "-90.00", "-80.00"}, 4, 1.2},
      {"dB/Hz", MG_DB_HZ, 0, {"-120.0", "-110.0", "-100.0"}, 3, 1.2},
      {"S/N", MG_SN, 0, {"-10.00", "0.0000", "10.000"}, 3, 1.2},
  };
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgParRecord p = wide_record(c.scale);
    p.cal_dbm = c.calibration;
    p.yzero = 2.0f * text_height;
    open_window(p);
    const std::vector<std::string> labels = grid_labels();
    ASSERT_GE(labels.size(), c.bottom_labels.size());
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + c.bottom_labels.size()), c.bottom_labels);
    const std::vector<int32_t> rows = grid_rows();
    for (size_t k = 1; k < c.even_lines; k++) EXPECT_NEAR(rows[k - 1] - rows[k], c.spacing * text_height, 1) << k;
    mg_open = 0;
  }
}

// The scale box steps through the scales; S/N only with the second FFT,
// which the window's file must have to keep it. The calibration box shows
// the value of each scale.
TEST_F(SmeterGraph, ScaleBoxAndTheSecondFft) {
  for (int32_t second : {0, 1}) {
    SCOPED_TRACE(second ? "second FFT" : "no second FFT");
    genparm[GENPARM_ENABLE_SECOND_FFT] = second;
    open_window(wide_record(MG_SN));
    EXPECT_EQ(mg_par.scale_type, second ? MG_SN : MG_S_UNITS) << "the file's S/N";
    EXPECT_EQ(hg_par.sellim_par[6], second);
    mg_par.scale_type = MG_DB;
    mg_par.cal_dbm = 12.5f;
    make_mg_window(1);
    click_box(MG_SCALE_TYPE);
    draw_mg_scale();
    EXPECT_EQ(mg_par.scale_type, MG_DBM);
    const ButtonBox& cal = mg_buttons[MG_CALIBRATION];
    EXPECT_EQ(screen_text(cal.x1 + 3, cal.x2, cal.y1 + 2), "12.50000");
    click_box(MG_SCALE_TYPE);
    click_box(MG_SCALE_TYPE);
    EXPECT_EQ(mg_par.scale_type, second ? MG_SN : MG_S_UNITS);
    click_box(MG_SCALE_TYPE);
    EXPECT_EQ(mg_par.scale_type, second ? MG_S_UNITS : MG_DB);
    mg_open = 0;
  }
}

// A drag over the graph shows the mean of the readings between its columns
// (10 x the readings, less the scale's offset), their deviation and count.
TEST_F(SmeterGraph, ReadoutOfADraggedSpan) {
  struct Case {
    const char* name;
    int32_t rf, scale;
    std::vector<float> readings;
    int32_t from, to;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"two equal readings", 1, MG_DB, {1, 1, 2, 2, 3, 3}, 2, 3, {"S20.0000dB", "dev0.0000dB", "N=2"}},
      {"four readings", 1, MG_DB, {1, 1, 2, 2, 3, 3}, 1, 4, {"S20.0000dB", "dev7.0711dB", "N=4"}},
      {"dBm less its offset", 1, MG_DBM, {1, 1, 2, 2, 3, 3}, 2, 3, {"S-80.0000dBm", "dev0.0000dB", "N=2"}},
      {"two channels", 2, MG_DB, {1, 2, 1, 2, 3, 2, 3, 2}, 0, 3,
       {"S20.0000dB", "S20.0000dB", "dev10.0000dB", "dev0.0000dB", "N=4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_rings(c.rf);
    smeter_count = 0;
    MgParRecord p = wide_record(c.scale);
    p.cal_dbm = -6;
    open_window(p);
    add_readings(c.readings);
    const int32_t y = (mg_layout.top + mg_layout.bottom) / 2;
    press(mg_layout.graph_left + c.from, y);
    EXPECT_EQ(pixel_at(mg_layout.graph_left + c.from, mg_layout.top), 12) << "the start line";
    release_at(mg_layout.graph_left + c.to, y);
    EXPECT_NE(screen_request[SCREQ_MG_READOUT], screen_done[SCREQ_MG_READOUT]);
    draw_mg_readout();
    EXPECT_EQ(readout_lines(mg_layout.graph_left + c.from, static_cast<int32_t>(c.lines.size())), c.lines);
    mg_open = 0;
  }
}

TEST_F(SmeterGraph, ReadoutWithoutRoomShowsError) {
  open_window(wide_record(MG_DB));
  add_readings({1, 1, 1, 1});
  const int32_t start = mg_layout.graph_right - 10 * text_width;
  press(start, mg_layout.top + 5);
  release_at(start + 2, mg_layout.top + 5);
  draw_mg_readout();
  const std::string text = screen_text(mg_par.xleft, mg_par.xleft + 6 * text_width, mg_par.ytop + 3 * text_height);
  EXPECT_EQ(text.rfind("ERROR", 0), 0u) << text;
}

// With N averages the file holds one line, the mean of the last N readings
// (in dB), the seconds since it was opened and the line's number.
TEST_F(SmeterGraph, SmeterFileHoldsTheNewestAverage) {
  genparm[GENPARM_METER_AVERAGES] = 3;
  open_window(wide_record(MG_DB));
  add_readings({1.0f, 1.5f});
  EXPECT_EQ(read_file("s-meter.txt"), "") << "not before the third reading";
  add_readings({2.0f});
  std::string text = read_file("s-meter.txt");
  EXPECT_EQ(text.rfind("15.000000 ; ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "; 0 \n") << text;
  add_readings({2, 2, 2, 3});
  text = read_file("s-meter.txt");
  EXPECT_EQ(text.rfind("20.000000 ; ", 0), 0u) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "; 1 \n") << text;
}

TEST_F(SmeterGraph, SmeterFileThatCannotBeMadeIsFatal) {
  std::filesystem::create_directory("s-meter.txt");
  genparm[GENPARM_METER_AVERAGES] = 2;
  TmverrRecorder recorder;
  open_window(wide_record(MG_DB));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1206});
}

// A window narrower than 12.5 characters has no boxes: the level is a bar
// and the labels are cut to the width.
TEST_F(SmeterGraph, NarrowWindowShowsABar) {
  MgParRecord p = wide_record(MG_DB);
  p.xleft = 639 - 6 * text_width;
  open_window(p);
  ASSERT_TRUE(mg_layout.bar);
  for (int32_t b = MG_AVGNUM_UP; b < MG_BUTTON_COUNT; b++) EXPECT_EQ(mg_buttons[b].x1, -1) << b;
  std::vector<std::string> labels;
  for (int32_t y = mg_par.ybottom; y > mg_par.ytop; y--)
    for (const PlacedText& t : texts_along(frame_buffer_picture(), p.xleft + 2, p.xright - 1, y))
      if (t.x == p.xleft + 2) labels.push_back(t.text);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 3), (std::vector<std::string>{"0.000", "10.00", "20.00"}));
  add_readings({3, 4});
  const int32_t top = mg_layout.bottom - static_cast<int32_t>(4 * mg_par.ygain);
  const int32_t x = p.xleft + 3 * text_width;
  for (int32_t y = top + 1; y < mg_par.ybottom - 1; y++) ASSERT_EQ(pixel_at(x, y), 52) << y;
  EXPECT_NE(pixel_at(x, top - 2), 52);
}

// Every box and entry keeps its value within what the window's file may
// hold, so the window keeps its settings at the next start.
TEST_F(SmeterGraph, BoxActionsStayWithinTheFileLimits) {
  struct Case {
    const char* name;
    float speed;
    void (*set)(MgParRecord&);
    int32_t box;
    double typed;  // for the entry boxes
    bool (*check)(const MgParRecord&);
  };
  const Case cases[] = {
      {"Avgnum doubled at its limit", 1000, [](MgParRecord& p) { p.avgnum = 1 << 21; }, MG_AVGNUM_UP, 0,
       [](const MgParRecord& p) { return p.avgnum >= 1 << 21 && p.avgnum <= 3600000; }},
      {"Avgnum doubled at 2^30", 1e6f, [](MgParRecord& p) { p.avgnum = 1 << 30; }, MG_AVGNUM_UP, 0,
       [](const MgParRecord& p) { return p.avgnum == 1 << 30; }},
      {"Avgnum 1 halved", 1000, [](MgParRecord& p) { p.avgnum = 1; }, MG_AVGNUM_DOWN, 0,
       [](const MgParRecord& p) { return p.avgnum == 1; }},
      {"ygain raised near its limit", 1000, [](MgParRecord& p) { p.ygain = 90000; }, MG_GAIN_UP, 0,
       [](const MgParRecord& p) { return p.ygain == 100000; }},
      {"ygain lowered near its limit", 1000, [](MgParRecord& p) { p.ygain = 0.012f; }, MG_GAIN_DOWN, 0,
       [](const MgParRecord& p) { return p.ygain == 0.01f; }},
      {"dBm calibration typed too large", 1000, [](MgParRecord& p) { p.scale_type = MG_DBM; }, MG_CALIBRATION,
       5000, [](const MgParRecord& p) { return p.cal_dbm == 1000; }},
      {"S-unit calibration typed too small", 1000, [](MgParRecord& p) { p.scale_type = MG_S_UNITS; },
       MG_CALIBRATION, -500, [](const MgParRecord& p) { return p.cal_s_units == -100; }},
      {"dB/Hz calibration typed too small", 1000, [](MgParRecord& p) { p.scale_type = MG_DB_HZ; },
       MG_CALIBRATION, -2000, [](const MgParRecord& p) { return p.cal_dbhz == -1000; }},
      {"sigshift typed too large", 1000, [](MgParRecord& p) { p.scale_type = MG_SN; }, MG_SIGSHIFT, 2000,
       [](const MgParRecord& p) { return p.cal_sn_sigshift == 1000; }},
  };
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    baseband_sampling_speed = c.speed;
    MgParRecord p = wide_record(MG_DB);
    c.set(p);
    open_window(p);
    ASSERT_EQ(std::memcmp(&mg_par, &p, sizeof p), 0) << "the file's record is taken";
    click_box(c.box);
    if (c.box == MG_CALIBRATION || c.box == MG_SIGSHIFT) finish_entry(c.typed);
    EXPECT_TRUE(c.check(mg_par));
    const MgParRecord changed = mg_par;
    mg_open = 0;
    update_mg_window_open();
    EXPECT_EQ(std::memcmp(&mg_par, &changed, sizeof changed), 0) << "the next start keeps the record";
    mg_open = 0;
  }
}

}  // namespace
