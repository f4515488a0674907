// The whole program on the fakes of the Perseus, the PCIe-9842 and an
// ExtIO library: the user picks the receiver in "SELECT HARDWARE FOR RX" by
// its key and answers its set-up by keys, saves, and the next receive mode
// shows the fake's two carriers at their frequencies on the wide graph.
#include <gtest/gtest.h>

#include <memory>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "test_library_dir.h"

namespace {

// A set-up: the receiver's key, its fake, and the answers, each a text the
// screen shows before the keys that answer it.
struct ReceiverSetUp {
  const char* key;
  const char* fake;
  std::vector<std::pair<std::string, std::string>> answers;
  int32_t device;
  int32_t rate;
};

class SpecialReceiverProgram : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    write_par_userint();
  }

  void set_up_and_receive(const ReceiverSetUp& s) {
    TestLibraryDir libraries(std::string("program_") + s.fake);
    libraries.add_fake(s.fake);
    // The carriers where the wide graph's first view of a mode shows them.
    run_program({build_dir + "tamrel"},
                {{"TAMREL_DLL_DIR", libraries.path()}, {"FAKE_StrongHz", "15000"}, {"FAKE_WeakHz", "-40000"}});
    await_window();
    keys("u");
    ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
    keys("a");
    ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
    keys(s.key);
    for (const auto& [question, answer] : s.answers) {
      ASSERT_TRUE(shows(question)) << log();
      keys(answer);
    }
    // No sound output on a test machine; W saves the settings.
    ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
    shot("set_up");
    keys("z x");
    ASSERT_TRUE(shows("(Do not forget to save with W on the main menu)"));
    keys("space");
    ASSERT_TRUE(shows("U=A/D and D/A set up for RX"));
    keys("w");
    ASSERT_TRUE(shows("User interface setup saved"));
    UiParams saved{};
    ASSERT_EQ(read_userint_file((dir + USERINT_FILE).c_str(), saved), 0);
    EXPECT_EQ(saved.rx_ad_device_no, s.device);
    EXPECT_EQ(saved.rx_ad_speed, s.rate);
    ui = saved;
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));

    keys("d");
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
        << log();
    for (const double offset_hz : {15000.0, -40000.0}) {
      SCOPED_TRACE(offset_hz);
      const double mhz = fg_par.center_freq + offset_hz * 1e-6;
      GraphSignal carrier;
      eventually(
          [&] {
            carrier = find_on_wide_graph(shot("wide_graph"), mhz);
            return carrier.stands_out;
          },
          20000);
      EXPECT_TRUE(shown_at_its_column(carrier, 2));
    }
    keys("x");
    EXPECT_TRUE(shows("B = Back to SSB without change"));
    keys("x");
    EXPECT_TRUE(shows("D=SSB"));
    keys("Escape");
    EXPECT_EQ(end_of_run(20000), 0) << log();
  }
};

TEST_F(SpecialReceiverProgram, PerseusByKeyC) {
  // Rate 4 (192,308 Hz), no clock shift, preselector on, preamplifier off,
  // dither on.
  set_up_and_receive({"c",
                      "perseususb",
                      {{"Do you want to use it for RX input (Y/N)?", "y"},
                       {"PRESS ANY KEY", "space"},
                       {"Set USB sampling rate", "4 Return"},
                       {"Set sampling clock shift (Hz))", "0 Return"},
                       {"Enable preselector ? (0/1)", "1 Return"},
                       {"Enable preamp ? (0/1)", "0 Return"},
                       {"Enable dither ? (0/1)", "1 Return"}},
                      RXDEV_PERSEUS,
                      192308});
}

TEST_F(SpecialReceiverProgram, Pcie9842ByKeyK) {
  // A dividend of 500 (400 kHz of real samples), no clock error, taken as
  // they come.
  set_up_and_receive({"k",
                      "wd_dask",
                      {{"Set rate dividend", "5 0 0 Return"},
                       {"Enter sampling clock error in ppb =>", "0 Return"},
                       {"Enter resampling factor in powers of two (0-4) =>", "0 Return"}},
                      RXDEV_PCIE9842,
                      400000});
}

TEST_F(SpecialReceiverProgram, ExtioByKeyF) {
  set_up_and_receive({"f",
                      "extio",
                      {{"Select ExtIO_xxx.dll file by line number:", "0 Return"},
                       {"Inverted spectrum? (Y/N):", "n"},
                       {"Set sampling speed and other parameters in the ExtIO window", "space"}},
                      RXDEV_EXTIO,
                      192000});
}

// A card that refuses to start reading ends the program with the error's
// text on the screen.
TEST_F(SpecialReceiverProgram, APcie9842CardThatDoesNotStartReadingEndsTheProgram) {
  TestLibraryDir libraries("program_pcie_no_start");
  libraries.add_fake("wd_dask");
  // As the card's set-up leaves them: a dividend of 500, taken as it comes.
  ui.rx_ad_device_no = RXDEV_PCIE9842;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 1;
  ui.rx_ad_speed = 400000;
  ui.rx_input_mode = 0;
  ui.rx_ad_mode = 0;
  write_par_userint();
  write_file("par_pcie9842", "Rate dividend [500]\nResampling factor [0]\nFreq adjust [0]\nCheck [10350]\n");
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  run_program({build_dir + "tamrel"}, {{"TAMREL_DLL_DIR", libraries.path()}, {"FAKE_WD_AI_ContReadChannel", "-1"}});
  await_window();
  keys("d");
  EXPECT_TRUE(shows("INTERNAL ERROR: 1364", 20000)) << log();
  EXPECT_TRUE(shows("The PCIe 9842 acquisition could not be started. Restart the"));
  shot("fatal_error");
  keys("space");
  EXPECT_EQ(end_of_run(20000), exit_status_of(1364)) << log();
}

}  // namespace
