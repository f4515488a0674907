// The sound-card test, the TX test and the tune mode of the whole program
// in an X server of its own, on the synthetic input: what their screens
// show of a known signal, read back from screenshots, and their keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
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

}  // namespace
