// A receive chain for a receiver's own input thread: the chain sized for
// its rate, the wide graph over the whole band, thread Sys, the screen and
// wideband threads; and the check that the fake receivers' two carriers
// (30 kHz above and 70 kHz below the centre, the strong one above) stand
// at their columns.
#pragma once

#include <filesystem>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/sys_thread.h"
#include "graphs/graph_fixture.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"

class ReceiverChain : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
  }
  void TearDown() override {
    stop_chain();
    free_wg_waterfall();
    end_program_chain();
    std::filesystem::current_path(old_dir_);
  }

  // The input thread first, then the chain and Sys.
  void stop_chain() {
    for (int32_t n : {input_, int32_t{THREAD_WDSP}, int32_t{THREAD_SCRE}, int32_t{THREAD_SYS}})
      if (n >= 0 && thread_command[n] != THRCMD_NONE) stop_thread(n);
    wg_waterfall_on = 0;
  }

  // Starts the chain on `input` for the device; true once the input runs
  // and the wide graph has been drawn ten times.
  bool start_chain(int32_t input, int32_t device, int32_t rate, int32_t rf_channels, bool dword) {
    return begin_chain(input, device, rate, rf_channels, dword) &&
           eventually([&] { return thread_status[input] == THRSTAT_RUNNING; }, 10000) &&
           eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 20000);
  }
  // The same without waiting for the input: false when the chain could
  // not be made.
  bool begin_chain(int32_t input, int32_t device, int32_t rate, int32_t rf_channels, bool dword) {
    input_ = input;
    rate_ = rate;
    ProgramChain program;
    program.rate = rate;
    program.rf_channels = rf_channels;
    program.dword = dword;
    if (!make_program_chain(program)) return false;
    create_event(EVENT_SYS);
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = device;
    ui.rx_soundcard_radio = RADIO_UNDEF;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    read_fg_parameters();
    fg_par.center_freq = 14.1;
    fg_par.gain = 0;
    no_of_screen_windows = 0;
    set_wg_defaults();
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = 4;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    init_wg_window();
    if (wg_window_open != 1) return false;
    wg_waterfall_on = 1;
    start_thread(THREAD_SYS);
    start_thread(THREAD_SCRE);
    start_thread(input);
    start_thread(THREAD_WDSP);
    return true;
  }

  double column_of_offset(double hz) const { return wg_first_px + (rate_ / 2.0 + hz - wg_first_hz) / wg_hz_per_px; }

  void expect_carriers() {
    // The averages fill with the stream first.
    sleep_us(1500000);
    pause_screen();
    int32_t tops[2];
    const double offsets[2] = {30000, -70000};
    for (int32_t k = 0; k < 2; k++) {
      SCOPED_TRACE(offsets[k]);
      const int32_t x = static_cast<int32_t>(std::lround(column_of_offset(offsets[k])));
      int32_t best;
      const int32_t peak_x = wg_curve_peak(x, 5, best);
      EXPECT_LE(std::abs(peak_x - x), 1) << "peaks at column " << peak_x << ", not " << x;
      EXPECT_LT(best, wg_curve_top(x + 30) - 10) << "above the noise";
      tops[k] = best;
    }
    EXPECT_LT(tops[0], tops[1]) << "the strong carrier stands higher";
    if (const char* path = std::getenv("TAMREL_SCREEN_DUMP")) write_screen_ppm(path);
    resume_thread(THREAD_SCRE);
  }

  // A retune to 7.1 MHz and a gain of -10 dB (through the dispatch).
  void retune_and_change_gain(double mhz, int32_t gain) {
    pause_screen();
    fg_par.center_freq = mhz;
    set_rx_hardware_frequency();
    fg_par.gain = gain;
    set_rx_hardware_gain();
    resume_thread(THREAD_SCRE);
  }

  int32_t input_ = -1;
  int32_t rate_ = 0;
  std::filesystem::path old_dir_;
};
