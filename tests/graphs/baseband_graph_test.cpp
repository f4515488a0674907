// The baseband graph's record and file, its layout, the inverse pairs of
// its drags, its notch entries and its box actions.

#include <cmath>
#include <cstring>
#include <fstream>

#include "bg_fixture.h"
#include "frame/keyboard.h"
#include "io/raw_header.h"
#include "support.h"
#include "wideband/rx_sizing.h"

namespace {

using BgWindow = BgFixture;

// The defaults by mode, and the default rectangle below the wide graph and
// beside the high-resolution graph.
TEST_F(BgWindow, DefaultsFollowTheMode) {
  struct Row {
    int32_t mode, agc;
    float flat, curved, gain;
    int32_t wf_avgnum;
    float divisor;
  };
  const Row rows[] = {{MODE_WCW, 0, 14, 0, 1, 5, 1024},      {MODE_CW, 1, 250, 50, 100, 50, 256},
                      {MODE_SSB, 1, 1200, 0, 5000, 50, 256}, {MODE_FM, 0, 5000, 250, 5, 400, 256},
                      {MODE_AM, 1, 3000, 250, 5000, 200, 256}, {MODE_QRSS, 0, 150, 250, 0.05f, 100, 256}};
  for (const Row& r : rows) {
    rx_mode = r.mode;
    set_bg_defaults();
    EXPECT_EQ(bg_par.agc_flag, r.agc) << r.mode;
    EXPECT_FLOAT_EQ(bg_par.filter_flat, r.flat) << r.mode;
    EXPECT_FLOAT_EQ(bg_par.filter_curved, r.curved) << r.mode;
    EXPECT_FLOAT_EQ(bg_par.output_gain, r.gain) << r.mode;
    EXPECT_EQ(bg_par.waterfall_avgnum, r.wf_avgnum) << r.mode;
    EXPECT_FLOAT_EQ(bg_par.bandwidth, timf3_sampling_speed / r.divisor) << r.mode;
    EXPECT_FLOAT_EQ(bg_par.bfo_freq, r.flat + 0.1f * r.curved + 300) << r.mode;
    EXPECT_EQ(bg_par.check, 8880309);
  }
  EXPECT_EQ(bg_par.ytop, 152);
  EXPECT_EQ(bg_par.xleft, 102);
  EXPECT_EQ(bg_par.xright, 102 + W / 2);
  EXPECT_EQ(bg_par.yborder, 152 + H / 10);
  EXPECT_EQ(bg_par.ybottom, 152 + H / 10 + H / 5);
  // Too wide for the screen: the right edge, 36 characters wide.
  hg_par.xright = 700;
  set_bg_defaults();
  EXPECT_EQ(bg_par.xright, W - 1);
  EXPECT_EQ(bg_par.xleft, W - 36 * text_width - 1);
  // Too low: four fifths of the screen, the divider a third of the way.
  wg_par.ybottom = 400;
  set_bg_defaults();
  EXPECT_EQ(bg_par.ybottom, 4 * H / 5);
  EXPECT_EQ(bg_par.yborder, (402 + 2 * bg_par.ybottom) / 3);
}

TEST_F(BgWindow, FileRoundTripAndItsChecks) {
  bg_par.fft3_avgnum = 77;
  bg_par.bfo_freq = -432.5f;
  bg_par.squelch_level = 7;
  save_window_pars(WINPAR_BG);
  const BgParRecord saved = bg_par;
  bg_par = BgParRecord{};
  ASSERT_EQ(read_window_pars(WINPAR_BG), 1);
  EXPECT_EQ(std::memcmp(&bg_par, &saved, sizeof saved), 0);
  EXPECT_EQ(bg_par_acceptable(), 1);

  struct Fault {
    const char* what;
    void (*spoil)(BgParRecord&);
  };
  const Fault faults[] = {
      {"check", [](BgParRecord& p) { p.check = 8880308; }},
      {"narrow", [](BgParRecord& p) { p.xright = p.xleft + 35 * text_width; }},
      {"low", [](BgParRecord& p) { p.ybottom = p.ytop + 5 * text_height; }},
      {"off screen", [](BgParRecord& p) { p.xright = W; }},
      {"pixels/point", [](BgParRecord& p) { p.pixels_per_point = 17; }},
      {"AGC flag", [](BgParRecord& p) { p.agc_flag = 3; }},
      {"attack", [](BgParRecord& p) { p.agc_attack = 10; }},
      {"filter kind", [](BgParRecord& p) { p.filter_fir_fft = 0; }},
      {"FM factor", [](BgParRecord& p) { p.fm_factor = 25; }},
      {"shift", [](BgParRecord& p) { p.filter_shift = 1000; }},
      {"gain", [](BgParRecord& p) { p.output_gain = NAN; }},
      {"yrange", [](BgParRecord& p) { p.yrange = 0; }},
  };
  for (const Fault& f : faults) {
    bg_par = saved;
    f.spoil(bg_par);
    EXPECT_EQ(bg_par_acceptable(), 0) << f.what;
  }
}

// A file with a wrong check gives the defaults for every key; a wheel step
// of 31 becomes 0, and the output settings come from the mode's code.
TEST_F(BgWindow, InitTakesDefaultsAndTheOutputModeCode) {
  bg_par.fft3_avgnum = 123;
  bg_par.check = 1;
  save_window_pars(WINPAR_BG);
  genparm[GENPARM_OUTPUT_MODE] = 1 + 2 + 4 + 16 * 2 + 64 + 128;
  init_bg_window();
  EXPECT_EQ(bg_par.fft3_avgnum, 50);
  EXPECT_EQ(bg_par.check, 8880309);
  EXPECT_EQ(bg_pending.output_bytes, 2);
  EXPECT_EQ(bg_pending.output_channels, 2);
  EXPECT_EQ(expander_mode, 1);
  EXPECT_EQ(bg_pending.coherent_mode, 2);
  EXPECT_EQ(bg_pending.delay_mode, 1);
  EXPECT_EQ(bg_pending.xy_mode, 1);

  set_bg_defaults();
  bg_par.mouse_wheel_step = 31;
  save_window_pars(WINPAR_BG);
  no_of_screen_windows = 0;
  init_bg_window();
  EXPECT_EQ(bg_par.mouse_wheel_step, 0);
  EXPECT_EQ(bg_window_index, 0);
  EXPECT_EQ(screen_window_list[0].type, WINDOW_BG);
}

// The code is what "Default output mode" needs for the same settings.
TEST_F(BgWindow, OutputModeCodeRoundTrips) {
  for (int32_t code = 0; code < 256; code++) {
    if (((code >> 2) & 3) == 3 || ((code >> 4) & 3) == 3) continue;
    rx_output_bytes = (code & 1) + 1;
    rx_output_channels = (code >> 1 & 1) + 1;
    expander_mode = (code >> 2) & 3;
    coherent_mode = (code >> 4) & 3;
    delay_mode = (code >> 6) & 1;
    xy_mode = (code >> 7) & 1;
    ASSERT_EQ(bg_output_mode_code(), code);
  }
}

TEST_F(BgWindow, LayoutFollowsTheRectangle) {
  make_window();
  const int32_t tw = text_width, th = text_height;
  EXPECT_EQ(bg_graph_left, bg_par.xleft + 4 * tw);
  EXPECT_EQ(bg_graph_right, bg_par.xright - 2 * tw);
  EXPECT_EQ(bg_waterfall_top, bg_par.ytop + th + 5);
  EXPECT_EQ(bg_filter_top, bg_par.yborder + th + 4);
  EXPECT_EQ(bg_spectrum_bottom, bg_par.ybottom - 3 * th);
  const int32_t t = bg_filter_top, b = bg_spectrum_bottom;
  EXPECT_EQ(bg_band_y[0], (b + 4 * t) / 5);
  EXPECT_EQ(bg_band_y[3], (4 * b + t) / 5);
  EXPECT_EQ(bg_waterfall_scroll, bg_graph_width * (bg_new_line_row - bg_waterfall_top + 1));
  // Every box lies inside the window, apart from X+Y without two RF
  // channels, which lies beyond the right screen edge.
  for (int32_t i = 0; i < BG_BUTTON_COUNT; i++) {
    const ButtonBox& box = bg_buttons[i];
    if (box.x1 < 0) continue;
    if (i == BG_XY) {
      EXPECT_GE(box.x1, W);
      continue;
    }
    EXPECT_GE(box.x1, bg_par.xleft) << i;
    EXPECT_LE(box.x2, bg_par.xright) << i;
    EXPECT_GE(box.y1, bg_par.ytop) << i;
    EXPECT_LE(box.y2, bg_par.ybottom) << i;
  }
  // A divider outside its limits goes to the middle.
  bg_par.yborder = bg_par.ybottom - 2 * th;
  compute_bg_layout();
  EXPECT_EQ(bg_par.yborder, (bg_par.ytop + bg_par.ybottom) / 2);
  // The readout box lies between its limits, or is absent in a window too
  // narrow for it.
  EXPECT_LT(bg_readout_x1, bg_readout_x2);
  EXPECT_GT(bg_readout_y, bg_par.ytop);
  bg_par.xright = bg_par.xleft + 40 * tw;
  compute_bg_layout();
  EXPECT_EQ(bg_readout_x1, -1);
  EXPECT_EQ(bg_readout_x2, -1);
  EXPECT_EQ(bg_readout_y, -1);
}

// Slider row and gain, handle column and filter point: each is the other's
// inverse where the screen can resolve it.
TEST_F(BgWindow, SliderAndGainAreInverse) {
  make_window();
  for (int32_t y = bg_filter_top; y <= bg_spectrum_bottom; y++)
    ASSERT_EQ(bg_gain_to_slider_y(bg_slider_y_to_gain(y)), y) << y;
  const int32_t mid = (bg_filter_top + bg_spectrum_bottom) / 2;
  EXPECT_NEAR(bg_slider_y_to_gain((bg_filter_top + bg_spectrum_bottom + 1) / 2 * 2 - mid), 1, 0.5);
  EXPECT_NEAR(bg_slider_y_to_gain(bg_filter_top), 1e5, 1e4);
  for (float gain : {0.01f, 1.0f, 100.0f, 5000.0f}) {
    bg_par.output_gain = gain;
    draw_bg_gain_slider();
    EXPECT_NEAR(std::log10(bg_par.output_gain), std::log10(gain), 10.0 / (bg_spectrum_bottom - bg_filter_top));
  }
  // Below the spectrum the output is muted.
  bg_gain_slider_y = bg_spectrum_bottom + 5;
  set_bg_output_gain();
  EXPECT_EQ(bg_gain_slider_y, bg_spectrum_bottom);
  EXPECT_EQ(bg_output_scale, 0);
}

TEST_F(BgWindow, MousePointAndHandleAreInverse) {
  make_window();
  for (int32_t x = bg_graph_left; x < bg_graph_right; x++) {
    const int32_t p = get_bg_mouse_point(x);
    EXPECT_GE(p, 1);
    EXPECT_LE(p, fft3_size / 2);
    // Where a column holds more than one point the handle lands on the
    // column itself; elsewhere on the last column of the point. The
    // narrowest filter keeps one point however far left the pointer is.
    if (p == 1) continue;
    const int32_t back = bg_filter_point_to_x(p);
    ASSERT_LE(back, x + 1) << x;
    if (get_bg_mouse_point(x) > get_bg_mouse_point(x - 1) + 1) {
      ASSERT_GE(back, x - 1) << x;
    }
  }
  // A press on a drawn handle takes its point, or the next one that the
  // rest of the handle's column reaches.
  for (int32_t p = 1; p < fft3_size / 2; p++) {
    const int32_t x = bg_filter_point_to_x(p);
    if (bg_filter_point_to_x(p + 1) > x && bg_filter_point_to_x(p - 1) < x) {
      ASSERT_GE(get_bg_mouse_point(x), p) << p;
      ASSERT_LE(get_bg_mouse_point(x), p + 1) << p;
    }
  }
  // The far right gives half the transform.
  EXPECT_EQ(get_bg_mouse_point(bg_graph_right), fft3_size / 2);
}

TEST_F(BgWindow, NotchRules) {
  bg_select_notch(1);
  EXPECT_EQ(bg_notch_count, 1);
  EXPECT_EQ(bg_notch_selected, 1);
  bg_set_notch_pos(1500);
  EXPECT_EQ(bg_notch_pos[1], 999);
  bg_set_notch_width(40);
  for (int32_t n = 2; n <= 9; n++) {
    bg_select_notch(n + 3);  // above the count: one more
    bg_set_notch_pos(100 * n);
    bg_set_notch_width(n);
  }
  EXPECT_EQ(bg_notch_count, 9);
  bg_select_notch(10);  // no tenth: the last is selected
  EXPECT_EQ(bg_notch_count, 9);
  EXPECT_EQ(bg_notch_selected, 9);
  bg_select_notch(4);
  EXPECT_EQ(bg_notch_selected, 4);
  bg_set_notch_width(-1);  // deletes notch 4, the rest move down
  EXPECT_EQ(bg_notch_count, 8);
  EXPECT_EQ(bg_notch_pos[4], 500);
  EXPECT_EQ(bg_notch_width[8], 9);
  EXPECT_EQ(bg_notch_pos[1], 999);
  bg_select_notch(0);
  EXPECT_EQ(bg_notch_count, 0);
  EXPECT_EQ(bg_notch_selected, 0);
  bg_set_notch_pos(5);  // nothing selected: nothing changes
  EXPECT_EQ(bg_notch_count, 0);
}

// The set-up holds for every input the program accepts: from the lowest
// sound-card rate up to 20 MHz, with the largest and the smallest first
// FFT, one or two RF channels. Each gives a usable transform, blocks within
// their limits and a record that loads again, without a fatal error or a
// pixel off the screen.
TEST_F(BgWindow, SetUpHoldsForEveryAcceptedRate) {
  struct Input {
    int32_t mode;  // input mode bits
    int32_t rate;
  };
  const Input inputs[] = {{0, 8000}, {IQ_DATA, 8000}, {IQ_DATA, 48000}, {IQ_DATA, 192000},
                          {IQ_DATA, 2400000}, {IQ_DATA, 20000000}, {IQ_DATA, LARGEST_INPUT_RATE}};
  for (const Input& in : inputs) {
    for (int32_t first_fft_bandwidth : {1, 1000000}) {
      for (int32_t rf : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "rate " << in.rate << (in.mode ? " I/Q" : " real") << ", first FFT "
                                        << first_fft_bandwidth << " Hz, " << rf << " RF channels");
        reset_mode_ui(in.mode, rf, in.rate);
        ui.rx_min_da_bytes = 1;
        ui.rx_max_da_bytes = 2;
        ui.max_blocked_cpus = 8;
        rx_mode = MODE_CW;
        set_genparm_defaults();
        genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
        genparm[GENPARM_FIRST_FFT_BANDWIDTH] = first_fft_bandwidth;
        mode_exit_code = 0;
        TmverrRecorder recorder;
        compute_rx_buffer_sizes();
        ASSERT_EQ(mode_exit_code, 0);
        ASSERT_TRUE(recorded_errors().empty());
        no_of_screen_windows = 0;
        std::remove("par_cw_bg");
        testing::internal::CaptureStderr();
        init_bg_window();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(recorded_errors().empty());
        EXPECT_EQ(said.find("outside screen"), std::string::npos) << said.substr(0, 300);
        ASSERT_NE(fft3_memory, nullptr);
        EXPECT_GE(fft3_size, 8);
        EXPECT_EQ(fft3_size & (fft3_size - 1), 0);
        EXPECT_LE(4.0 * fft3_ring_floats, 1073741824.0);
        EXPECT_GE(fft3_ring_slots, std::max(4, bg_par.fft3_avgnum + 2));
        ASSERT_NE(baseb_memory, nullptr);
        EXPECT_GT(baseb_fft_size, 0);
        EXPECT_LE(baseb_fft_size, fft3_size);
        EXPECT_GT(baseband_sampling_speed, 0);
        // The fastest inputs keep a baseband of some MHz: within what one
        // memory block holds.
        EXPECT_LT(int64_t{baseb_memory_bytes}, int64_t{1} << 31);
        EXPECT_EQ(bg_par_acceptable(), 1);
        free_memalloc_block(baseb_memory, baseb_memory_table);
        free_memalloc_block(fft3_memory, fft3_memory_table);
      }
    }
  }
}

// Presses served as the narrowband thread serves them.
struct BgMouse : BgFixture {
  void press(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    mouse_left_state = 0;
    clear_mouse_handler();
    pick_bg_mouse_handler();
    mouse_left_state = 1;
  }
  void move(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    if (mouse_handler) mouse_handler();
  }
  void release() {
    mouse_left_state = 2;
    if (mouse_handler) mouse_handler();
  }
  void click_box(int32_t box) {
    const ButtonBox& b = bg_buttons[box];
    ASSERT_GE(b.x1, 0) << box;
    press((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
    EXPECT_EQ(mouse_handler_installed, box + 1);
    release();
  }
  void TearDown() override {
    reset_mouse();
    entry_field_kind = ENTRY_NONE;
    BgFixture::TearDown();
  }
};

TEST_F(BgMouse, BoxesChangeTheirSettingsAndAskForANewSetUp) {
  make_window();
  narrowband_state = 0;
  const int32_t count = narrowband_setup_count;
  const float yrange = bg_par.yrange;
  click_box(BG_YRANGE_DOWN);
  EXPECT_FLOAT_EQ(bg_par.yrange, yrange * 1.5f);
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(narrowband_setup_count, count + 1);
  click_box(BG_PIXELS_UP);
  EXPECT_EQ(bg_par.pixels_per_point, 2);
  click_box(BG_ARROW_MODE);
  click_box(BG_ARROW_MODE);
  click_box(BG_ARROW_MODE);
  EXPECT_EQ(bg_par.arrow_mode, 0);
  click_box(BG_AGC);
  EXPECT_EQ(bg_pending.agc_mode, bg_par.agc_flag + 1);
  click_box(BG_CHANNELS);
  EXPECT_EQ(bg_pending.output_channels, 1);  // at the maximum: back to the minimum
  click_box(BG_BANDWIDTH_NARROW);
  EXPECT_EQ(bandwidth_changed, 1);
  EXPECT_EQ(narrowband_setup_count, count + 8);
}

TEST_F(BgMouse, DelayAndXyExcludeTheCoherentModes) {
  ui.rx_rf_channels = 2;
  make_window();
  narrowband_state = 0;
  click_box(BG_DELAY);
  EXPECT_EQ(bg_pending.delay_mode, 1);
  click_box(BG_COHERENT);
  EXPECT_EQ(bg_pending.coherent_mode, 0);
  click_box(BG_XY);
  EXPECT_EQ(bg_pending.xy_mode, 1);
  EXPECT_EQ(bg_pending.delay_mode, 0);
  click_box(BG_XY);
  EXPECT_EQ(bg_pending.xy_mode, 0);
  EXPECT_EQ(bg_pending.output_channels, 2);  // "Default output mode" 2: two channels
}

TEST_F(BgMouse, EntryBoxOpensAFieldAndItsCompletionStores) {
  make_window();
  click_box(BG_DELAY_POINTS);
  EXPECT_EQ(entry_field_kind, ENTRY_INTEGER);
  EXPECT_EQ(entry_field_width, 2);
  EXPECT_NE(mouse_handler_installed, 0);
  entry_field_int = 1500;
  entry_field_callback();
  EXPECT_EQ(bg_par.delay_points, 999);
  entry_field_int = -3;
  entry_field_callback();
  EXPECT_EQ(bg_par.delay_points, 1);
}

TEST_F(BgMouse, DraggingTheFlatHandleSetsTheFilter) {
  make_window();
  const int32_t x = bg_filter_point_to_x(flat_points);
  press(x, bg_filter_top + 2);
  EXPECT_EQ(bg_drag_active, 1);
  move(bg_graph_right, bg_filter_top + 2);
  // Half the transform, cut to the widest half width the filter design
  // allows.
  EXPECT_LT(flat_points, fft3_size / 2);
  EXPECT_GT(flat_points, 0.4 * fft3_size);
  EXPECT_FLOAT_EQ(bg_par.filter_flat, flat_points * fft3_bin_hz);
  release();
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(bg_drag_active, 0);
}

TEST_F(BgMouse, DraggingTheBfoMarkerMovesTheBfo) {
  make_window();
  draw_bfo_marker();
  const int32_t x = bfo_marker_x[0];
  press(x, (bg_band_y[1] + bg_band_y[2]) / 2);
  move(x + 10, (bg_band_y[1] + bg_band_y[2]) / 2);
  EXPECT_FLOAT_EQ(bg_par.bfo_freq, bg_column_to_hz(x + 10));
  EXPECT_EQ(bfo_marker_x[0], x + 10);
  EXPECT_EQ(pixel_at(x + 10, bg_band_y[1] + 1), 12);
  release();
}

TEST_F(BgMouse, EdgeFollowsThePointerWithinItsLimits) {
  make_window();
  const int32_t top = bg_par.ytop;
  press((bg_par.xleft + bg_par.xright) / 2, bg_par.ytop + 1);
  EXPECT_EQ(mouse_handler_installed, BG_TOP + 1);
  move(mouse_cursor_x, top - 20);
  EXPECT_EQ(bg_par.ytop, top - 20);
  move(mouse_cursor_x, bg_par.ybottom);  // at most ybottom - 8 text heights
  EXPECT_EQ(bg_par.ytop, bg_par.ybottom - 8 * text_height);
  release();
  EXPECT_EQ(mouse_handler_installed, 0);
}

}  // namespace
