// The whole program on the fakes of the Perseus, the PCIe-9842 and an
// ExtIO library: the user picks the receiver in "SELECT HARDWARE FOR RX" by
// its key and answers its set-up by keys, saves, and the next receive mode
// shows the fake's two carriers at their frequencies on the wide graph; and
// a receiver (the Kestrelon too) that refuses to stream ends the program.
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
    UiParams saved{};
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_ad_device_no, s.device);
    EXPECT_EQ(saved.rx_ad_speed, s.rate);
    ASSERT_TRUE(start_ssb_on(saved));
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

// A receiver that refuses to start streaming, as its fake is told to: the
// receive mode ends the program with the error's text on the screen, and
// a key ends it cleanly with the error's exit status (the input threads
// and, for ExtIO, the main thread raise them).
TEST_F(SpecialReceiverProgram, AReceiverThatDoesNotStartStreamingEndsTheProgram) {
  struct Case {
    const char* fake;
    std::vector<std::pair<std::string, std::string>> files;
    // The settings its set-up leaves.
    int32_t device, input_mode, ad_channels, rate;
    Environment script;
    int32_t error;
    const char* text;
  };
  const Case cases[] = {
      {"perseususb",
       {{"par_perseus", "Rate no [4]\nSampl. clk adjust [0]\nPreselector [1]\nPreamp [0]\nDither [1]\nCheck [245]\n"}},
       RXDEV_PERSEUS, 37, 2, 192308,
       {{"FAKE_StartAsyncInput", "0"}},
       1098,
       "The Perseus receiver did not start streaming. Check the USB cable,"},
      {"wd_dask",
       {{"par_pcie9842", "Rate dividend [500]\nResampling factor [0]\nFreq adjust [0]\nCheck [10350]\n"}},
       RXDEV_PCIE9842, 0, 1, 400000,
       {{"FAKE_WD_AI_ContReadChannel", "-1"}},
       1364,
       "The PCIe 9842 acquisition could not be started. Restart the"},
      // The DDC1 stream runs already when the IF stream is refused.
      {"vt84rxapi",
       {{"par_kestrelon_sernum", "KS000101"},
        {"par_kestrelon", "Rate no [9]\nSampl. rate [200000]\nSampl. clk adjust [0]\nMW filter maxfreq [1800000]\n"
                          "Dither [1]\nCheck [316]\n"}},
       RXDEV_KESTRELON, 0x24, 2, 200000,
       {{"FAKE_StartIF", "0"}},
       61126,
       "The Kestrelon receiver did not start its IF stream. Unplug it,"},
      {"extio",
       {},
       RXDEV_EXTIO, 69, 2, 192000,
       {{"FAKE_StartHW", "0"}, {"FAKE_Silent", "1"}},
       1344,
       "The ExtIO library gave no block size: StartHW returned 0 and no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake);
    TestLibraryDir libraries(std::string("program_refusing_") + c.fake);
    libraries.add_fake(c.fake);
    for (const auto& [file, text] : c.files) write_file(dir + file, text);
    // An ExtIO library is named by its path; its type is 7, as the fake's.
    const bool extio = c.device == RXDEV_EXTIO;
    if (extio) write_file(dir + "par_extio_libname", libraries.path() + "ExtIO_fake.so\n");
    ui.use_extio = extio ? 2 : 0;
    ui.extio_type = extio ? 7 : 0;
    ui.rx_ad_device_no = c.device;
    ui.rx_input_mode = c.input_mode;
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = c.ad_channels;
    ui.rx_ad_speed = c.rate;
    ui.rx_ad_mode = 0;
    write_par_userint();
    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    Environment environment = c.script;
    environment.emplace_back("TAMREL_DLL_DIR", libraries.path());
    run_program({build_dir + "tamrel"}, environment);
    await_window();
    keys("d");
    EXPECT_TRUE(shows("INTERNAL ERROR: " + std::to_string(c.error), 20000)) << log();
    EXPECT_TRUE(shows(c.text));
    shot(std::string("fatal_error_") + c.fake);
    keys("space");
    EXPECT_EQ(end_of_run(20000), exit_status_of(c.error)) << log();
  }
}

}  // namespace
