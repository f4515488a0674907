// A receiver's input thread in a receive chain with the wideband and screen
// threads, the check of the fake's two carriers on the wide graph, and a
// click that tunes to the strong one.
#pragma once

#include <cmath>
#include <filesystem>
#include <functional>

#include "drivers/hardware.h"
#include "graphs/graph_fixture.h"
#include "wide_graph_carriers.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"

class CarrierReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_test_scratch_dir());
  }
  void TearDown() override {
    before_stop();
    for (int32_t n : {input_, int32_t{THREAD_WDSP}, int32_t{THREAD_SCRE}})
      if (n >= 0 && thread_command[n] != THRCMD_NONE) stop_thread(n);
    wg_waterfall_on = 0;
    if (input_ >= 0) thread_bodies[input_] = saved_body_;
    free_wg_waterfall();
    end_program_chain();
    ui.converter_mode = 0;
    converter_direction = 1;
    std::filesystem::current_path(old_dir_);
  }
  // What must end before the threads stop (a library of the test's own).
  virtual void before_stop() {}
  // The receiver's own start once the chain is made, before the threads.
  virtual void prepare_input() {}

  // The chain at `rate` on the input thread `input` running `body`, for
  // the RX device `device`, the radio and converter given; `on_running` once the thread passed its gate
  // (the library starts sending then). Tuned to 14.1 MHz.
  void run(int32_t input, ThreadBody body, int32_t device, int32_t rate, bool dword, int32_t radio, int32_t converter,
           const std::function<void()>& on_running = {}) {
    input_ = input;
    rate_ = rate;
    saved_body_ = thread_bodies[input];
    ProgramChain program;
    program.rate = rate;
    program.dword = dword;
    program.iq = !real_input_;
    ASSERT_TRUE(make_program_chain(program));
    ui.rx_ad_device_no = device;
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    prepare_input();
    ui.rx_soundcard_radio = radio;
    ui.converter_mode = converter != 0 ? 1 : 0;
    converter_direction = converter != 0 ? converter : 1;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    read_fg_parameters();
    fg_par.center_freq = 14.1;
    no_of_screen_windows = 0;
    // The graph over the whole band, both carriers and their mirror images
    // on it.
    set_wg_defaults();
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = 4;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    init_wg_window();
    ASSERT_EQ(wg_window_open, 1);
    wg_waterfall_on = 1;
    thread_bodies[input] = body;
    start_thread(THREAD_SCRE);
    start_thread(input);
    start_thread(THREAD_WDSP);
    ASSERT_TRUE(eventually([input] { return thread_status[input] == THRSTAT_RUNNING; }, 20000));
    if (on_running) on_running();
    ASSERT_TRUE(eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 20000));
  }

  // Where the tuned frequency lies in the spectrum: the middle of an I/Q
  // band; a real input's carriers stand around a quarter of the rate.
  double centre_hz() const { return real_input_ ? rate_ / 4.0 : rate_ / 2.0; }

  double column_of_offset(double hz, int32_t direction) const { return carrier_column(hz, direction, centre_hz()); }

  void expect_carriers(int32_t direction) { expect_carriers_on_wide_graph(centre_hz(), direction); }

  // A click on the strong carrier sets the first listening channel there.
  void expect_click_tunes(int32_t direction) {
    const int32_t x = static_cast<int32_t>(std::lround(column_of_offset(30000, direction)));
    ASSERT_TRUE(press_on_wide_graph(x));
    const double clicked = wg_first_hz + (x - wg_first_px) * double{wg_hz_per_px};
    EXPECT_LE(std::abs(mix1_channel_freq[0] - clicked), fft1_hz_per_bin) << "within one bin of the click";
    EXPECT_LE(std::abs(mix1_channel_freq[0] - (centre_hz() + direction * 30000)), wg_hz_per_px) << "on the carrier";
  }

  // Set before run for a receiver of real samples.
  bool real_input_ = false;
  int32_t input_ = -1;
  int32_t rate_ = 0;
  ThreadBody saved_body_ = nullptr;
  std::filesystem::path old_dir_;
};
