// The Zembra kit in the whole program: its I/Q comes from a sound card (an
// ALSA `file` device of the test's own reading two carriers), the program
// only tunes it through the built zembra library over the tests' libftdi.
// The user picks the sound-card radio in the RX set-up and sets the kit up
// by keys; a receive mode then tunes it at every change of the frequency
// box, and shows the carriers where the kit's LO puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/zembra_kit.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double CENTRE_MHZ = 7.05;
// The carriers' offsets from the kit's LO, unequal so that a mirrored
// spectrum cannot pass for the right one.
constexpr double STRONG_HZ = 9000, WEAK_HZ = -14000;

class ZembraProgram : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    libraries = std::make_unique<TestLibraryDir>("ZembraProgramLibraries");
    add_zembra_over_fake_ftdi(*libraries);
    environment = {{"TAMREL_DLL_DIR", libraries->path()},
                   {"FAKE_FTDI_LOG", dir + "ftdi.log"},
                   {"FAKE_FTDI_FAIL_FILE", dir + "ftdi_fail"}};
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  // The sound card behind the kit: `seconds` of its two carriers.
  void capture_kit_output(int32_t seconds) {
    const Environment capture = two_carrier_capture(dir, "tamrel_zembra", RATE, STRONG_HZ, WEAK_HZ, seconds);
    environment.insert(environment.end(), capture.begin(), capture.end());
  }

  void run(const std::string& devices) {
    Environment with_devices = environment;
    with_devices.push_back({"FAKE_FTDI_DEVICES", devices});
    write_par_userint();
    run_program({build_dir + "tamrel"}, with_devices);
    await_window();
  }

  // Main menu U, A, A: the test's sound card as a 48 kHz I/Q input, and
  // the Zembra kit as the radio behind it; D then opens the kit's set-up.
  void choose_the_kit() {
    ASSERT_TRUE(choose_sound_card_radio("tamrel_zembra", RATE, RADIO_ZEMBRA));
    ASSERT_TRUE(shows("D = Set parameters for soundcard radio hardware."));
    keys("d");
    ASSERT_TRUE(shows("CURRENT SETUP FOR 'ZEMBRA USB DEVICE'"));
  }

  std::vector<std::string> ftdi_calls() { return log_lines(read_file(dir + "ftdi.log")); }
  std::vector<std::vector<uint8_t>> transactions() { return logged_writes(read_file(dir + "ftdi.log")); }

  // Waits for transaction `n` (from 0) of the run.
  std::vector<uint8_t> transaction(size_t n, int limit_ms = 10000) {
    std::vector<std::vector<uint8_t>> all;
    EXPECT_TRUE(eventually([&] { return (all = transactions()).size() > n; }, limit_ms))
        << all.size() << " transactions; the program wrote:\n"
        << log();
    return all.size() > n ? all[n] : std::vector<uint8_t>{};
  }

  // A transaction of `bytes` that tunes the kit to `mhz` through the band's
  // filter.
  static void expect_tuning(const std::vector<uint8_t>& sent, size_t bytes, double mhz, int filter) {
    EXPECT_EQ(sent.size(), bytes);
    EXPECT_NEAR(tuned_hz(clocked_words(sent)), mhz * 1e6, 1.6);
    EXPECT_EQ(filter_bits(sent), filter);
  }

  // The frequency box's up (+1) or down (-1) button, on the box where the
  // mode placed it.
  void click_frequency_button(int direction) {
    // The box as the last redraw placed it, once the screen has settled.
    usleep(1000000);
    EXPECT_EQ(read_window_pars(WINPAR_FG), 1);
    const int32_t row = fg_par.yborder - text_height / 2 - 2;
    click(direction > 0 ? fg_par.xright - text_width : fg_par.xleft + text_width, row);
  }

  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;
};

TEST_F(ZembraProgram, TheKitSetUpByKeysIsTunedAtEveryChangeOfTheFrequencyBox) {
  capture_kit_output(90);
  run("ZX0001");
  choose_the_kit();
  EXPECT_TRUE(shows("Zembra Model: 1"));
  shot("kit_setup");
  for (const auto& [key, stored] : {std::pair<const char*, const char*>{"a", "1"}, {"b", "0"}}) {
    keys(key);
    // The value in its column, 38.
    EXPECT_TRUE(shows("Zembra power down on exit =" + std::string(9, ' ') + stored));
    EXPECT_EQ(read_file(dir + "par_zembra").rfind(std::string("Power down on exit [") + stored + "]\n", 0), 0u);
  }
  keys("x");
  ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
  // Every redraw opened the device after closing the one open; X closed
  // the last one before the library went.
  std::vector<std::string> calls = ftdi_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open ZX0001"), 3);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "free"), 3);
  EXPECT_EQ(calls.back(), "free");
  EXPECT_TRUE(transactions().empty()) << "the set-up does not tune";
  std::filesystem::remove(dir + "ftdi.log");

  // No sound output on a test machine; W saves the choice.
  UiParams saved{};
  ASSERT_TRUE(save_without_sound_output(saved));
  EXPECT_EQ(saved.rx_soundcard_radio, RADIO_ZEMBRA);
  EXPECT_EQ(saved.rx_ad_speed, RATE);
  ui = saved;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  // The frequency box at the kit's centre.
  rx_mode = MODE_SSB;
  fg_par = FgParRecord{};
  fg_par.xright = 13 * text_width;
  fg_par.ytop = 400;
  fg_par.ybottom = fg_par.ytop + 3 * text_height;
  fg_par.yborder = (fg_par.ytop + fg_par.ybottom) / 2;
  fg_par.direction = 1;
  fg_par.fq_inc = 0.05;
  fg_par.center_freq = CENTRE_MHZ;
  save_window_pars(WINPAR_FG);

  keys("d");
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
  // The first tuning without the reset, at the centre through the 40 m
  // filter; the box is placed by then.
  expect_tuning(transaction(0, 30000), 190, CENTRE_MHZ, 0x40);
  ASSERT_EQ(read_window_pars(WINPAR_FG), 1);
  expect_carriers_around(CENTRE_MHZ, {STRONG_HZ, WEAK_HZ});
  // A click a transaction, each with the reset, in steps of 50 kHz.
  click_frequency_button(+1);
  expect_tuning(transaction(1), 266, CENTRE_MHZ + 0.05, 0x40);
  click_frequency_button(-1);
  expect_tuning(transaction(2), 266, CENTRE_MHZ, 0x40);
  EXPECT_EQ(transactions().size(), 3u);

  // A write that fails is reported; the box keeps its value, and the next
  // change is sent.
  write_file(dir + "ftdi_fail", "write");
  click_frequency_button(+1);
  expect_tuning(transaction(3), 266, CENTRE_MHZ + 0.05, 0x40);
  EXPECT_TRUE(eventually([&] {
    return log().find("zembra.c: Error when setting frequency 7100000, returncode=-1\n"
                      "zembra.c: Could not set frequency\n") != std::string::npos;
  })) << log();
  std::filesystem::remove(dir + "ftdi_fail");
  click_frequency_button(+1);
  expect_tuning(transaction(4), 266, CENTRE_MHZ + 0.1, 0x40);
  EXPECT_EQ(log().find("zembra.c: Error when setting frequency 7150000"), std::string::npos);
  shot("tuned");

  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
  calls = ftdi_calls();
  EXPECT_EQ(calls.back(), "free") << "the device is closed at the end";
}

TEST_F(ZembraProgram, WithoutAKitTheSetUpSaysSo) {
  capture_kit_output(10);
  run("");
  choose_the_kit();
  EXPECT_TRUE(shows("Could not open device, probably not connected"));
  shot("no_kit");
  keys("x");
  EXPECT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
  keys("z x");
  EXPECT_TRUE(shows("(Do not forget to save with W on the main menu)"));
  keys("space Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

// The zembra library built without zembra_open_device: starting a mode
// shows the failure screen and leads back to the main menu.
TEST_F(ZembraProgram, ALibraryWithoutAnEntryLeadsBackToTheMainMenu) {
  ui.screen_width_factor = 100;
  use_sound_card(IQ_DATA);
  ui.rx_soundcard_radio = RADIO_ZEMBRA;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  libraries->add_fake("zembra", "OMIT_zembra_open_device");
  run("ZX0001");
  keys("d");
  EXPECT_TRUE(shows("Could not load library " + libraries->path() + "libzembra.so"));
  EXPECT_TRUE(shows("Library not compatible with Tamrel. Maybe too old?"));
  shot("failure_screen");
  keys("space");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
