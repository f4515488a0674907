// A TX set-up screen run on a thread of its own (as on thread Sys) with the
// fake wave backend: a microphone whose samples the test's function gives
// and a TX output that keeps what it played.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/fatal.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "platform/wave_fake.h"
#include "platform/window.h"
#include "screen_reading.h"
#include "support.h"
#include "tx/tx_graph.h"
#include "tx/tx_input.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/tx_setup_screens.h"

struct TxSetupScreen : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  std::string old_dir;
  // The microphone's sample n (one channel, 16-bit); read by the device's
  // thread.
  std::function<int16_t(int64_t n)> mic = [](int64_t) { return int16_t{0}; };
  std::thread screen;

  void SetUp() override {
    char here[4096];
    old_dir = getcwd(here, sizeof here);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The test reads the window's picture while the screen's thread draws.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::window_create(1000, 560, "tx", nullptr));
    make_test_screen(1000, 560);
    ui = {};
    ui.tx_ad_speed = ui.tx_da_speed = 48000;
    ui.tx_ad_channels = 1;
    ui.tx_da_channels = 2;
    ui.tx_ad_bytes = ui.tx_da_bytes = 2;
    ui.tx_pilot_tone_db = 60;
    ui.max_dma_rate = 500;
    ui.min_dma_rate = 20;
    ui.tx_enable = 1;
    tg_par = {};
    set_tg_defaults();
    save_window_pars(WINPAR_TG);
    tx_output_on = 0;
    thread_bodies[THREAD_TXAD] = run_txad_thread;
  }
  void TearDown() override {
    if (screen.joinable()) finish();
    platform::window_destroy();
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
  }

  void start(void (*routine)()) {
    platform::FakeWaveDevice in;
    in.name = "mic";
    in.source = [this](char* data, uint32_t bytes, uint64_t offset) {
      auto* s = reinterpret_cast<int16_t*>(data);
      for (uint32_t k = 0; k < bytes / 2; k++) s[k] = mic(static_cast<int64_t>(offset / 2 + k));
    };
    platform::FakeWaveDevice out;
    out.name = "tx";
    out.direction = platform::WaveDirection::output;
    platform::fake_wave_install({in, out});
    screen = std::thread(routine);
  }
  // X, and the screen's routine returns.
  void finish() {
    type_keys("X");
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      screen.join();
      done = true;
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }, 20000));
    if (!done) {
      kill_all_flag = 1;
      wake_event_waiters();
    }
    waiter.join();
    platform::fake_wave_remove();
  }
  // What the window shows now.
  static ScreenPicture window_shot() {
    int32_t w, h;
    const std::vector<uint32_t> pixels = platform::window_picture(w, h);
    return palette_picture(pixels, w, h);
  }
  // What the TX output played so far as I and Q magnitude per frame.
  std::vector<float> played_envelope() {
    const std::vector<char> bytes = platform::fake_wave_played(0);
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
    std::vector<float> e;
    for (size_t f = 0; f + 1 < bytes.size() / 2; f += 2)
      e.push_back(std::hypot(s[f] / 31783.99f, s[f + 1] / 31783.99f));
    return e;
  }
};

// A 3 kHz tone of a third of full scale.
inline int16_t keying_tone(int64_t n) { return static_cast<int16_t>(10000 * std::sin(2 * M_PI * 3000 * n / 48000.0)); }
