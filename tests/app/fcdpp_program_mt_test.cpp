// The FunCube Dongle Pro+ in the whole program: its I/Q comes from an ALSA
// capture device of the test's own carrying two carriers, the dongle is the
// fake hidapi's. The user chooses the sound card and radio type 6 by keys,
// runs the radio's set-up, saves, and starts SSB: the window fcdgr shows the
// dongle running, a frequency typed into the frequency-control window
// reaches the dongle, and the wide graph shows both carriers around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/fake_log_reading.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"
#include "drivers/test_library_dir.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double STRONG_HZ = 5000, WEAK_HZ = -11000;

class FcdppProgram : public ProgramOnDisplay {
 protected:
  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;
  UiParams saved{};  // as W saved them

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    // Room for the dongle's window beside the S-meter.
    ui.screen_width_factor = 80;
    ui.screen_height_factor = 80;
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>("FcdppProgramLibraries");
    libraries->add_fake("hidapi");
    environment = two_carrier_capture(dir, "tamrel_carriers", RATE, STRONG_HZ, WEAK_HZ, 90);
    environment.insert(environment.end(), {{"TAMREL_DLL_DIR", libraries->path()},
                                           {"FAKE_HID_DEVICES", "04d8:fb31:::"},
                                           {"FAKE_HID_LOG", dir + "hid.log"}});
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  // The frequencies the dongle was asked for, in order.
  std::vector<long> frequencies_sent() {
    std::vector<long> sent;
    for (const auto& bytes : logged_writes(read_file(dir + "hid.log")))
      if (bytes.size() >= 6 && bytes[1] == 101) sent.push_back(little_endian_word(bytes, 2));
    return sent;
  }

  // The fcdgr window's text at (column, line) cells from its corner, as
  // its file places it, blanks left out; waits until it begins with `text`
  // (the last letter of a full line touches the frame).
  ::testing::AssertionResult fcdgr_shows(double column, double line, const std::string& text) {
    std::string now;
    const bool shown = eventually(
        [&] {
          int32_t corner[2];
          const char* keys[] = {"fcdgr_xleft          ", "fcdgr_ytop           "};
          if (read_par_file((dir + "par_ssb_hwd_fcdgr").c_str(), 2, keys, corner) != 0) return false;
          const int32_t x = corner[0] + static_cast<int32_t>(column * text_width);
          now = glyphs_along(shot("fcdgr"), x, corner[0] + 60 * text_width - 1,
                             corner[1] + static_cast<int32_t>(line * text_height));
          return now.rfind(text, 0) == 0;
        },
        10000);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "fcdgr reads \"" << now << "\"";
  }

  // The program started; main menu U, A, A: the capture device through the
  // wave layer, one RF channel of I and Q, radio type 6 and its set-up (D);
  // W saves. The settings of SSB are written for the mode to come.
  void choose_the_dongle_by_keys() {
    run_program({build_dir + "tamrel"}, environment);
    await_window();
    // D: the radio's own set-up.
    ASSERT_TRUE(choose_sound_card_radio("tamrel_carriers", RATE, RADIO_FCD_PRO_PLUS));
    keys("d");
    ASSERT_TRUE(shows("FCDProPlus selected. (Nothing to do)"));
    keys("space");
    ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_carriers"));
    // No sound output on a test machine.
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_soundcard_radio, RADIO_FCD_PRO_PLUS);
  }

  // D: SSB, once its wide graph and frequency window are up.
  void start_ssb() { ASSERT_TRUE(start_ssb_on(saved)); }

  void end_the_mode() {
    keys("x");
    EXPECT_TRUE(shows("B = Back to SSB without change"));
    keys("x");
    EXPECT_TRUE(shows("D=SSB"));
    keys("Escape");
    EXPECT_EQ(end_of_run(20000), 0) << log();
  }
};

TEST_F(FcdppProgram, TheDongleChosenByKeysFollowsATypedFrequency) {
  choose_the_dongle_by_keys();
  if (HasFatalFailure()) return;
  // The window's defaults put the dongle at 1 MHz.
  start_ssb();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fcdgr_shows(1.5, 0.35, "FunCubeDonglePro+RunningTAMRELSSBmode"));
  EXPECT_TRUE(fcdgr_shows(31, 1.5, "FCDPPFreq:1,000,000"));
  ASSERT_FALSE(frequencies_sent().empty());
  EXPECT_EQ(frequencies_sent().back(), 1000000);
  expect_carriers_around(1.0, {STRONG_HZ, WEAK_HZ});

  // A frequency typed into the frequency-control window retunes the dongle.
  click((fg_par.xleft + fg_par.xright) / 2, (fg_par.ytop + fg_par.yborder) / 2);
  usleep(500000);
  enter("7.05");
  EXPECT_TRUE(eventually([&] { return !frequencies_sent().empty() && frequencies_sent().back() == 7050000; }, 10000))
      << read_file(dir + "hid.log");
  EXPECT_TRUE(fcdgr_shows(31, 1.5, "FCDPPFreq:7,050,000"));
  expect_carriers_around(7.05, {STRONG_HZ, WEAK_HZ});
  end_the_mode();
  // The window's file kept what the mode set.
  const std::string file = read_file(dir + "par_ssb_hwd_fcdgr");
  EXPECT_NE(file.find("center_freq           [7050000]\n"), std::string::npos) << file;
}

// Without a dongle on the bus the window says so, the sound card's carriers
// still show, and X ends the mode.
TEST_F(FcdppProgram, AnAbsentDongleShowsNotFound) {
  for (auto& [name, value] : environment)
    if (name == "FAKE_HID_DEVICES") value = "";
  choose_the_dongle_by_keys();
  if (HasFatalFailure()) return;
  start_ssb();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fcdgr_shows(1.5, 0.35, "FunCubeDonglePro+NotFoundTAMRELSSBmode"));
  EXPECT_TRUE(fcdgr_shows(31, 1.5, "FCDPPFreq:1,000,000"));
  expect_carriers_around(1.0, {STRONG_HZ, WEAK_HZ});
  end_the_mode();
  EXPECT_NE(log().find("fcdpp: FAILED TO SET FCD FREQ! mode: Not Found, ask:1000000, got:0"), std::string::npos)
      << log();
}

}  // namespace
