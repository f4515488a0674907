// The radar mode in the whole program: on a live input that stalls, the
// wide graph, the empty radar window and the "No input" watchdog; on a
// replayed pulse train, the picture of the rows after each pulse, with the
// next pulse at the period and the echo at its delay, kept while the window
// is dragged and its entries are typed.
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

namespace {

// The rows of the power ring that a pulse, its echo and the period take.
constexpr int32_t PERIOD_ROWS = 30;
constexpr int32_t PULSE_ROWS = 4;
constexpr int32_t ECHO_DELAY_ROWS = 12;
constexpr int32_t AVG1NUM = 2;
constexpr int32_t RATE = 48000;

// Pixels of the window's picture area that are lit, by row from the bottom
// of the picture, in the column.
std::vector<int32_t> lit_rows(const ScreenPicture& picture, int32_t x) {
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

TEST_F(RadarModeOnDisplay, LiveInputShowsTheGraphsAndNoInputOnlyAfterBlocks) {
  start_live_radar(400);
  ASSERT_TRUE(radar_window_shown());
  const ScreenPicture picture = shot("radar_live");
  // A live input is not searched: the picture stays empty.
  const int32_t middle = (rg_par.xleft + rg_par.xright) / 2;
  EXPECT_TRUE(lit_rows(picture, middle).empty());
  // The wide graph shows the synthetic tone.
  ASSERT_TRUE(read_window_pars(WINPAR_FG) == 1 && read_window_pars(WINPAR_WG) == 1);
  EXPECT_TRUE(eventually([&] { return find_on_wide_graph(shot("radar_live"), fg_par.center_freq + 5000e-6).stands_out; },
                         10000));
  EXPECT_FALSE(shows("No input", 500));
  // After the stall: numbered from 1, one more at each round.
  EXPECT_TRUE(shows("No input 1", 20000));
  EXPECT_TRUE(shows("No input 2", 10000));
  // Still none when the mode ends: the input has stopped.
  keys("x");
  EXPECT_TRUE(shows("INTERNAL ERROR: 1284", 20000));
  keys("space");
  EXPECT_EQ(end_of_run(), exit_status_of(1284)) << log();
}

TEST_F(RadarModeOnDisplay, InputThatNeverDeliveredShowsNothingAndEndsWithX) {
  start_live_radar(0);
  EXPECT_FALSE(shows("No input", 6000));
  keys("x");
  EXPECT_TRUE(shows("B = Back to RADAR without change", 20000));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(RadarModeOnDisplay, ReplayedPulseTrainIsPicturedWhileTheWindowChanges) {
  make_pulse_recording();
  start_replayed_radar();
  ASSERT_TRUE(radar_window_shown());
  // The lowest colour 62 dB up: the noise stays dark, the pulses and the
  // echo are lit.
  click(rg_par.xright - 2 * text_width, rg_par.ybottom - text_height / 2 - 2);
  keys("6 2 Return");
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1 && rg_par.zero == 62.0f; }, 10000))
      << "Zero is " << rg_par.zero;
  const Acquired acquired = await_acquisition("radar_acquired");
  ASSERT_FALSE(acquired.rows.empty()) << "no picture in the radar window";
  // The pulse bin, where the bin window puts it.
  EXPECT_NEAR(acquired.column, expected_pulse_column(), 2 + (rg_par.xright - rg_par.xleft - 2) / rg_bins_shown());
  const std::vector<int32_t> rows = picture_rows_of(acquired.rows);
  SCOPED_TRACE(::testing::PrintToString(rows));
  ASSERT_GE(rows.size(), 3u) << "the rows lit in the pulse column";
  // The pulse before the rows, the echo, then the next pulse a period on.
  const auto next = std::find_if(rows.begin(), rows.end(), [&](int32_t r) { return r > rows[0] + PULSE_ROWS + 2; });
  ASSERT_NE(next, rows.end());
  EXPECT_NEAR(*next - rows[0], ECHO_DELAY_ROWS + PULSE_ROWS, 2) << "the echo";
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](int32_t r) { return std::abs(r - rows[0] - PERIOD_ROWS) <= 1; }))
      << "the next pulse";

  // The top edge dragged down: the window is made anew and the train is
  // pictured again in it.
  const int32_t top = rg_par.ytop;
  const std::string column = std::to_string((rg_par.xleft + rg_par.xright) / 2);
  x("xdotool mousemove --window " + window + " " + column + " " + std::to_string(top + 1) + " mousedown 1");
  for (int32_t step = 1; step <= 4; step++) {
    usleep(200000);
    x("xdotool mousemove --window " + window + " " + column + " " + std::to_string(top + 1 + 10 * step));
  }
  usleep(300000);
  x("xdotool mouseup 1");
  ASSERT_TRUE(eventually([&] { return read_window_pars(WINPAR_RG) == 1 && rg_par.ytop > top + 30; }, 10000))
      << "the top is at " << rg_par.ytop;
  EXPECT_FALSE(await_acquisition("radar_remade").rows.empty()) << "no picture after the remake";

  // "Time" typed in its box is kept and saved.
  click(rg_par.xleft + 2 * text_width, rg_par.ybottom - text_height / 2 - 2);
  keys("5 Return");
  EXPECT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1 && rg_par.time == 5.0f; }, 10000))
      << "the time is " << rg_par.time;
  EXPECT_FALSE(await_acquisition("radar_time").rows.empty());
  keys("x");
  EXPECT_TRUE(shows("B = Back to RADAR without change", 20000));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
