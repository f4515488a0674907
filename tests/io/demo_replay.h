// The demo recording replayed through the whole receive chain, as `make
// run` sets it up and the main menu's key 1 starts it, with the RX output
// on an ALSA device of the test's own that writes a file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../frame/screen_support.h"
#include "app/main_menu.h"
#include "app/mode_parameters.h"
#include "app/rx_mode.h"
#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/replay.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/wave_audio.h"
#include "support.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// The demo's input and output rate.
constexpr double DEMO_RATE = 48000;

class DemoReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    dir = make_scratch_dir(running_test_name());
    std::filesystem::current_path(dir);
    clear_global_state();
    make_test_screen(1280, 800);
    // The run directory as `make run` leaves it.
    std::filesystem::copy_file(std::string(TAMREL_BINARY_DIR) + "/demo.raw", dir + "demo.raw");
    const std::string tool = std::string(TAMREL_BINARY_DIR) + "/make-demo-recording settings " + dir + " demo.raw";
    ASSERT_EQ(std::system(tool.c_str()), 0);
    std::ofstream(dir + "asound.conf") << "pcm.tamrel_output {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                       << "out.raw\"\n format \"raw\"\n}\n";
    platform::wave_alsa_configuration(dir + "asound.conf");
    ASSERT_EQ(read_userint_file(USERINT_FILE, ui), 0);
    ui.rx_da_device_no = platform::wave_device_id(platform::WaveDirection::output, "tamrel_output");
    ASSERT_GE(ui.rx_da_device_no, 0);
    create_event(EVENT_KEYBOARD);
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
  }
  void TearDown() override {
    if (runner.joinable()) {
      kill_all_flag = 1;
      wake_event_waiters();
      runner.join();
    }
    free_rx_buffers();
    stop_thread(THREAD_SYS);
    close_event(EVENT_KEYBOARD);
    close_event(EVENT_SYS);
    close_event(EVENT_KILL);
    end_replay();
    platform::wave_alsa_configuration("");
    clear_global_state();
    kill_all_flag = 0;
    std::filesystem::current_path(home);
  }

  // Key 1 of the main menu: the first entry of adfile with its parameter
  // file, which names the mode and the repeat; `adjust` changes the
  // parameters read from it before the mode starts.
  void start_replay(char mode_letter, const std::function<void()>& adjust = {}) {
    if (mode_letter != 'B') {
      std::string text = read_file("par_demo");
      text[0] = mode_letter;
      write_file("par_demo", text);
    }
    rx_input_thread = THREAD_RXFI;
    replay_is_wav = 0;
    ASSERT_EQ(open_replay_file(0), 0);
    get_genparm(0);
    ASSERT_EQ(replay_loop, 1);
    if (adjust) adjust();
    bfo_in_use = rx_mode == MODE_FM || rx_mode == MODE_AM ? 0 : 1;
    runner = std::thread([] { run_rx_mode(); });
    ASSERT_TRUE(eventually([] { return mode_threads_started == 1; }, 10000));
  }

  // A press in the wide graph on the signal `offset` Hz from the centre:
  // channel 0 moves there and the narrowband thread makes its set-up.
  void pick(double offset) {
    ASSERT_TRUE(eventually([] { return fft1_bandwidth > 0; }));
    const double hz = fft1_bandwidth / 2 + (fft1_direction < 0 ? -offset : offset);
    set_mix1_frequency(0, static_cast<float>(hz));
    narrowband_setup_count++;
    ASSERT_TRUE(eventually([] { return narrowband_state == 0; }, 10000));
  }

  double played_seconds() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(dir + "out.raw", error);
    return error ? 0 : bytes / (2 * DEMO_RATE);
  }

  // Plays `seconds` more (and, with `rate_known`, until the output thread
  // has measured the device's rate), ends the mode with X and gives the
  // samples played after the pick.
  std::vector<double> play(double seconds, bool rate_known = false) {
    const double start = played_seconds();
    if (rate_known) measured_da_speed = -1;
    EXPECT_TRUE(eventually([&] { return played_seconds() > start + seconds; }, 20000));
    if (rate_known) {
      EXPECT_TRUE(eventually([] { return measured_da_speed > 0; }, 20000));
    }
    store_key('X');
    EXPECT_TRUE(eventually([] { return mode_threads_started == 0 && thread_status[THREAD_RXDA] == 0; }, 10000));
    runner.join();
    const std::string bytes = read_file(dir + "out.raw");
    std::vector<double> samples;
    for (size_t i = static_cast<size_t>(start * DEMO_RATE) * 2; i + 1 < bytes.size(); i += 2) {
      int16_t v;
      std::memcpy(&v, &bytes[i], 2);
      samples.push_back(v);
    }
    return samples;
  }

  // Power of the samples at f Hz, over stretches of 0.1 s.
  static double power_at(const std::vector<double>& s, double f) {
    double total = 0;
    const size_t n = 4800;
    for (size_t first = 0; first + n <= s.size(); first += n) {
      double c = 0, q = 0;
      for (size_t i = first; i < first + n; i++) {
        c += s[i] * std::cos(2 * M_PI * f * i / DEMO_RATE);
        q += s[i] * std::sin(2 * M_PI * f * i / DEMO_RATE);
      }
      total += c * c + q * q;
    }
    return total;
  }
  // The strongest frequency between 100 Hz and 3 kHz, in 5 Hz steps.
  static double strongest(const std::vector<double>& s) {
    double best = 0, best_f = 0;
    for (double f = 100; f <= 3000; f += 5) {
      const double p = power_at(s, f);
      if (p > best) best = p, best_f = f;
    }
    return best_f;
  }

  std::filesystem::path home;
  std::string dir;
  std::thread runner;
};
