// The sound-card test, the TX test and the tune mode of the whole program
// in an X server of its own, on the synthetic input: what their screens
// show of a known signal, read back from screenshots, and their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "demo_on_display.h"
#include "program_under_x.h"

namespace {

class TestScreensUnderX : public ProgramOnDisplay {
 protected:
  Environment signal;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
  }

  // The first sound card as the input, no sound output; the mode's
  // parameter file, so that no parameter screen comes first.
  void start_mode_on(int32_t input_mode, int32_t rf, int32_t rate, int32_t mode, const std::string& key) {
    ui.rx_ad_device_no = 0;
    set_mode_input(input_mode, rf, rate);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 96000;
    use_mode_defaults(mode);
    static const char* const files[] = {"par_wcw", "par_cw",     "par_hsms", "par_ssb",  "par_fm",   "par_am",
                                        "par_qrss", "par_txtest", "par_test", "par_tune", "par_radar"};
    ASSERT_TRUE(write_genparm_file(dir + files[mode], genparm, nullptr, false));
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"}, signal);
    await_window();
    keys(key);
  }

  // The number the window shows after `label`; NaN when it shows none.
  double shown_number(const std::string& label) {
    for (const std::string& line : text_lines(shot("number"))) {
      const size_t at = line.find(label);
      if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
    }
    return NAN;
  }

  // The oscilloscope's text `rows` text heights below its baseline.
  std::string below_baseline(int32_t rows) {
    const ScreenPicture p = shot("below_baseline");
    std::string text;
    for (const PlacedText& t : texts_along(p, 0, p.width - 1, static_cast<int32_t>(0.8 * p.height) + rows * text_height))
      text += t.text + " ";
    return text;
  }

  // The topmost row in [y1, y2] where a pixel of `colour` lies, -1 for none.
  static int32_t top_of(const ScreenPicture& p, int32_t colour, int32_t y1, int32_t y2) {
    for (int32_t y = y1; y <= y2; y++)
      for (int32_t x = 0; x < p.width; x++)
        if (p.at(x, y) == colour) return y;
    return -1;
  }
};

TEST_F(TestScreensUnderX, AdTestShowsTheSineAndItsPeaksAndTakesItsKeys) {
  // A full-scale half: 2^30 in 32-bit samples; the second channel carries
  // it at half the amplitude.
  signal = {{"TAMREL_SYNTHETIC_TONES", "1000:1073741824"}, {"TAMREL_SYNTHETIC_NOISE", "0"}};
  start_mode_on(DWORD_INPUT | TWO_CHANNELS, 2, 48000, MODE_TEST, "i");
  ASSERT_TRUE(shows("TEST OF A/D INPUT for RX")) << log();
  ASSERT_TRUE(shows("AD max = 524288"));
  EXPECT_TRUE(shows("AD min = -524288"));
  EXPECT_TRUE(shows("pixmode=4"));
  EXPECT_TRUE(shows("Channel = 0"));
  // The trace: 2^30 / 65536 x 0.000025 of the half height above the centre.
  ScreenPicture picture = shot("adtest");
  const int32_t d = picture.height - (11 * text_height + text_height / 2);
  const int32_t hh = d / 2;
  const int32_t y0 = picture.height - hh - 1;
  auto peak_row = [&](double scale) { return y0 - static_cast<int32_t>(16384 * scale * 0.000025 * hh); };
  EXPECT_TRUE(eventually([&] { return top_of(picture = shot("adtest"), 15, y0 - hh, y0) == peak_row(1); }, 5000))
      << "top of the trace at " << top_of(picture, 15, y0 - hh, y0) << ", expected " << peak_row(1);
  keys("plus");
  EXPECT_TRUE(shows("scale=6.021dB (2.000000)"));
  EXPECT_TRUE(eventually([&] { return top_of(picture = shot("adtest_scale2"), 15, y0 - hh, y0) == peak_row(2); }, 5000))
      << "top of the trace at " << top_of(picture, 15, y0 - hh, y0) << ", expected " << peak_row(2);
  keys("c");
  EXPECT_TRUE(shows("Channel = 1"));
  EXPECT_TRUE(shows("pixmode=12"));
  // The second channel's peak, sampled off its crest by the channel's
  // phase shift.
  EXPECT_TRUE(eventually([this] { return std::abs(shown_number("AD max = ") - 262144) < 500; }, 5000))
      << shown_number("AD max = ");
  keys("p");
  EXPECT_TRUE(shows("'R' to resume."));
  keys("r");
  EXPECT_TRUE(shows("'P' to pause."));
  // Lines for real input still draw points: one point per column, where
  // lines would join the steep parts of the sine.
  keys("w");
  int32_t lit = 0;
  EXPECT_TRUE(eventually(
      [&] {
        picture = shot("adtest_lines");
        lit = 0;
        for (int32_t y = y0 - hh; y < picture.height; y++)
          for (int32_t x = 0; x < picture.width; x++)
            if (picture.at(x, y) == 15) lit++;
        // The last column keeps old points: the trace area's fill ends
        // before it.
        return lit >= picture.width && lit < picture.width + 8;
      },
      5000))
      << lit << " points in " << picture.width << " columns";
  keys("x");
  EXPECT_TRUE(shows("B = Back to"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

// The rows of the TX test's mean curve (colour 12) by column, -1 where the
// column has none.
std::vector<int32_t> mean_curve(const ScreenPicture& p) {
  std::vector<int32_t> rows(static_cast<size_t>(p.width), -1);
  for (int32_t x = 0; x < p.width; x++)
    for (int32_t y = wg_par.yborder + 1; y < wg_par.ybottom; y++)
      if (p.at(x, y) == 12) {
        rows[x] = y;
        break;
      }
  return rows;
}

int32_t column_of(const GraphSignal& signal) { return static_cast<int32_t>(signal.column); }

TEST_F(TestScreensUnderX, TxTestSegmentsShowTwoTones) {
  signal = {{"TAMREL_SYNTHETIC_TONES", "3000:3000,-6000:3000"}, {"TAMREL_SYNTHETIC_NOISE", "20"}};
  start_mode_on(IQ_DATA, 1, 48000, MODE_TXTEST, "h");
  rx_mode = MODE_TXTEST;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 10000));
  // Both tones on the frequency scale; the mean curve stands high around
  // each and low between them.
  ScreenPicture picture;
  std::vector<int32_t> rows;
  GraphSignal tones[2];
  const double offsets[2] = {3000e-6, -6000e-6};
  ASSERT_TRUE(eventually(
      [&] {
        picture = shot("segments");
        rows = mean_curve(picture);
        for (int i = 0; i < 2; i++) tones[i] = find_on_wide_graph(picture, fg_par.center_freq + offsets[i]);
        return tones[0].column > 0 && tones[1].column > 0 && rows[column_of(tones[0])] > 0 &&
               rows[column_of(tones[1])] > 0;
      },
      15000))
      << log();
  const int32_t between = (column_of(tones[0]) + column_of(tones[1])) / 2;
  ASSERT_GT(rows[between], 0);
  for (const GraphSignal& tone : tones)
    EXPECT_LT(rows[column_of(tone)] + 5, rows[between]) << "the curve at column " << tone.column;
  keys("x");
  EXPECT_TRUE(shows("B = Back to"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

// The height of the amplitude trace (colour 15) above the baseline in
// every column.
std::vector<int32_t> trace_heights(const ScreenPicture& p, int32_t yb) {
  std::vector<int32_t> height(static_cast<size_t>(p.width), 0);
  for (int32_t x = 0; x < p.width; x++)
    for (int32_t y = p.height / 10; y < yb; y++)
      if (p.at(x, y) == 15) {
        height[x] = yb - y;
        break;
      }
  return height;
}

int32_t tallest(const ScreenPicture& p, int32_t yb) {
  const std::vector<int32_t> height = trace_heights(p, yb);
  return *std::max_element(height.begin(), height.end());
}

// The columns over which the amplitude trace stands above half the
// height it reaches.
int32_t half_height_width(const ScreenPicture& p, int32_t yb) {
  const std::vector<int32_t> height = trace_heights(p, yb);
  const int32_t top = *std::max_element(height.begin(), height.end());
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < p.width; x++)
    if (2 * height[x] >= top) {
      if (first < 0) first = x;
      last = x;
    }
  return last - first;
}

// The leftmost column where the amplitude trace reaches a tenth of its
// height, the level of the "Low" triggers; -1 for none.
int32_t rise_column(const ScreenPicture& p, int32_t yb) {
  const std::vector<int32_t> height = trace_heights(p, yb);
  const int32_t top = *std::max_element(height.begin(), height.end());
  for (int32_t x = 0; x < p.width; x++)
    if (top > 0 && 10 * height[x] >= top) return x;
  return -1;
}

TEST_F(TestScreensUnderX, OscilloscopeTriggersOnAKeyedCarrier) {
  // 3 kHz above the centre, on for 600 of every 2400 frames (12.5 ms),
  // with edges of 2.5 ms.
  // The trigger's frequency comes from a sample at a tenth of the
  // carrier: the noise is kept low enough not to move it.
  signal = {{"TAMREL_SYNTHETIC_TONES", "3000:10000"},
            {"TAMREL_SYNTHETIC_NOISE", "2"},
            {"TAMREL_SYNTHETIC_KEYING", "2400:600:120"}};
  start_mode_on(IQ_DATA, 1, 48000, MODE_TXTEST, "h");
  ASSERT_TRUE(shows("MODE=TX TEST")) << log();
  keys("F4");
  ASSERT_TRUE(shows("Press P for PAUSE to view data in memory.", 20000)) << log();
  EXPECT_TRUE(shows("Trig mode: Low rise"));
  ScreenPicture picture = shot("oscilloscope");
  const int32_t yb = static_cast<int32_t>(0.8 * picture.height);
  // The trigger lies a quarter screen from the left; the trace rises
  // there, and falls the carrier's on-time later.
  const int32_t trigger_column = 1 + picture.width / 4;
  int32_t rise = -1;
  EXPECT_TRUE(eventually(
      [&] {
        rise = rise_column(picture = shot("oscilloscope"), yb);
        return std::abs(rise - trigger_column) <= 2;
      },
      10000))
      << "the amplitude rises at column " << rise << " of " << picture.width;
  // At half its height the carrier lasts its on-time less one edge.
  EXPECT_NEAR(half_height_width(picture, yb), 600 - 120, 3) << "the carrier's on-time";
  // Triggered on the rising edge, the frequency there is the carrier's
  // offset.
  double khz = NAN;
  EXPECT_TRUE(eventually(
      [&] {
        khz = std::atof(below_baseline(4).c_str());
        return std::abs(khz - 3.0) < 0.05;
      },
      10000))
      << below_baseline(4);
  keys("plus");
  EXPECT_TRUE(eventually([this] { return below_baseline(1).find("Amplitude scale 2.000000") != std::string::npos; }))
      << below_baseline(1);
  auto time_scale = [this] {
    const std::string text = below_baseline(2);
    const size_t at = text.find("scale");
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + 5);
  };
  const double ms = time_scale();
  keys("i");
  EXPECT_TRUE(eventually([&] { return std::abs(time_scale() - 2 * ms) < 1e-3; })) << time_scale() << " after " << ms;
  keys("d");
  EXPECT_TRUE(eventually([&] { return std::abs(time_scale() - ms) < 1e-3; })) << time_scale() << " after " << ms;
  keys("m");
  EXPECT_TRUE(shows("Trig mode: Low fall"));
  // Log display: 0.1 on the baseline and two grid steps a decade.
  const int32_t step = (yb - static_cast<int32_t>(0.1 * picture.height)) / 10;
  const int32_t linear = tallest(shot("linear"), yb);
  const double expected = (std::log10(linear) + 1) * 2 * step;
  int32_t logarithmic = 0;
  keys("l");
  EXPECT_TRUE(eventually([&] {
    logarithmic = tallest(shot("log"), yb);
    return std::abs(logarithmic - expected) <= 3;
  })) << logarithmic << " pixels high, " << linear << " in the linear display";
  keys("p");
  EXPECT_TRUE(shows("Press R to restart sampling."));
  keys("r");
  EXPECT_TRUE(shows("Press P for PAUSE to view data in memory."));
  keys("x");
  EXPECT_TRUE(shows("B = Back to"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(TestScreensUnderX, TuneModeTellsWhatItNeeds) {
  ui.operator_skill = 3;
  struct Case {
    int32_t input_mode, rf, rate;
    const char* message;
  };
  const Case cases[] = {
      {IQ_DATA, 1, 48000, "Incorrect soundcard settings"},
      {IQ_DATA | TWO_CHANNELS, 2, 96000, "Calibrate the ORVR1 (Read z_CALIBRATE.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    start_mode_on(c.input_mode, c.rf, c.rate, MODE_TUNE, "j");
    EXPECT_TRUE(shows(c.message)) << log();
    EXPECT_TRUE(shows("Press any key"));
    keys("space");
    EXPECT_FALSE(shows(c.message, 2000)) << "the message is gone after the key";
    keys("Escape");
    EXPECT_EQ(end_of_run(), 0) << log();
  }
}

// The demo's recording replayed as a TX test: the test needs the live
// input, and the run stops with its error.
class TxTestOfAReplay : public DemoOnDisplay {};

TEST_F(TxTestOfAReplay, StopsWithItsError) {
  make_demo_settings({{"B1 [0 0]", "H1 [0 0]"}});
  start_demo_program();
  ASSERT_TRUE(shows("1=Process first file named in 'adfile'"));
  keys("1");
  EXPECT_TRUE(shows("INTERNAL ERROR: 1158", 20000)) << log();
  keys("space");
  EXPECT_EQ(end_of_run(), exit_status_of(1158)) << log();
}

}  // namespace
