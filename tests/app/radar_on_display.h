// The radar mode in the whole program, its window read from screenshots:
// started on the live input of the synthetic program, or on a replayed
// train of pulses with a weak echo at a delay after each.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "demo_on_display.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "io/replay.h"
#include "program_under_x.h"
#include "wideband/rx_sizing.h"

// The rows of the power ring that a pulse, its echo and the period take.
inline constexpr int32_t PERIOD_ROWS = 30;
inline constexpr int32_t PULSE_ROWS = 4;
inline constexpr int32_t ECHO_DELAY_ROWS = 12;
inline constexpr int32_t AVG1NUM = 2;
inline constexpr int32_t RATE = 48000;

// Pixels of the window's picture area that are lit, by row from the bottom
// of the picture, in the column.
inline std::vector<int32_t> lit_rows(const ScreenPicture& picture, int32_t x) {
  std::vector<int32_t> rows;
  for (int32_t y = rg_par.ybottom - 1; y > rg_par.ytop + 1; y--)
    if (picture.at(x, y) > 0) rows.push_back(rg_par.ybottom - 1 - y);
  return rows;
}

class RadarModeOnDisplay : public DemoOnDisplay {
 protected:
  // The live input of the synthetic program, stalling after `blocks`.
  void start_live_radar(int32_t blocks) {
    fs::current_path(dir);
    use_program_settings();
    use_sound_card(IQ_DATA);
    use_mode_defaults(MODE_RADAR);
    ASSERT_TRUE(write_genparm_file(dir + "par_radar", genparm, nullptr, false));
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"}, {{"TAMREL_SYNTHETIC_STALL_AFTER", std::to_string(blocks)}}, dir);
    await_window();
    keys("k");
    rx_mode = MODE_RADAR;
    alt_parfile_name.clear();
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1; }, 20000)) << log();
  }

  // The demo's settings in radar mode with the recording replaced by a
  // pulse train: pulses of PULSE_ROWS power rows in which the receiver
  // mutes everything but the pulse, every PERIOD_ROWS rows, and a weak
  // echo at the pulse frequency ECHO_DELAY_ROWS rows after each pulse.
  void make_pulse_recording() {
    make_demo_settings({});
    std::string settings = read_file(run_dir + "par_demo");
    settings[0] = 'K';
    write_file(run_dir + "par_demo", settings);
    std::string wide_graph = read_file(run_dir + "par_demo_wg");
    const size_t at = wide_graph.find("avg1num [");
    ASSERT_NE(at, std::string::npos);
    wide_graph.replace(at, wide_graph.find(']', at) - at + 1, "avg1num [" + std::to_string(AVG1NUM) + "]");
    write_file(run_dir + "par_demo_wg", wide_graph);
    // The transform that the replay will have.
    fs::current_path(run_dir);
    ASSERT_EQ(read_userint_file(USERINT_FILE, ui), 0);
    ASSERT_EQ(parse_genparm_text(settings.c_str() + settings.find('\n') + 1, genparm), "");
    rx_mode = MODE_RADAR;
    replay_state = REPLAY_OPEN;
    screen_width = 1800;
    screen_height = 960;
    compute_rx_buffer_sizes();
    replay_state = 0;
    ASSERT_EQ(mode_exit_code, 0);
    const int64_t row = int64_t{AVG1NUM} * fft1_new_points;
    const int64_t period = PERIOD_ROWS * row;
    // A tone on a bin of the transform, 6 kHz or so above the centre.
    const int32_t above = static_cast<int32_t>(std::lround(6000 / fft1_hz_per_bin));
    tone_hz = above * fft1_hz_per_bin;
    tone_bin = fft1_size / 2 + above;
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 20);
    std::vector<int16_t> data;
    const int64_t frames = period * static_cast<int64_t>(8.0 * RATE / period);
    for (int64_t n = 0; n < frames; n++) {
      const int64_t into = n % period;
      const double phase = 2 * M_PI * tone_hz * n / RATE;
      std::complex<double> x;
      if (into < PULSE_ROWS * row + fft1_size) {
        x = std::polar(8000.0, phase);
      } else {
        x = {noise(random), noise(random)};
        const int64_t echo = into - (PULSE_ROWS + ECHO_DELAY_ROWS) * row - fft1_size;
        if (echo >= 0 && echo < row + fft1_size) x += std::polar(60.0, phase);
      }
      data.push_back(static_cast<int16_t>(std::lround(x.real())));
      data.push_back(static_cast<int16_t>(std::lround(x.imag())));
    }
    // The run script puts the demo in place at every start: the replay
    // list names a recording of its own.
    write_file(run_dir + "adfile", "pulses.raw par_demo\n");
    write_iq_recording(run_dir + "pulses.raw", data, RATE, 10.0);
  }

  void start_replayed_radar() {
    start_demo_program();
    keys("1");
    fs::current_path(run_dir);
    rx_mode = MODE_RADAR;
    alt_parfile_name = "par_demo";
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1; }, 20000)) << log();
  }

  // The column of the pulses in the picture and the rows lit in it, once
  // the train is acquired: two pulses (the pulse before the rows and the
  // next one) and the echo between them.
  struct Acquired {
    int32_t column = -1;
    std::vector<int32_t> rows;
  };
  Acquired await_acquisition(const std::string& name) {
    Acquired found;
    eventually(
        [&] {
          const ScreenPicture picture = shot(name);
          // Between the boxes of the bottom corners.
          for (int32_t x = rg_par.xleft + 5 * text_width; x < rg_par.xright - 5 * text_width; x++) {
            std::vector<int32_t> rows = lit_rows(picture, x);
            if (rows.size() > found.rows.size()) found = {x, rows};
          }
          return !found.rows.empty();
        },
        40000);
    return found;
  }

  // The frame of the window and its boxes with their values.
  ::testing::AssertionResult radar_window_shown() {
    std::string bottom;
    const bool shown = eventually(
        [&] {
          const ScreenPicture picture = shot("radar_window");
          bottom = glyphs_along(picture, rg_par.xleft, rg_par.xright, rg_par.ybottom - text_height);
          return picture.at(rg_par.xleft, (rg_par.ytop + rg_par.ybottom) / 2) == 7 &&
                 picture.at(rg_par.xright, (rg_par.ytop + rg_par.ybottom) / 2) == 7 &&
                 bottom.find("3.00") != std::string::npos && bottom.find("10.0") != std::string::npos;
        },
        20000);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the boxes read \"" << bottom << "\"";
  }
  // The bins the picture shows: min(picture columns, fft1 size) around the
  // pulse bin, shifted inside the transform.
  int32_t rg_bins_shown() const { return std::min(rg_par.xright - rg_par.xleft - 2, fft1_size) / 2 * 2; }
  // The column of the tone's bin in the picture.
  double expected_pulse_column() const {
    const int32_t h = rg_bins_shown() / 2;
    const int32_t first = std::clamp(tone_bin - h, 0, fft1_size - 2 * h);
    const int32_t u = (rg_par.xright - rg_par.xleft - 2) / (2 * h);
    return rg_par.xleft + 1 + (tone_bin - first) * u + u / 2.0;
  }
  // Picture rows of the lit pixel rows.
  std::vector<int32_t> picture_rows_of(const std::vector<int32_t>& pixel_rows) const {
    const int32_t picture_rows = rg_par.ybottom - rg_par.ytop - 2;
    const int32_t v = picture_rows / std::min(picture_rows, PERIOD_ROWS + 20);
    std::vector<int32_t> rows;
    for (int32_t r : pixel_rows) rows.push_back(r / v);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }

  double tone_hz = 0;
  int32_t tone_bin = 0;
};
