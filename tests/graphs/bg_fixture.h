// The baseband graph laid out on an in-memory frame buffer, with its fft3
// block and filter as the set-up makes them, and golden pictures of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../frame/screen_support.h"
#include "app/mode_parameters.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "support.h"
#include "wideband/rx_sizing.h"

struct BgFixture : ::testing::Test {
  static constexpr int32_t W = 1024, H = 600;
  std::vector<float> power;
  std::string dir;
  std::filesystem::path home;

  void SetUp() override {
    make_test_screen(W, H);
    home = std::filesystem::current_path();
    dir = make_scratch_dir(running_test_name());
    std::filesystem::current_path(dir);
    rx_mode = MODE_CW;
    bfo_in_use = 1;
    ui = UiParams{};
    ui.rx_ad_speed = 48000;
    set_genparm_defaults();
    genparm[GENPARM_OUTPUT_SPEED] = 48000;
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
    genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
    genparm[GENPARM_OUTPUT_MODE] = 2;
    ui.rx_rf_channels = 1;
    ui.operator_skill = 2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    rx_output_bytes = 2;
    rx_output_channels = 2;
    baseb_out_channels = 1;
    wg_par.ybottom = 150;
    hg_par.xright = 100;
    // The chain's sizes an earlier test left (its fft1 storage time among
    // them) would limit this window's.
    rx_chain_sizes = RxChainSizes{};
    timf3_sampling_speed = 8000;
    fft1_size = 4096;
    fft3_size = 1024;
    fft3_n = 10;
    fft3_bin_hz = timf3_sampling_speed / fft3_size;
    flat_points = 32;
    curved_points = 6;
    filter_half_points = 40;
    mix1_channel_freq[0] = -1;
    coherent_mode = delay_mode = xy_mode = expander_mode = 0;
    bg_notch_count = bg_notch_selected = 0;
    no_of_screen_windows = 0;
    bg_par = BgParRecord{};
    set_bg_defaults();
    // The pending output settings as the window's set-up takes them from
    // the output mode: one byte, two channels.
    bg_pending = BgPending{};
    bg_pending.output_bytes = 1;
    bg_pending.output_channels = 2;
    // The scale is labelled from the frequency box's centre.
    fg_par = FgParRecord{};
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    // The next test sets its own fft3 size; a block of this one's would be
    // taken for one of that size.
    free_memalloc_block(fft3_memory, fft3_memory_table);
    cw_keying_spectrum = nullptr;
    cw_spectrum_points = 0;
    graph_window_open[GRAPH_BG] = nullptr;
    graph_window_rect[GRAPH_BG] = nullptr;
  }

  // The layout with its fft3 block and filter.
  void make_window() { make_bg_window(0); }

  // The spectrum row of column x, channel ch, as drawn.
  static int32_t curve_row(int32_t ch, int32_t x) { return bg_spectrum_y[ch * screen_width + x]; }

  // The picture of the window's rectangle, one palette index a pixel.
  std::vector<uint8_t> window_picture() const {
    std::vector<uint8_t> p;
    for (int32_t y = bg_par.ytop; y <= bg_par.ybottom; y++)
      for (int32_t x = bg_par.xleft; x <= bg_par.xright; x++) p.push_back(pixel_at(x, y));
    return p;
  }

  // Compares the window with the golden picture <name>.pgm; a picture that
  // is not the golden one leaves a colour copy (.ppm) to look at in the
  // test's directory.
  void expect_golden(const std::string& name) const {
    const int32_t w = bg_par.xright - bg_par.xleft + 1, h = bg_par.ybottom - bg_par.ytop + 1;
    const std::vector<uint8_t> picture = window_picture();
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    const std::string now = header + std::string(picture.begin(), picture.end());
    const auto golden = golden_picture(golden_dir() + name + ".pgm", now);
    if (golden == now) return;
    std::string colour = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (uint8_t v : picture) colour.append(reinterpret_cast<const char*>(screen_palette[v]), 3);
    write_file(dir + name + ".ppm", colour);
    if (!golden) return;
    ASSERT_EQ(golden->compare(0, header.size(), header), 0) << name << ": the golden picture has another size";
    ASSERT_EQ(golden->size(), now.size()) << name;
    int32_t differ = 0, first = -1;
    for (size_t i = 0; i < picture.size(); i++)
      if (static_cast<uint8_t>((*golden)[header.size() + i]) != picture[i]) {
        if (first < 0) first = static_cast<int32_t>(i);
        differ++;
      }
    EXPECT_EQ(differ, 0) << name << ": first difference at x " << bg_par.xleft + first % w << ", y "
                         << bg_par.ytop + first / w;
  }
};
