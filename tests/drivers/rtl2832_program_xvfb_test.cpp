// The whole program on the fake RTL2832 library: the user sets the dongle
// up by keys ("SELECT HARDWARE FOR RX", H), saves, and the next receive
// mode shows the fake's two carriers at their frequencies on the wide
// graph; a dongle that stops delivering shows "No input", and X ends the
// mode all the same.
#include <gtest/gtest.h>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "test_library_dir.h"

namespace {

constexpr int32_t RATE = 240000;

class RtlProgramUnderX : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>("RtlProgramLibraries");
    libraries->add_fake("librtlsdr");
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  void run(const std::string& script) {
    run_program({build_dir + "tamrel"}, {{"TAMREL_DLL_DIR", libraries->path()},
                                         {"TAMREL_FAKE_LOG", dir + "fake_calls.log"},
                                         {"TAMREL_FAKE_SCRIPT", script}});
    await_window();
  }

  // Main menu U, A, H and the dongle's questions; W saves the settings.
  void set_up_the_dongle() {
    keys("u");
    ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
    keys("a");
    ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
    keys("h");
    ASSERT_TRUE(shows("Device autoselected."));
    ASSERT_TRUE(shows("Set sampling speed in Hz"));
    enter(std::to_string(RATE));
    ASSERT_TRUE(shows("2 = Q Direct Sampling"));
    enter("0");
    ASSERT_TRUE(shows("Enter gain mode (0 to 5)"));
    enter("1");
    ASSERT_TRUE(shows("Select bandwidth from table."));
    keys("b");
    ASSERT_TRUE(shows("Enter xtal error in ppb"));
    enter("0");
    ASSERT_TRUE(shows("Sampling rate = 240000, Gain mode = 1, Xtal adjust = 0 ppb"));
    UiParams saved{};
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_ad_device_no, RXDEV_RTL2832);
    EXPECT_EQ(saved.rx_ad_speed, RATE);
    ui = saved;
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  }

  void start_ssb() {
    keys("d");
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
        << log();
  }

  void end_the_mode() {
    keys("x");
    EXPECT_TRUE(shows("B = Back to SSB without change"));
    keys("x");
    EXPECT_TRUE(shows("D=SSB"));
    keys("Escape");
    EXPECT_EQ(end_of_run(20000), 0) << log();
  }

  std::unique_ptr<TestLibraryDir> libraries;
};

TEST_F(RtlProgramUnderX, TheDongleSetUpByKeysShowsBothCarriers) {
  run("");
  set_up_the_dongle();
  start_ssb();
  for (const double offset_hz : {30000.0, -70000.0}) {
    SCOPED_TRACE(offset_hz);
    const double mhz = fg_par.center_freq + offset_hz * 1e-6;
    EXPECT_TRUE(shown_at_its_column(wide_graph_signal(mhz), 2));
  }
  end_the_mode();
}

TEST_F(RtlProgramUnderX, AStalledDongleShowsNoInputAndXEndsTheMode) {
  run("stall_after=30");
  set_up_the_dongle();
  start_ssb();
  EXPECT_TRUE(shows("No input", 30000));
  shot("no_input");
  end_the_mode();
}

}  // namespace
