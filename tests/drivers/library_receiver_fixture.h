// A receiver run through its fake library (tests/drivers/fakes/): the
// program's input thread of the device in a receive chain with the
// wideband and screen threads and thread Sys, the fake's call log and
// script, and the check of the fake's two carriers on the wide graph.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/hardware.h"
#include "drivers/library_receivers.h"
#include "drivers/sdr_input_common.h"
#include "drivers/test_library_dir.h"
#include "drivers/wide_graph_carriers.h"
#include "frame/fatal.h"
#include "frame/sys_thread.h"
#include "graphs/graph_fixture.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"

class LibraryReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    with_screen_ = true;
    start_clock();
    reset_wg_waterfall_reader();
    old_dir_ = std::filesystem::current_path();
    const std::string name = running_test_name();
    dir_ = make_scratch_dir("LibraryReceiver_" + name);
    std::filesystem::current_path(dir_);
    libraries_ = std::make_unique<TestLibraryDir>("LibraryReceiverLibs_" + name);
    log_path_ = dir_ + "fake_calls.log";
    std::filesystem::remove(log_path_);
    setenv("TAMREL_FAKE_LOG", log_path_.c_str(), 1);
    unsetenv("TAMREL_FAKE_SCRIPT");
    tmverr_hook = record_error;
    clear_errors();
  }
  void TearDown() override {
    stop_all();
    wg_waterfall_on = 0;
    free_wg_waterfall();
    end_program_chain();
    tmverr_hook = nullptr;
    unsetenv("TAMREL_FAKE_LOG");
    unsetenv("TAMREL_FAKE_SCRIPT");
    libraries_.reset();
    std::filesystem::current_path(old_dir_);
  }

  // The fatal errors recorded, from any thread.
  static std::vector<int32_t> errors() {
    std::lock_guard guard(errors_lock());
    return recorded();
  }
  static void record_error(int32_t code) {
    std::lock_guard guard(errors_lock());
    recorded().push_back(code);
  }
  static bool error_seen(int32_t code) {
    const std::vector<int32_t> codes = errors();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  static void clear_errors() {
    std::lock_guard guard(errors_lock());
    recorded().clear();
  }

  void script(const std::string& text) { setenv("TAMREL_FAKE_SCRIPT", text.c_str(), 1); }
  void add_fake(const std::string& name, const std::string& variant = "full") { libraries_->add_fake(name, variant); }
  std::string log() const { return read_file(log_path_); }
  bool logged(const std::string& line) const { return ("\n" + log()).find("\n" + line + "\n") != std::string::npos; }
  // Waits until the fake logged the line.
  bool eventually_logged(const std::string& line, int32_t ms = 10000) const {
    return eventually([&] { return logged(line); }, ms);
  }

  // The chain of the device at the rate, `flags` its input mode, the
  // frequency box at `centre_mhz`; the input thread is started (with
  // `also`, a second slot it needs, if any) but not waited for.
  void start_receiver(int32_t device, int32_t thread, int32_t rate, int32_t flags, double centre_mhz) {
    ProgramChain program;
    program.rate = rate;
    program.rf_channels = flags & TWO_CHANNELS ? 2 : 1;
    program.dword = (flags & DWORD_INPUT) != 0;
    program.iq = (flags & IQ_DATA) != 0;
    ASSERT_TRUE(make_program_chain(program));
    ui.rx_input_mode = flags;
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = device;
    ui.rx_soundcard_radio = RADIO_UNDEF;
    ui.converter_mode = 0;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    read_fg_parameters();
    fg_par.center_freq = centre_mhz;
    fg_par.gain = 0;
    no_of_screen_windows = 0;
    set_wg_defaults();
    wg_par.first_xpoint = 0;
    // The graph over the whole band, both carriers and their mirror images
    // on it.
    wg_par.xpoints_per_pixel = 1;
    while (fft1_size / wg_par.xpoints_per_pixel > 1100) wg_par.xpoints_per_pixel *= 2;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    init_wg_window();
    ASSERT_EQ(wg_window_open, 1);
    wg_waterfall_on = 1;
    thread_ = thread;
    for (int32_t n : {int32_t{THREAD_SYS}, int32_t{THREAD_SCRE}, thread, int32_t{THREAD_WDSP}}) {
      if (n == THREAD_SCRE && !with_screen_) continue;
      start_thread(n);
      started_.push_back(n);
    }
  }

  // The frequency box's handlers: the screen thread is paused meanwhile, as
  // they pause it.
  void retune(double mhz) {
    pause_screen_if_running();
    fg_par.center_freq = mhz;
    set_rx_hardware_frequency();
    resume_screen_if_paused();
  }
  void change_gain(int32_t db) {
    pause_screen_if_running();
    fg_par.gain = db;
    set_rx_hardware_gain();
    resume_screen_if_paused();
  }
  void pause_screen_if_running() {
    if (thread_command[THREAD_SCRE] != THRCMD_NONE) pause_screen();
  }
  void resume_screen_if_paused() {
    if (thread_command[THREAD_SCRE] != THRCMD_NONE) resume_thread(THREAD_SCRE);
  }

  // The input thread passed its gate and the screen drew the spectrum.
  void expect_streaming() {
    ASSERT_TRUE(eventually([this] { return thread_status[thread_] == THRSTAT_RUNNING; }, 20000))
        << "errors " << errors().size() << "\n"
        << log();
    retune(fg_par.center_freq);
    ASSERT_TRUE(eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 30000));
  }

  // Both carriers at their columns; `centre_hz` is where the tuned
  // frequency lies in the spectrum.
  static void expect_carriers(double centre_hz, int32_t direction = 1) {
    expect_carriers_on_wide_graph(centre_hz, direction);
  }

  void expect_rate(double rate) {
    ASSERT_TRUE(eventually([] { return measured_ad_rate > 0; }, 30000)) << "a rate after its groups";
    sleep_us(2000000);
    EXPECT_NEAR(measured_ad_rate, rate, rate * 0.002);
  }

  // Stops the threads in reverse order of their start.
  void stop_all() {
    for (auto n = started_.rbegin(); n != started_.rend(); ++n)
      if (thread_command[*n] != THRCMD_NONE) stop_thread(*n);
    started_.clear();
  }
  // The input thread ended by itself: its slot is returned.
  bool input_returned(int32_t ms = 10000) const {
    return eventually([this] { return thread_status[thread_] == THRSTAT_RETURNED; }, ms);
  }

  static std::mutex& errors_lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<int32_t>& recorded() {
    static std::vector<int32_t> codes;
    return codes;
  }

  int32_t thread_ = -1;
  // The library failure screen of an input thread draws while the screen
  // thread does; the tests of that screen run without the screen thread.
  bool with_screen_ = true;
  std::vector<int32_t> started_;
  std::string dir_, log_path_;
  std::unique_ptr<TestLibraryDir> libraries_;
  std::filesystem::path old_dir_;
};
