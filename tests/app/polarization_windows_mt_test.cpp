// The polarization windows in the whole program on the synthetic input
// with two RF channels: without par_ssb_pg the mode leads to the
// polarization set-up, whose keys write the file; the mode then starts
// with the polarization graph and the phasing window, whose buttons,
// memory and typed value change the polarization, as does a click in the
// graph's circle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "program_under_x.h"

namespace {

class PolarizationOnDisplay : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    // The synthetic input in the first sound card's place: I/Q, two RF
    // channels; no sound output.
    ui.rx_ad_device_no = 0;
    set_mode_input(IQ_DATA, 2, 48000);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 96000;
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"});
    await_window();
    rx_mode = MODE_SSB;
  }

  // The rows of the phasing window as it lays them out.
  int32_t top_row() const { return xg_par.ytop + text_height / 2 + 4; }
  int32_t ampl_row() const { return top_row() + text_height + 5; }
  int32_t phase_row() const { return ampl_row() + 3 * text_height / 2; }
  int32_t bottom_row() const { return xg_par.ybottom - text_height / 2 - 2; }
  int32_t column(double columns) const { return xg_par.xleft + static_cast<int32_t>(columns * text_width); }

  // Waits until the phasing window shows the amplitude ratio (and the
  // phase, when given) as "%+.1f".
  ::testing::AssertionResult shows_values(const std::string& ampl, const std::string& phase = "") {
    std::string a, p;
    const int32_t x = column(4) + 6;
    const bool shown = eventually(
        [&] {
          const ScreenPicture picture = shot("phasing");
          a = glyphs_along(picture, x, x + 12 * text_width, ampl_row() - text_height / 2);
          p = glyphs_along(picture, x, x + 12 * text_width, phase_row() - text_height / 2);
          return a == "[dB]" + ampl && (phase.empty() || p == "[deg]" + phase);
        },
        10000);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the phasing window shows \"" << a << "\" and \"" << p << "\"";
  }
};

TEST_F(PolarizationOnDisplay, SetUpThenBothWindowsAndTheirButtons) {
  // No par_ssb_pg: the mode ends at once and the set-up screen comes.
  keys("d");
  ASSERT_TRUE(shows("INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO"));
  EXPECT_TRUE(shows("S => Save to disk and exit"));
  shot("setup_screen");
  // Antenna at 45 degrees, start polarization 30, fixed, phasing on.
  keys("a 4 5 Return e 3 0 Return d h");
  EXPECT_TRUE(shows("A => Angle for channel 1 (0=Hor.) 45.0 deg"));
  EXPECT_TRUE(shows("D => Toggle adjust mode           Man"));
  EXPECT_TRUE(shows("H => Toggle phasing graph         ON"));
  keys("s");
  // The mode starts again with both windows.
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_XG) == 1; }, 20000)) << log();
  ASSERT_EQ(read_window_pars(WINPAR_PG), 1);
  EXPECT_FLOAT_EQ(pg_par.angle, 45);
  EXPECT_EQ(pg_par.startpol, 30);
  EXPECT_EQ(pg_par.adapt, 1);
  EXPECT_EQ(pg_par.enable_phasing, 1);
  EXPECT_NEAR(pg_par.c1, std::cos(75 * M_PI / 180), 1e-6);
  // 75 degrees from the first antenna: tan 75 = 11.4 dB, in phase.
  ASSERT_TRUE(shows_values("+11.4", "+0.0"));
  ScreenPicture picture = shot("both_windows");
  EXPECT_EQ(glyphs_along(picture, xg_par.xleft, xg_par.xright, top_row() - text_height / 2 + 1), "O-IT<");
  EXPECT_EQ(picture.at(pg_par.xleft, (pg_par.ytop + pg_par.ybottom) / 2), 7) << "the graph's frame";
  EXPECT_EQ(picture.at(xg_par.xright, (xg_par.ytop + xg_par.ybottom) / 2), 7) << "the phasing window's frame";

  // 'O': the orthogonal polarization.
  click(column(9.5), top_row());
  EXPECT_TRUE(shows_values("-11.4"));
  // Into memory 1, then 'T' to -50 dB, and back from the memory.
  click(column(11) + 6, bottom_row());
  click(column(12.5) + 18, top_row());
  EXPECT_TRUE(shows_values("-50.0", "+0.0"));
  click(column(10), bottom_row());
  EXPECT_TRUE(shows_values("-11.4"));
  // A typed amplitude, applied by its '<'.
  click(column(30), ampl_row());
  keys("3 Return");
  click(column(33), top_row());
  EXPECT_TRUE(shows_values("+3.0"));
  // The exact centre of the graph's circle: the first antenna alone.
  const int32_t cx = (pg_par.xleft + pg_par.xright) / 2;
  const int32_t r = std::min(pg_par.ybottom - pg_par.ytop - 3 * text_height, pg_par.xright - pg_par.xleft - 2) / 2;
  click(cx, pg_par.ytop + r + 2);
  EXPECT_TRUE(shows_values("-50.0", "+0.0"));
  picture = shot("first_antenna");
  EXPECT_EQ(picture.at(cx - r + 1, pg_par.ytop + 3), 38) << "the circle's square";

  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
