// The whole program on the synthetic input under an X server of the test's
// own: the CAT window of a receive mode talking to a K3 on a
// pseudo-terminal, and the Orvel units on the fake parallel port.
#include <cmath>
#include <string>

#include "app/program_under_x.h"
#include "drivers/cat.h"
#include "drivers/hardware.h"
#include "drivers/k3_emulator.h"
#include "drivers/orvel.h"
#include "drivers/test_library_dir.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"

namespace {

class HardwareProgram : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  }
  // SSB started with key D, once the mode wrote its window files.
  void start_ssb(const Environment& environment) {
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"}, environment);
    await_window();
    keys("d");
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_FG) == 1; }, 20000)) << log();
  }
  // Waits until the first status line of the CAT window reads `text`
  // (blanks left out), the window placed as its file says.
  ::testing::AssertionResult ug_shows(const std::string& text, int limit_ms = 20000) {
    std::string seen;
    const bool shown = eventually(
        [&] {
          if (!read_hardware_window_file(ug_window)) return false;
          const ScreenPicture picture = shot("ug");
          const int32_t x = ug_par.xleft + 31 * text_width;
          seen = glyphs_along(picture, x, x + UG_STATUS_CHARS * text_width, ug_par.ytop + 3 * text_height / 2);
          return seen.rfind(text, 0) == 0;  // windows to the right may follow
        },
        limit_ms);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the CAT window's status reads \"" << seen << "\" at " << ug_par.xleft
                                         << "," << ug_par.ytop << " cell " << text_width << "x" << text_height;
  }
};

TEST_F(HardwareProgram, ReceiveModeShowsTheCatWindowAndPollsTheK3) {
  K3Emulator k3;
  ASSERT_TRUE(k3.ok());
  start_ssb({});  // the emulator named its terminal in TAMREL_SERIAL
  EXPECT_TRUE(ug_shows("SERIALPORTOPENOK"));
  EXPECT_TRUE(eventually([&] { return k3.received().find("K22;") != std::string::npos; }, 10000));
  EXPECT_TRUE(eventually([&] { return k3.polls() > 2; }, 20000)) << "the status line polls the K3";
  // A short answer stops the polling until Q reopens the port.
  k3.set_answer(K3Emulator::Answer::short_by_one);
  EXPECT_TRUE(ug_shows("PressQtorestart"));
  const int polls = k3.polls();
  usleep(1000000);
  EXPECT_EQ(k3.polls(), polls);
  k3.set_answer(K3Emulator::Answer::whole);
  keys("q");
  EXPECT_TRUE(ug_shows("SERIALPORTOPENOK"));
  EXPECT_TRUE(eventually([&] { return k3.polls() > polls; }, 20000));
  keys("Escape");
}

TEST_F(HardwareProgram, OrvelUnitsTakeTheWordsOfTheModesFrequency) {
  TestLibraryDir libraries("orvel_program");
  libraries.add_fake("libinpout32");
  ui.rx_soundcard_radio = RADIO_ORVEL;
  set_orvel_par_defaults();
  orvel_par[ORVEL_PARPORT] = 888;
  orvel_par[ORVEL_PARPORT_PIN] = 10;
  {
    FILE* f = std::fopen((dir + "par_orvel").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int32_t i = 0; i < ORVEL_PAR_COUNT; i++) std::fprintf(f, "%s [%d]\n", orvel_par_keys[i], orvel_par[i]);
    write_par_trailer(f);
  }
  const std::string trace = dir + "orvel_writes.txt";
  start_ssb({{"TAMREL_DLL_DIR", libraries.path()}, {"TAMREL_FAKE_ORVEL_TRACE", trace}});
  // The units get their words; the centre lies on the LO grid.
  EXPECT_TRUE(eventually([&] { return read_file(trace).find("D 16\n") != std::string::npos; }, 20000)) << log();
  const double steps = fg_par.center_freq / 0.025;
  EXPECT_NEAR(steps, std::round(steps), 1e-6) << fg_par.center_freq;
  keys("Escape");
}

}  // namespace
