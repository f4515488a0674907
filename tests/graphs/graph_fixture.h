// The graph tests: a frame buffer with the 8 x 8 font, the sizes and arrays
// of a small receive chain held in vectors, every window global back at its
// start value, and golden pictures of screen regions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/screen_support.h"
#include "frame/events.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "graphs/freq_control.h"
#include "graphs/freq_scales.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/status_line.h"
#include "graphs/wg_mouse.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/net_receive.h"
#include "io/replay.h"
#include "narrowband/afc_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "screen_reading.h"
#include "support.h"
#include "tx/tx_graph.h"
#include "wideband/block_completion.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// The waterfall's reader back at the start of the power ring. A receive
// mode leaves it where the last one stopped: a position of another fft1
// size never meets the writer.
inline void reset_wg_waterfall_reader() {
  wg_waterfall_rd = 0;
  wg_waterfall_count = 0;
}

// The highest point of the wide graph's spectrum curve in column x (its
// smallest row), or a large number where the column shows none.
inline int32_t wg_curve_top(int32_t x) {
  for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom - 1; y++) {
    uint8_t c = pixel_at(x, y);
    if (c == 15 || c == 12) return y;
  }
  return 1 << 20;
}
// The column within `reach` of x where the curve stands highest; `top` its
// row.
inline int32_t wg_curve_peak(int32_t x, int32_t reach, int32_t& top) {
  int32_t peak = -1;
  top = 1 << 20;
  for (int32_t c = x - reach; c <= x + reach; c++)
    if (wg_curve_top(c) < top) top = wg_curve_top(c), peak = c;
  return peak;
}

// A press and release at column x of a running wide graph, served by the
// wideband thread: false when it did not set the first listening channel
// or the release was not taken (mix1_channel_freq[0] is set to -1 first).
inline bool press_on_wide_graph(int32_t x) {
  mix1_channel_freq[0] = -1;
  mouse_x = x;
  mouse_y = (wg_par.yborder + wg_par.ybottom) / 2;
  update_mouse_position();
  mouse_left_down = 1;
  pending_mouse_command = WINDOW_WG;
  // A loaded machine may keep the wideband thread from the press a while.
  const bool picked = eventually([] { return mix1_channel_freq[0] >= 0; }, 20000);
  mouse_left_down = 0;
  return eventually([] { return pending_mouse_command == -1; }, 20000) && picked;
}

struct GraphChain {
  int32_t fft1_size = 1024;
  float hz_per_bin = 10;
  int32_t power_rows = 16;
  int32_t rf_channels = 1;
};

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { setup_graphs(640, 480, GraphChain{}); }
  void TearDown() override { release_graphs(); }

  void setup_graphs(int32_t width, int32_t height, const GraphChain& chain) {
    clear_global_state();
    dir_ = make_scratch_dir(running_test_name());
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    make_test_screen(width, height);
    select_font(1);
    set_text_colour(7);
    ui = UiParams{};
    ui.rx_rf_channels = chain.rf_channels;
    ui.rx_ad_channels = 2 * chain.rf_channels;
    ui.rx_ad_speed = static_cast<int32_t>(chain.hz_per_bin * chain.fft1_size);
    ui.rx_input_mode = IQ_DATA;
    ui.operator_skill = 2;
    rx_mode = MODE_SSB;
    mode_exit_code = 0;
    for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[MODE_SSB][i];
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
    genparm[GENPARM_MAX_SPURS] = 0;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    genparm[GENPARM_MAIN_WATERFALL_SATURATE] = 0;
    no_of_processors = 2;
    set_chain(chain);
    reset_window_globals();
  }

  void set_chain(const GraphChain& chain) {
    const int32_t n = chain.fft1_size;
    fft1_size = n;
    fft1_n = 0;
    while ((1 << fft1_n) < n) fft1_n++;
    fft1_hz_per_bin = chain.hz_per_bin;
    fft1_seconds = 0.01f;
    fft2_size = 0;
    floats_per_bin = 2 * chain.rf_channels;
    fft1_power_floats = chain.power_rows * n;
    fft1_power_mask = fft1_power_floats - 1;
    power_.assign(static_cast<size_t>(fft1_power_floats), 0.0f);
    power_sum_.assign(static_cast<size_t>(n), 1e-7f);
    mark_.assign(static_cast<size_t>(n), 0.0f);
    ampl_.assign(static_cast<size_t>(n), 1.0f);
    corr_.assign(static_cast<size_t>(n) * floats_per_bin, 0.0f);
    weight_.assign(static_cast<size_t>(n), 0.0f);
    fft1_power = power_.data();
    fft1_power_sum = power_sum_.data();
    fft1_strong_mark = mark_.data();
    fft1_filter_ampl = ampl_.data();
    fft1_filter_corr = corr_.data();
    wg_wf_weight = weight_.data();
    fft1_power_wr = 0;
    corr_flags = 0;
    fft1_first_bin = 0;
    fft1_last_bin = n - 1;
    fft1_pass_first = 0;
    fft1_pass_last = n - 1;
    fft1_direction = 1;
    corr_orientation = 1;
    correlation_on = 0;
  }

  void reset_window_globals() {
    wg_par = WgParRecord{};
    fg_par = FgParRecord{};
    bg_par = BgParRecord{};
    ag_par = AgParRecord{};
    tg_par = TgParRecord{};
    for (auto& r : screen_request) r = 0;
    for (auto& d : screen_done) d = 0;
    for (int c = 0; c < MIX1_CHANNELS_MAX; c++) {
      mix1_channel_freq[c] = -1;
      mix1_channel_bin[c] = -1;
      mix1_channel_marker[c] = -1;
    }
    for (auto& d : wg_drawn_marker) d = -1;
    for (auto& m : net_marker_x) m = -1;
    for (auto& m : net_marker_drawn_x) m = -1;
    wg_entry_state = 0;
    wg_window_open = 0;
    fg_window_open = 0;
    wg_waterfall_line = 0;
    wg_waterfall_draw_pos = -1;
    reset_wg_waterfall_reader();
    spectrum_base_100khz = 0;
    spectrum_base_hz = 0;
    converter_frequency_mhz = 0;
    replay_state = 0;
    freq_from_input = 0;
    spur_count = 0;
    spur_bin = nullptr;
    narrowband_setup_count = 0;
    pending_mouse_command = -1;
    mouse_left_state = 0;
    mouse_right_state = 0;
    mouse_cursor_x = 0;
    mouse_cursor_y = 0;
    mouse_x = 0;
    mouse_y = 0;
    clear_mouse_handler();
    entry_field_kind = ENTRY_NONE;
    entry_field_callback = nullptr;
    no_of_screen_windows = 0;
    for (auto& p : graph_window_open) p = nullptr;
    for (auto& p : graph_window_rect) p = nullptr;
  }

  void release_graphs() {
    free_wg_waterfall();
    wg_curve_y = nullptr;
    fft1_power = nullptr;
    fft1_power_sum = nullptr;
    fft1_strong_mark = nullptr;
    fft1_filter_ampl = nullptr;
    fft1_filter_corr = nullptr;
    wg_wf_weight = nullptr;
    fft1_cross_sum = nullptr;
    fft1_cross_acc = nullptr;
    correlation_on = 0;
    reset_window_globals();
    std::filesystem::current_path(old_dir_);
  }

  // The wide graph over the whole width of a 640 x 480 screen: one point per
  // pixel from point 0.
  void make_plain_wide_graph() {
    set_wg_defaults();
    wg_par.xleft = 0;
    wg_par.xright = 639;
    wg_par.ytop = 20;
    wg_par.ybottom = 300;
    wg_par.yborder = 160;
    wg_par.xpoints_per_pixel = 1;
    wg_par.pixels_per_xpoint = 1;
    wg_par.first_xpoint = 0;
    wg_par.avg1num = 1;
    wg_par.spek_avgnum = 1;
    save_window_pars(WINPAR_WG);
    init_wg_window();
  }

  // A press at (x, y) of the window `type`: the pick routine, one round of
  // the installed handler with the button held, then rounds after the
  // release until the handler is done (at most a few).
  void click(int32_t type, int32_t x, int32_t y, bool right = false) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    mouse_x = x;
    mouse_y = y;
    pending_mouse_command = type + (right ? WINDOW_RIGHT_BUTTON : 0);
    std::atomic<int32_t>& state = right ? mouse_right_state : mouse_left_state;
    state = 1;
    pick_for(type, right)();
    if (mouse_handler_installed && mouse_handler) mouse_handler();
    state = 2;
    for (int round = 0; round < 3 && mouse_handler_installed && mouse_handler; round++) mouse_handler();
    if (!mouse_handler_installed) pending_mouse_command = -1;
  }
  static void (*pick_for(int32_t type, bool right))() {
    if (type == WINDOW_FG) return pick_fg_mouse_handler;
    if (type == WINDOW_AG) return pick_ag_mouse_handler;
    if (type == WINDOW_PG) return pick_pg_mouse_handler;
    if (type == WINDOW_XG) return pick_xg_mouse_handler;
    if (type == WINDOW_TG) return pick_tg_mouse_handler;
    return right ? pick_wg_right_mouse_handler : pick_wg_mouse_handler;
  }
  // ENTER in the open entry field with the value typed.
  void finish_entry(double value) {
    ASSERT_NE(entry_field_kind, ENTRY_NONE) << "no entry field is open";
    entry_field_int = static_cast<int32_t>(value);
    entry_field_float = static_cast<float>(value);
    entry_field_double = value;
    entry_field_kind = entry_field_kind | ENTRY_FINISHED;
    void (*done)() = entry_field_callback;
    entry_field_callback = nullptr;
    entry_field_kind = ENTRY_NONE;
    clear_mouse_handler();
    if (done) done();
  }
  // The centre of box n (1-based) of the wide graph.
  static int32_t box_x(int32_t n) { return (wg_buttons[n - 1].x1 + wg_buttons[n - 1].x2) / 2; }
  static int32_t box_y(int32_t n) { return (wg_buttons[n - 1].y1 + wg_buttons[n - 1].y2) / 2; }

  std::vector<float> power_, power_sum_, mark_, ampl_, corr_, weight_;
  std::string dir_;
  std::filesystem::path old_dir_;
};

// A region of the frame buffer as text, one character per pixel.
inline std::string picture_text(int32_t x, int32_t y, int32_t w, int32_t h) {
  static const char symbols[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+*";
  std::string text;
  for (int32_t row = y; row < y + h; row++) {
    for (int32_t col = x; col < x + w; col++) text += symbols[pixel_at(col, row) & 63];
    text += '\n';
  }
  return text;
}

// Compares a region with the golden picture <name>.txt.
inline void expect_golden(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
  const std::string now = picture_text(x, y, w, h);
  if (const auto golden = golden_picture(golden_dir() + name + ".txt", now)) {
    EXPECT_EQ(now, *golden) << "picture " << name << " differs";
  }
}

// The characters drawn on one row of cells from pixel row y, x1 .. x2:
// every cell whose pixels match a glyph of the font.
inline std::string screen_text(int32_t x1, int32_t x2, int32_t y) {
  return glyphs_along(frame_buffer_picture(), x1, x2, y);
}

// The text of a text line from a column on.
inline std::string line_text(int32_t column, int32_t line, int32_t columns) {
  return screen_text(column * text_width, (column + columns) * text_width, line * text_height + 1);
}

// The colour of the first lit pixel of a text cell, 0 when none is lit.
inline int32_t cell_colour(int32_t column, int32_t line) {
  if ((column + 1) * text_width > screen_width || (line + 1) * text_height > screen_height) return 0;
  for (int32_t dy = 0; dy < text_height; dy++)
    for (int32_t dx = 0; dx < text_width; dx++) {
      int32_t c = pixel_at(column * text_width + dx, line * text_height + dy);
      if (c != 0) return c;
    }
  return 0;
}

// The frame buffer as a PPM picture, for looking at a screen by eye.
inline void write_screen_ppm(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << screen_width << " " << screen_height << "\n255\n";
  for (int32_t y = 0; y < screen_height; y++)
    for (int32_t x = 0; x < screen_width; x++) {
      const uint8_t* rgb = screen_palette[pixel_at(x, y)];
      out.write(reinterpret_cast<const char*>(rgb), 3);
    }
}
