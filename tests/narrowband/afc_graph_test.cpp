// The AFC graph: its file and the checks of its record, the averaging count
// and the fit and delay limits, the widening of a narrow window, channel 0's
// traces on the frame buffer, the mouse on its boxes and bars, its help and
// its block.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "graphs/graph_fixture.h"
#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"

namespace {

// Stored transforms of the spectrum source; the averaging count is held to
// N - 2 = 62 by them.
constexpr int32_t N = 64;

// A record that the window takes as it is, and what the window made of it.
class AfcGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
    genparm[GENPARM_AFC_LOCK_RANGE] = 100;
    genparm[GENPARM_AFC_MAX_DRIFT] = 10;
    mix1_source_transforms = N;
    mix1_bins_per_hz = 1;
    mix1_source_seconds = 0.1f;
    rings.assign(8 * N, -1.0f);
    afc_freq_ring = rings.data();
    mix1_fft1_slot = 0;
    afc_transform_index = 0;
    afc_restart_delay = 0;
    narrowband_state = -1;
  }
  void TearDown() override {
    afc_freq_ring = nullptr;
    GraphTest::TearDown();
  }

  // The window made from a file that holds `p`.
  void make_from_file(const AgParRecord& p) {
    ag_par = p;
    save_window_pars(WINPAR_AG);
    ag_par = AgParRecord{};
    init_ag_window();
  }
  // The window with the defaults, as the first start of a mode makes it.
  AgParRecord make_defaults() {
    init_ag_window();
    return ag_par;
  }
  // The record in the file.
  static AgParRecord saved() {
    const AgParRecord now = ag_par;
    EXPECT_EQ(read_window_pars(WINPAR_AG), 1);
    const AgParRecord file = ag_par;
    ag_par = now;
    return file;
  }
  static bool file_holds(const AgParRecord& p) {
    const AgParRecord file = saved();
    return std::memcmp(&file, &p, sizeof p) == 0;
  }
  static int32_t centre_x(const ButtonBox& b) { return (b.x1 + b.x2) / 2; }
  static int32_t centre_y(const ButtonBox& b) { return (b.y1 + b.y2) / 2; }
  void click_box(int32_t box) { click(WINDOW_AG, centre_x(ag_buttons[box]), centre_y(ag_buttons[box])); }
  // A press at (x, y), held while the mouse goes to (to_x, to_y); then the
  // release.
  static void press_and_move(int32_t x, int32_t y, int32_t to_x, int32_t to_y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    pending_mouse_command = WINDOW_AG;
    mouse_left_state = 1;
    pick_ag_mouse_handler();
    mouse_handler();
    mouse_cursor_x = to_x;
    mouse_cursor_y = to_y;
    mouse_handler();
  }
  static void release() {
    mouse_left_state = 2;
    mouse_handler();
  }
  static void drag_bar(int32_t k, int32_t y) {
    press_and_move(centre_x(ag_bars[k]), ag_bars[k].y2 - 1, centre_x(ag_bars[k]), y);
    release();
  }
  // The text in colour 7 from (x1, y) to x2, whatever lies behind it.
  static std::string grey_text(int32_t x1, int32_t x2, int32_t y) {
    ScreenPicture picture = frame_buffer_picture();
    for (int16_t& c : picture.colours) c = c == 7 ? 7 : 0;
    return glyphs_along(picture, x1, x2, y);
  }
  // The row of a frequency on the axis of the last redraw around g.
  static int32_t row_of(double hz, double g) {
    const AgLayout& l = ag_layout;
    const double per_px = ag_par.freq_range / static_cast<double>(l.graph_bottom - l.graph_top);
    return static_cast<int32_t>(l.graph_bottom - (hz - (g - ag_par.freq_range / 2.0)) / per_px);
  }
  // Pixels of a trace colour in the graph.
  static int32_t trace_pixels() {
    int32_t count = 0;
    const AgLayout& l = ag_layout;
    for (int32_t y = l.graph_top + 1; y < l.graph_bottom; y++)
      for (int32_t x = l.graph_left; x < l.graph_left + l.graph_width; x++) {
        const int32_t c = pixel_at(x, y);
        count += c == 10 || c == 12 || c == 14 || c == 15;
      }
    return count;
  }

  std::vector<float> rings;
};

TEST_F(AfcGraph, DefaultsOnTheFirstStartAndTheFileRoundTrip) {
  const AgParRecord d = make_defaults();
  EXPECT_EQ(d.check, AG_PAR_CHECK);
  EXPECT_EQ(d.mode, 2);
  EXPECT_EQ(d.avgnum, 11);
  EXPECT_EQ(d.window, 1);
  EXPECT_EQ(d.fit_points, 25);
  EXPECT_EQ(d.delay, 17);
  EXPECT_FLOAT_EQ(d.freq_range, 20);
  // 0.9 and 0.7 of the height; 0.3 of the width at the right edge, which
  // is too narrow for 24 characters and grows to the left.
  EXPECT_EQ(d.ybottom, 432);
  EXPECT_EQ(d.ytop, 336);
  EXPECT_EQ(d.xright, 639);
  EXPECT_EQ(d.xleft, 639 - (6 * 8 + 24 * 8 + 2));
  EXPECT_TRUE(file_holds(d)) << "the defaults are saved";

  AgParRecord changed = d;
  changed.mode = 0;
  changed.avgnum = 21;
  changed.window = 0;
  changed.fit_points = 30;
  changed.delay = 12;
  changed.freq_range = 50;
  make_from_file(changed);
  EXPECT_EQ(ag_par.mode, 0);
  EXPECT_EQ(ag_par.avgnum, 21);
  EXPECT_EQ(ag_par.window, 0);
  EXPECT_EQ(ag_par.fit_points, 30);
  EXPECT_EQ(ag_par.delay, 12);
  EXPECT_FLOAT_EQ(ag_par.freq_range, 50);
  EXPECT_EQ(afc_avgnum, 21);
  EXPECT_TRUE(file_holds(ag_par));
}

TEST_F(AfcGraph, RecordChecks) {
  const AgParRecord d = make_defaults();
  struct Case {
    const char* what;
    void (*spoil)(AgParRecord&);
    void (*expect)(const AgParRecord& now, const AgParRecord& defaults);
  };
  const Case cases[] = {
      {"mode 1 tracks", [](AgParRecord& p) { p.mode = 1; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.mode, 2); }},
      {"mode 3", [](AgParRecord& p) { p.mode = 3; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.mode, 2); }},
      {"mode -1", [](AgParRecord& p) { p.mode = -1; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.mode, 2); }},
      {"mode 0 stays", [](AgParRecord& p) { p.mode = 0; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.mode, 0); }},
      {"avgnum 1000", [](AgParRecord& p) { p.avgnum = 1000; },
       [](const AgParRecord& p, const AgParRecord&) {
         EXPECT_EQ(p.avgnum, 5);
         EXPECT_EQ(afc_avgnum, 5);
       }},
      {"avgnum -1", [](AgParRecord& p) { p.avgnum = -1; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.avgnum, 5); }},
      {"avgnum 999 is kept, the count held to the ring", [](AgParRecord& p) { p.avgnum = 999; },
       [](const AgParRecord& p, const AgParRecord&) {
         EXPECT_EQ(p.avgnum, 999);
         EXPECT_EQ(afc_avgnum, 61);
       }},
      {"window keeps bit 0", [](AgParRecord& p) { p.window = 6; }, [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.window, 0); }},
      {"wrong check", [](AgParRecord& p) {
         p.check = AG_PAR_CHECK - 1;
         p.mode = 0;
         p.avgnum = 3;
       },
       [](const AgParRecord& p, const AgParRecord& d) { EXPECT_EQ(std::memcmp(&p, &d, sizeof p), 0); }},
      {"freq range too wide", [](AgParRecord& p) { p.freq_range = 1e6f; },
       [](const AgParRecord& p, const AgParRecord&) { EXPECT_FLOAT_EQ(p.freq_range, 5000); }},
      {"freq range 0", [](AgParRecord& p) { p.freq_range = 0; },
       [](const AgParRecord& p, const AgParRecord&) { EXPECT_FLOAT_EQ(p.freq_range, 0.01f); }},
      {"min S/N below its floor", [](AgParRecord& p) { p.min_sn = 0.5f; },
       [](const AgParRecord& p, const AgParRecord&) { EXPECT_FLOAT_EQ(p.min_sn, 1.1f); }},
      {"lock range beyond its bar", [](AgParRecord& p) { p.lock_range = 1e30f; },
       [](const AgParRecord& p, const AgParRecord&) {
         const double hb = ag_layout.graph_bottom - p.ytop;
         EXPECT_FLOAT_EQ(p.lock_range, (ag_layout.graph_bottom - ag_bars[1].y1) * p.freq_range * 0.5 / hb);
         EXPECT_EQ(ag_bar_y[1], ag_bars[1].y1);
       }},
      {"negative search range", [](AgParRecord& p) { p.search_range = -2; },
       [](const AgParRecord& p, const AgParRecord&) {
         EXPECT_FLOAT_EQ(p.search_range, 0);
         EXPECT_EQ(ag_bar_y[2], ag_layout.graph_bottom);
       }},
      {"off the screen", [](AgParRecord& p) {
         p.xleft = -500;
         p.xright = 2000;
       },
       [](const AgParRecord& p, const AgParRecord& d) {
         EXPECT_EQ(p.xleft, d.xleft);
         EXPECT_EQ(p.xright, d.xright);
       }},
      {"fit points beyond the ring", [](AgParRecord& p) { p.fit_points = 1000; },
       [](const AgParRecord& p, const AgParRecord&) { EXPECT_EQ(p.fit_points, N + 1 - 11); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgParRecord p = d;
    c.spoil(p);
    make_from_file(p);
    c.expect(ag_par, d);
    EXPECT_TRUE(file_holds(ag_par)) << "the checked record is saved";
  }
}

TEST_F(AfcGraph, AveragingCount) {
  make_defaults();
  // 0.75 of the graph width lies above the limit of the ring.
  ASSERT_EQ(afc_avgnum_limit, N - 2);
  ASSERT_GT(0.75 * ag_layout.graph_width, N);
  struct Case {
    int32_t current, wanted, count;
  };
  const Case cases[] = {
      {0, 10, 11},  {0, 11, 11}, {0, 0, 1}, {0, -5, 1},
      // An even limit: the odd count below it, within the weights.
      {0, 1000, 61},
      // Changes under 15 % are ignored.
      {11, 12, 11}, {11, 15, 15},
  };
  for (const Case& c : cases) {
    afc_avgnum = c.current;
    afc_avg_half = c.current / 2;
    afc_ready_count = ag_par.fit_points + c.current / 2;
    set_afc_avgnum(c.wanted);
    EXPECT_EQ(afc_avgnum, c.count) << c.current << " " << c.wanted;
    EXPECT_EQ(afc_avg_half, c.count / 2);
    EXPECT_EQ(afc_ready_count, ag_par.fit_points + c.count / 2);
  }
  // The count is shown in its box, where the entry field opens.
  const ButtonBox& box = ag_buttons[AG_AVGNUM];
  EXPECT_EQ(screen_text(box.x1 + 7 * text_width / 2 - 1, box.x2, box.y1 + 2), "15");

  // Sine weights summing to 1, largest in the middle; then flat ones.
  afc_avgnum = 0;
  set_afc_avgnum(11);
  double sum = 0;
  for (int32_t k = 0; k < 11; k++) sum += afc_weights[k];
  EXPECT_NEAR(sum, 1, 1e-6);
  EXPECT_FLOAT_EQ(afc_weights[2], afc_weights[8]);
  EXPECT_GT(afc_weights[5], afc_weights[4]);
  EXPECT_FLOAT_EQ(afc_weight_noise, 1.414f / std::sqrt(11.0f));
  ag_par.window = 0;
  afc_avgnum = 0;
  set_afc_avgnum(11);
  for (int32_t k = 0; k < 11; k++) EXPECT_FLOAT_EQ(afc_weights[k], 1.0f / 11);
  EXPECT_FLOAT_EQ(afc_weight_noise, 1 / std::sqrt(11.0f));

  // Over a long ring the graph width holds the count: 0.75 G, made odd.
  mix1_source_transforms = 1024;
  init_ag_window();
  afc_avgnum = 0;
  set_afc_avgnum(500);
  EXPECT_EQ(afc_avgnum, static_cast<int32_t>(0.75 * ag_layout.graph_width) | 1);

  // No count of 1 or more can be had: the run stops.
  TmverrRecorder recorder;
  afc_avgnum_limit = 0;
  set_afc_avgnum(5);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{72591});
}

TEST_F(AfcGraph, FitPointsAndDelay) {
  make_defaults();
  struct Case {
    int32_t fit, delay, avgnum, state, restart_delay;
    int32_t fit_after, delay_after;
    bool restart;
  };
  const Case cases[] = {
      {25, 17, 11, -1, 0, 25, 17, false},
      // The delay stays within half the fit and half the average.
      {25, 40, 11, -1, 0, 25, 17, false},
      {0, -3, 11, -1, 0, 1, 0, false},
      // The fit and the average together fit the ring; the fit is held to
      // the averaging limit.
      {100, 17, 11, -1, 0, N + 1 - 11, 17, false},
      {100, 17, 1, -1, 0, N - 2, 17, false},
      // A running chain restarts when the delay differs from its own.
      {25, 10, 11, 0, 17, 25, 10, true},
      {25, 17, 11, 0, 17, 25, 17, false},
  };
  for (const Case& c : cases) {
    ag_par.fit_points = c.fit;
    ag_par.delay = c.delay;
    afc_avgnum = c.avgnum;
    afc_avg_half = c.avgnum / 2;
    narrowband_state = c.state;
    afc_restart_delay = c.restart_delay;
    narrowband_setup_count = 0;
    clamp_ag_fit_delay();
    EXPECT_EQ(ag_par.fit_points, c.fit_after) << c.fit << " " << c.delay << " " << c.avgnum;
    EXPECT_EQ(ag_par.delay, c.delay_after) << c.fit << " " << c.delay;
    EXPECT_EQ(afc_delay_transforms, c.delay_after);
    EXPECT_EQ(afc_ready_count, c.fit_after + c.avgnum / 2);
    EXPECT_EQ(narrowband_setup_count, c.restart ? 1 : 0) << c.fit << " " << c.delay;
  }
}

// A window narrower than 24 characters, or than the fit points and 20, is
// widened around its centre to fit them and 6 characters of margins.
TEST_F(AfcGraph, NarrowWindowsAreWidened) {
  const AgParRecord d = make_defaults();
  struct Case {
    int32_t xleft, xright, fit, transforms;
    int32_t xleft_after, xright_after;
  };
  const int32_t half = (6 * 8 + 24 * 8 + 2) / 2;
  const Case cases[] = {
      {100, 400, 25, N, 100, 400},
      {200, 300, 25, N, 250 - half, 250 + half},
      {0, 100, 25, N, 0, 2 * half},
      {539, 639, 25, N, 639 - 2 * half, 639},
      // 250 fit points ask for more than 24 characters.
      {100, 380, 250, 512, 240 - (6 * 8 + 270 + 2) / 2, 240 + (6 * 8 + 270 + 2) / 2},
  };
  for (const Case& c : cases) {
    mix1_source_transforms = c.transforms;
    AgParRecord p = d;
    p.xleft = c.xleft;
    p.xright = c.xright;
    p.fit_points = c.fit;
    make_from_file(p);
    EXPECT_EQ(ag_par.xleft, c.xleft_after) << c.xleft << ".." << c.xright;
    EXPECT_EQ(ag_par.xright, c.xright_after) << c.xleft << ".." << c.xright;
    EXPECT_EQ(pixel_at(c.xleft_after, ag_par.ytop + 20), 7) << "the frame";
    const ScreenWindow& entry = screen_window_list[no_of_screen_windows - 1];
    EXPECT_EQ(entry.type, WINDOW_AG);
    EXPECT_EQ(entry.x1, c.xleft_after);
    EXPECT_EQ(entry.x2, c.xright_after);
  }
}

TEST_F(AfcGraph, TracesOnTheGraph) {
  make_defaults();
  spectrum_base_100khz = 70.5;
  spectrum_base_hz = 7.05e6;
  const double g = 1000;
  rings[0] = static_cast<float>(g);
  // The position counter with the fit window (25) and half the average (5)
  // behind it: the newest measured position is drawn in column 31.
  afc_transform_index = 40;
  draw_ag_graph();
  const AgLayout& l = ag_layout;
  const int32_t x = l.graph_left + 31;
  EXPECT_EQ(screen_text(ag_par.xleft + 9 * text_width / 2, ag_par.xright, ag_par.ytop + 2), "7051.0000kHz");
  EXPECT_EQ(pixel_at(x, l.graph_bottom), 31) << "the 0 dB line";

  struct Point {
    float used, measured, fit, snr;
  };
  const Point p{1000, 1004, 996, 1};
  ag_used_trace[35] = p.used;
  ag_measured_trace[35] = p.measured;
  ag_fit_trace[35] = p.fit;
  ag_snr_trace[35] = p.snr;
  draw_ag_columns();
  EXPECT_EQ(pixel_at(x, row_of(p.used, g)), 15);
  EXPECT_EQ(pixel_at(x, row_of(p.measured, g)), 10);
  EXPECT_EQ(pixel_at(x, row_of(p.fit, g)), 12);
  EXPECT_EQ(pixel_at(x, l.graph_bottom - 5 * text_height), 14);
  EXPECT_EQ(trace_pixels(), 4) << "empty positions draw nothing";

  // A measured point on the used one goes beside it, above and then below.
  for (int32_t position : {36, 37}) {
    ag_used_trace[position] = ag_measured_trace[position] = 1000;
    afc_transform_index = position + 5;
  }
  draw_ag_columns();
  const int32_t y = row_of(1000, g);
  EXPECT_EQ(pixel_at(x + 1, y), 15);
  EXPECT_EQ(pixel_at(x + 2, y), 15);
  EXPECT_EQ(pixel_at(x + 1, y - 1) == 10 ? pixel_at(x + 2, y + 1) : pixel_at(x + 2, y - 1), 10);

  // A point on a grid line, taken away again when the position counter
  // goes back: the line is whole again, and no trace is left.
  int32_t grid = l.graph_top + 1;
  while (pixel_at(x + 3, grid) != 8) grid++;
  ASSERT_LT(grid, l.graph_bottom);
  const double per_px = ag_par.freq_range / static_cast<double>(l.graph_bottom - l.graph_top);
  ag_used_trace[38] = static_cast<float>(g - ag_par.freq_range / 2.0 + (l.graph_bottom - grid - 0.5) * per_px);
  afc_transform_index = 43;
  draw_ag_columns();
  EXPECT_EQ(pixel_at(x + 3, grid), 15);
  for (int32_t position = 35; position <= 38; position++) {
    ag_used_trace[position] = ag_measured_trace[position] = ag_fit_trace[position] = -1;
    ag_snr_trace[position] = 0;
  }
  afc_transform_index = 42;
  draw_ag_columns();
  EXPECT_EQ(pixel_at(x + 3, grid), 8);
  EXPECT_EQ(pixel_at(x, l.graph_bottom - 5 * text_height), pixel_at(x - 10, l.graph_bottom - 5 * text_height));
  EXPECT_EQ(trace_pixels(), 0);
}

// The frequency on top is channel 0's AFC frequency at the transform that
// mix1 reads next, in the ring of the second FFT when that is on; no
// frequency there, no label and no axis.
TEST_F(AfcGraph, FrequencyLabelOfTheTransformMixedNext) {
  make_defaults();
  mix1_fft1_slot = 3;
  mix1_fft2_slot = 5;
  rings[3] = 1000;
  rings[5] = 2500;
  struct Case {
    int32_t second_fft;
    const char* label;
  };
  for (const Case& c : {Case{0, "1.0000kHz"}, Case{1, "2.5000kHz"}}) {
    genparm[GENPARM_ENABLE_SECOND_FFT] = c.second_fft;
    draw_ag_graph();
    EXPECT_EQ(screen_text(ag_par.xleft + 9 * text_width / 2, ag_par.xright, ag_par.ytop + 2), c.label);
  }
  rings[5] = -1;
  draw_ag_graph();
  EXPECT_EQ(screen_text(ag_par.xleft + 9 * text_width / 2, ag_par.xright, ag_par.ytop + 2), "");
  EXPECT_EQ(grey_text(ag_par.xleft + 2, ag_layout.graph_left, ag_layout.graph_top), "") << "no axis";
}

// The bars stand behind the frequency labels of the axis, which lie in
// their columns.
TEST_F(AfcGraph, BarsLeaveTheFrequencyLabelsReadable) {
  make_defaults();
  rings[0] = 1000;
  draw_ag_graph();
  int32_t grid = row_of(1000, 1000) - 1;
  while (pixel_at(ag_layout.graph_left + 5, grid) != 8 && grid <= row_of(1000, 1000)) grid++;
  const int32_t top = grid - text_height / 2 + 2;
  const int32_t x1 = ag_par.xleft + 2, x2 = ag_layout.graph_left;
  EXPECT_EQ(grey_text(x1, x2, top), "1000.0");
  EXPECT_EQ(pixel_at(centre_x(ag_bars[1]), ag_bars[1].y1), 35) << "the lock range bar at full height";
  EXPECT_EQ(pixel_at(ag_bars[1].x2, top + text_height - 1), 35) << "behind the label";
  drag_bar(1, ag_layout.graph_bottom - 2);
  EXPECT_EQ(pixel_at(ag_bars[1].x2, top + text_height - 1), 0);
  drag_bar(1, ag_bars[1].y1);
  EXPECT_EQ(grey_text(x1, x2, top), "1000.0") << "after the bar went down and up";
}

TEST_F(AfcGraph, ModeButtonGoesToTrackingAndOff) {
  AgParRecord p = make_defaults();
  p.mode = 0;
  make_from_file(p);
  for (int32_t mode : {2, 0}) {
    narrowband_setup_count = 0;
    const int32_t requests = screen_request[SCREQ_BG_PARAMETERS];
    click_box(AG_MODE);
    EXPECT_EQ(ag_par.mode, mode);
    EXPECT_EQ(saved().mode, mode);
    EXPECT_EQ(narrowband_setup_count, 1) << "the chain restarts";
    EXPECT_EQ(screen_request[SCREQ_BG_PARAMETERS], requests + 1);
    EXPECT_EQ(mouse_handler_installed, 0);
  }
}

TEST_F(AfcGraph, FrequencyRangeButtonsStopAtTheirLimits) {
  const AgParRecord d = make_defaults();
  struct Case {
    float range;
    int32_t box;
    std::vector<float> after;
  };
  const Case cases[] = {
      {20, AG_RANGE_NARROW, {10, 5}},
      {0.03f, AG_RANGE_NARROW, {0.015f, 0.01f, 0.01f}},
      {20, AG_RANGE_WIDE, {32}},
      {3000, AG_RANGE_WIDE, {4800, 5000, 5000}},
  };
  for (const Case& c : cases) {
    AgParRecord p = d;
    p.freq_range = c.range;
    make_from_file(p);
    for (float range : c.after) {
      const int32_t redraws = screen_request[SCREQ_AG_REDRAW];
      click_box(c.box);
      EXPECT_FLOAT_EQ(ag_par.freq_range, range) << c.range;
      EXPECT_FLOAT_EQ(saved().freq_range, range);
      EXPECT_EQ(screen_request[SCREQ_AG_REDRAW], redraws + 1);
    }
  }
}

TEST_F(AfcGraph, BarDragsStoreTheirValues) {
  make_defaults();
  const double hb = ag_layout.graph_bottom - ag_par.ytop;
  const int32_t bottom = ag_layout.graph_bottom;
  const int32_t y = bottom - 30;
  drag_bar(0, y);
  EXPECT_FLOAT_EQ(ag_par.min_sn, static_cast<float>(std::pow(10.0, 30 * 1.5 / hb)));
  drag_bar(1, y);
  EXPECT_FLOAT_EQ(ag_par.lock_range, static_cast<float>(30 * ag_par.freq_range * 0.5 / hb));
  drag_bar(2, y);
  EXPECT_FLOAT_EQ(ag_par.search_range, static_cast<float>(30 / hb));
  for (int32_t k = 0; k < AG_BAR_COUNT; k++) {
    EXPECT_EQ(ag_bar_y[k], y);
    EXPECT_NE(pixel_at(centre_x(ag_bars[k]), y), 0) << "bar " << k << " ends at the mouse";
    EXPECT_EQ(pixel_at(centre_x(ag_bars[k]), y - 1), 0) << "bar " << k;
  }
  const AgParRecord file = saved();
  EXPECT_FLOAT_EQ(file.min_sn, ag_par.min_sn);
  EXPECT_FLOAT_EQ(file.lock_range, ag_par.lock_range);
  EXPECT_FLOAT_EQ(file.search_range, ag_par.search_range);
  EXPECT_EQ(mouse_handler_installed, 0);

  // Down to the graph bottom: 2 pixels are left, and the S/N keeps 1.1.
  drag_bar(0, bottom + 50);
  EXPECT_FLOAT_EQ(ag_par.min_sn, 1.1f);
  EXPECT_EQ(ag_bar_y[0], bottom - 2);
  drag_bar(2, bottom);
  EXPECT_FLOAT_EQ(ag_par.search_range, static_cast<float>(2 / hb));
  // Up past the top: the bar stops at its limit.
  drag_bar(2, 0);
  EXPECT_EQ(ag_bar_y[2], ag_bars[2].y1);
  EXPECT_FLOAT_EQ(ag_par.search_range, static_cast<float>((bottom - ag_bars[2].y1) / hb));
}

// A value set with a bar comes back to the same row when the window is
// made again, however often.
TEST_F(AfcGraph, BarValuesSurviveRemakes) {
  make_defaults();
  for (int32_t y = ag_bars[0].y1; y <= ag_layout.graph_bottom - 2; y++) {
    for (int32_t k = 0; k < AG_BAR_COUNT; k++) drag_bar(k, y);
    const AgParRecord set = ag_par;
    for (int32_t again = 0; again < 3; again++) remake_ag_window();
    for (int32_t k = 0; k < AG_BAR_COUNT; k++) EXPECT_EQ(ag_bar_y[k], std::max(y, ag_bars[k].y1)) << "bar " << k;
    EXPECT_EQ(ag_par.min_sn, set.min_sn) << y;
    EXPECT_EQ(ag_par.lock_range, set.lock_range) << y;
    EXPECT_EQ(ag_par.search_range, set.search_range) << y;
  }
}

TEST_F(AfcGraph, EntriesOfTheCountBoxes) {
  make_defaults();
  struct Case {
    int32_t box, typed;
    int32_t avgnum, fit, delay;
  };
  const Case cases[] = {
      {AG_AVGNUM, 20, 21, 25, 17},
      // The delay is held to half the fit points and half the average.
      {AG_DELAY, 99, 21, 25, 10 + 12},
      {AG_FIT, 40, 21, 40, 22},
      {AG_FIT, 0, 21, 1, 10},
  };
  for (const Case& c : cases) {
    click_box(c.box);
    ASSERT_NE(entry_field_kind, ENTRY_NONE) << "an entry field opens";
    finish_entry(c.typed);
    EXPECT_EQ(ag_par.avgnum, c.avgnum) << c.box << " " << c.typed;
    EXPECT_EQ(afc_avgnum, c.avgnum);
    EXPECT_EQ(ag_par.fit_points, c.fit);
    EXPECT_EQ(ag_par.delay, c.delay);
    EXPECT_TRUE(file_holds(ag_par));
  }
  // Without tracking the boxes take no entry.
  ag_par.mode = 0;
  click_box(AG_FIT);
  EXPECT_EQ(entry_field_kind, ENTRY_NONE);
  EXPECT_EQ(mouse_handler_installed, 0);
}

TEST_F(AfcGraph, EdgesFollowTheMouse) {
  const AgParRecord d = make_defaults();
  const int32_t x = d.xleft + 5;
  press_and_move(x, d.ytop + 1, x, 200);
  EXPECT_EQ(ag_par.ytop, 200);
  EXPECT_EQ(pixel_at(x, 200), 15) << "the frame follows the mouse";
  EXPECT_EQ(pixel_at(x, d.ytop), 0);
  release();
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(pixel_at(x, 200), 7) << "made again";
  EXPECT_EQ(saved().ytop, 200);
  // The top stays two lines above the bottom, the left edge 6 characters
  // and 32 pixels left of the right one.
  press_and_move(x, 201, x, 479);
  EXPECT_EQ(ag_par.ytop, d.ybottom - 2 * text_height);
  release();
  const int32_t middle = (ag_par.ytop + ag_par.ybottom) / 2;
  press_and_move(d.xleft + 1, middle, 639, middle);
  EXPECT_EQ(ag_par.xleft, d.xright - (6 * text_width + 32));
  release();
  EXPECT_EQ(ag_par.xleft, d.xleft) << "widened again around its centre";
}

TEST_F(AfcGraph, HelpByPosition) {
  make_defaults();
  auto help_at = [](int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    return ag_help_number();
  };
  auto help_of = [&](const ButtonBox& b) { return help_at(centre_x(b), centre_y(b)); };
  const int32_t bar_y = ag_layout.graph_bottom - 1;
  struct Case {
    int32_t x, y, first, second;
  };
  const Case cases[] = {
      {centre_x(ag_bars[0]), bar_y, 21, 22},
      {centre_x(ag_bars[1]), bar_y, 23, 23},
      {centre_x(ag_bars[2]), bar_y, 24, 24},
      {centre_x(ag_buttons[AG_RANGE_NARROW]), centre_y(ag_buttons[AG_RANGE_NARROW]), 25, 25},
      {centre_x(ag_buttons[AG_RANGE_WIDE]), centre_y(ag_buttons[AG_RANGE_WIDE]), 26, 26},
      {centre_x(ag_buttons[AG_MODE]), centre_y(ag_buttons[AG_MODE]), 27, 27},
      {centre_x(ag_buttons[AG_WINDOW]), centre_y(ag_buttons[AG_WINDOW]), 28, 28},
      {centre_x(ag_buttons[AG_AVGNUM]), centre_y(ag_buttons[AG_AVGNUM]), 29, 30},
      {centre_x(ag_buttons[AG_FIT]), centre_y(ag_buttons[AG_FIT]), 32, 32},
      {centre_x(ag_buttons[AG_DELAY]), centre_y(ag_buttons[AG_DELAY]), 31, 31},
      {centre_x(ag_buttons[AG_RIGHT]), centre_y(ag_buttons[AG_RIGHT]), 100, 100},
      {ag_layout.graph_left + 20, bar_y, -1, -1},
  };
  const std::string file = std::string(TAMREL_SOURCE_DIR) + "/frame/texts/help.tmv";
  for (int32_t second : {0, 1}) {
    genparm[GENPARM_ENABLE_SECOND_FFT] = second;
    for (const Case& c : cases) {
      const int32_t n = help_at(c.x, c.y);
      EXPECT_EQ(n, second ? c.second : c.first) << c.x << "," << c.y;
      if (n < 0) continue;
      EXPECT_EQ(help_entry_lines(file.c_str(), n, HELP_FILE_VERSION)[0].rfind("[" + std::to_string(n) + "]", 0), 0u)
          << n << " has a page";
    }
  }
  EXPECT_EQ(help_of(ag_buttons[AG_TOP]), 100);
}

// Without memory for its block the run stops with 1106, and the window
// takes no drawing and no mouse.
TEST_F(AfcGraph, NoMemoryForTheBlock) {
  TmverrRecorder recorder;
  genparm[GENPARM_AFC_MAX_DRIFT] = 1 << 30;
  init_ag_window();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1106});
  EXPECT_EQ(ag_window_open, 0);
  EXPECT_EQ(afc_work, nullptr);
  draw_ag_graph();
  draw_ag_columns();
  click(WINDOW_AG, (ag_par.xleft + ag_par.xright) / 2, ag_par.ybottom - 5);
  EXPECT_EQ(mouse_handler_installed, 0);
}

}  // namespace
