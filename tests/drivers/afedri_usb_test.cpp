// The Afedri USB over the tests' hidapi, which lists the units a test names,
// echoes every report and logs every call: its set-up screen and file, the
// open at mode start with its errors, the frequency and gain reports, and a
// unit that takes only 5-byte reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/afedri_usb.h"
#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "frame/par_files.h"
#include "frame/screen_support.h"
#include "fake_log_reading.h"
#include "test_library_dir.h"

namespace {

// Twenty characters, more than the settings file can hold: its four words take the first 16,
// "AF1234567890ABCD", so the last four appear in no file.
constexpr const char* SERIAL = "AF1234567890ABCDEFGH";

// The four words of the file for a serial: its first 16 bytes, padded with
// blanks, little-endian.
std::vector<int32_t> serial_words(const std::string& serial) {
  std::string padded = serial;
  // Padding comes first so that a short serial such as "AF99" still has the 16 characters the loop
  // indexes.
  padded.resize(40, ' ');
  std::vector<int32_t> words;
  // Going through uint8_t keeps a character above 127 from sign-extending into its neighbours, and
  // the top byte is widened to uint32_t before the shift by 24. "AF12" gives 0x32314641.
  for (int w = 0; w < 4; w++)
    words.push_back(static_cast<int32_t>(static_cast<uint8_t>(padded[4 * w]) |
                                         static_cast<uint8_t>(padded[4 * w + 1]) << 8 |
                                         static_cast<uint8_t>(padded[4 * w + 2]) << 16 |
                                         static_cast<uint32_t>(static_cast<uint8_t>(padded[4 * w + 3])) << 24));
  return words;
}

// Gives each test a scratch directory as its working directory, because the settings file
// par_afedriusb is opened by its bare name. The fake hidapi is steered through two environment
// variables: one names its log, the other lists its units as vid:pid:serial:product with an
// optional flag, separated by semicolons.
class AfedriUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    libraries_.add_fake("hidapi");
    old_dir_ = std::filesystem::current_path();
    dir_ = make_test_scratch_dir();
    std::filesystem::current_path(dir_);
    setenv("FAKE_HID_LOG", (dir_ + "hid.log").c_str(), 1);
    setenv("FAKE_HID_DEVICES", (std::string("255d:0002:") + SERIAL + ":AFEDRI-SDR").c_str(), 1);
    make_test_screen(1024, 600);
    fg_par.center_freq = 7.05;
    fg_par.gain = 0;
  }
  // The unit is closed while hidapi is still loaded. Some tests have closed it already or never
  // opened it, so the close must also bear being called with no open unit.
  void TearDown() override {
    close_afedriusb();
    unload_run_time_library(hidapi_library);
    unsetenv("FAKE_HID_LOG");
    unsetenv("FAKE_HID_DEVICES");
    std::filesystem::current_path(old_dir_);
  }
  void write_settings(int32_t vga_type, int32_t ppb, const std::string& serial = SERIAL, int32_t check = 40351) {
    std::ofstream file("par_afedriusb");
    const std::vector<int32_t> words = serial_words(serial);
    // The ids go out in decimal, 0x255D as 9565.
    file << "VID [" << 0x255D << "]\nPID [2]\n";
    for (int w = 0; w < 4; w++) file << "Serno" << w + 1 << " [" << words[w] << "]\n";
    file << "Freq adjust [" << ppb << "]\nVGA type [" << vga_type << "]\nCheck [" << check << "]\n";
  }
  // The writes logged since the last look, as bytes.
  std::vector<std::vector<int>> writes() {
    std::vector<std::vector<int>> all;
    for (const auto& bytes : logged_writes(read_file(dir_ + "hid.log"))) all.emplace_back(bytes.begin(), bytes.end());
    // Removing the log after reading it is what makes the next call return later writes alone; it
    // also drops the other calls logged until then.
    std::filesystem::remove(dir_ + "hid.log");
    return all;
  }
  std::vector<std::string> logged_lines() { return log_lines(read_file(dir_ + "hid.log")); }
  // One directory a test: the tests run side by side.
  TestLibraryDir libraries_{running_test_name() + "Libraries"};
  std::filesystem::path old_dir_;
  std::string dir_;
  TmverrRecorder errors_;
};

TEST_F(AfedriUsb, OpensTheUnitOfTheSettingsAndSendsFrequencyThenGain) {
  write_settings(1, 1000);
  fg_par.gain = 40;
  open_afedriusb();
  EXPECT_TRUE(recorded_errors().empty());
  // 7.05 MHz less 1000 ppb: 7,049,992.95 Hz, sent as 7,049,993.
  const uint32_t hz = 7049993;
  // The frequency follows the leading 3 low byte first: 7,049,993 is 0x6B9309, so the report
  // starts 3, 9, 147, 107, 0. The order counts too, with the frequency ahead of both gain reports.
  EXPECT_EQ(writes(), (std::vector<std::vector<int>>{
                          {3, int(hz & 0xFF), int((hz >> 8) & 0xFF), int((hz >> 16) & 0xFF), int(hz >> 24), 0, 0},
                          {2, 8, 120, 0, 0, 0, 0},
                          {2, 2, 3, 0, 0, 0, 0}}));
  // The error is what was sent minus what was wanted: 7,049,993 - 7,049,992.95 = 0.05 Hz.
  EXPECT_NEAR(hw_freq_rounding_error, 0.05, 1e-3);
  EXPECT_EQ(fg_par.gain, 38);
  EXPECT_EQ(fg_par.gain_inc, 3);
  close_afedriusb();
  const std::vector<std::string> log = logged_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "close");
}

// The main code is eight times the number of steps of 3 above -10, at most 15 steps: 20 is 10
// steps and gives 80, 35 is 15 steps and gives 120. Beyond 35 the extra code rises from 1 to reach
// 47 with type 1 and 41 with type 0. A request outside the range is stored as the nearest limit,
// one between steps as a gain the unit can take, so 33 becomes 32.
TEST_F(AfedriUsb, GainTakesTheStepsOfTheAmplifier) {
  struct Case {
    int32_t vga_type, asked, stored, step, main_code, extra_code;
  };
  for (const Case& c : {Case{1, 40, 38, 3, 120, 3}, Case{1, 60, 47, 3, 120, 7}, Case{1, -20, -10, 3, 0, 1},
                        Case{1, 35, 35, 3, 120, 1}, Case{1, 33, 32, 3, 112, 1}, Case{0, 38, 38, 1, 120, 4},
                        Case{0, -12, -10, 1, 0, 1}, Case{0, 50, 41, 1, 120, 7}, Case{0, 20, 20, 1, 80, 1}}) {
    SCOPED_TRACE(std::to_string(c.vga_type) + " " + std::to_string(c.asked));
    write_settings(c.vga_type, 0);
    open_afedriusb();
    // Discards the reports of the open, which sends a gain of its own, so that the check below
    // sees just those of set_afedriusb_gain.
    writes();
    fg_par.gain = c.asked;
    set_afedriusb_gain();
    EXPECT_EQ(fg_par.gain, c.stored);
    EXPECT_EQ(fg_par.gain_inc, c.step);
    EXPECT_EQ(writes(), (std::vector<std::vector<int>>{{2, 8, c.main_code, 0, 0, 0, 0}, {2, 2, c.extra_code, 0, 0, 0, 0}}));
    close_afedriusb();
  }
  // An amplifier of no known type gets nothing.
  write_settings(2, 0);
  open_afedriusb();
  writes();
  set_afedriusb_gain();
  EXPECT_TRUE(writes().empty());
}

TEST_F(AfedriUsb, AUnitRefusingSevenByteReportsIsDrivenWithFive) {
  setenv("FAKE_HID_DEVICES", (std::string("255d:0002:") + SERIAL + ":AFEDRI-SDR:no7").c_str(), 1);
  write_settings(0, 0);
  open_afedriusb();
  const auto all = writes();
  // Must be an ASSERT, since the lines below index four entries. The refused 7-byte attempt is
  // logged as well and counts as the first.
  ASSERT_EQ(all.size(), 4u) << "the frequency tried at 7 bytes, then 5, then two gain reports";
  EXPECT_EQ(all[0].size(), 7u);
  EXPECT_EQ(all[1].size(), 5u);
  EXPECT_EQ(all[2].size(), 5u) << "5 bytes from then on";
  EXPECT_EQ(all[3].size(), 5u);
}

TEST_F(AfedriUsb, StopsWithTheErrorOfWhatIsWrong) {
  struct Case {
    const char* name;
    std::string devices;
    std::string serial;
    int32_t check;
    bool settings;
    int32_t error;
  };
  const std::string unit = std::string("255d:0002:") + SERIAL + ":AFEDRI-SDR";
  for (const Case& c : {Case{"no settings", unit, SERIAL, 40351, false, 1389},
                        Case{"wrong check", unit, SERIAL, 4035, true, 1389},
                        Case{"no unit with the ids", "255d:0006:X:Y", SERIAL, 40351, true, 1394},
                        Case{"another serial", unit, "AF99", 40351, true, 1390},
                        Case{"cannot be opened", unit + ":noopen", SERIAL, 40351, true, 1393}}) {
    SCOPED_TRACE(c.name);
    // The file of the round before would otherwise serve a case that is meant to have none.
    std::filesystem::remove("par_afedriusb");
    if (c.settings) write_settings(0, 0, c.serial, c.check);
    setenv("FAKE_HID_DEVICES", c.devices.c_str(), 1);
    // Errors pile up over the rounds, so each round checks that exactly one was added.
    const size_t before = recorded_errors().size();
    // This case puts a message on the screen and waits for a key, which has to be queued before
    // the call blocks.
    if (c.error == 1393) type_keys(" ");
    ASSERT_TRUE(returns_in_time([] { open_afedriusb(); }));
    ASSERT_EQ(recorded_errors().size(), before + 1);
    EXPECT_EQ(recorded_errors().back(), c.error);
    if (c.error == 1393) {
      EXPECT_EQ(text_line(frame_buffer_picture(), 5, 5), "ERROR: COULD NOT OPEN  /dev/hidraw0");
    }
    EXPECT_TRUE(writes().empty());
  }
}

TEST_F(AfedriUsb, TheSetUpListsTheUnitsAndWritesTheChosenOnesFile) {
  setenv("FAKE_HID_DEVICES",
         (std::string("255d:0002:OTHER:AFEDRI-SDR;0483:5932:") + SERIAL + ":AFEDRI-NET").c_str(), 1);
  // Chooses unit 1, the second listed; the answers 1 and 250 come back below as VGA type and Freq
  // adjust.
  type_keys("1\n1\n250\n");
  ASSERT_TRUE(returns_in_time([] { init_afedriusb(); }));
  const ScreenPicture screen = frame_buffer_picture();
  EXPECT_EQ(text_line(screen, 7, 2, 34), " 0: Product AFEDRI-SDR");
  EXPECT_EQ(text_line(screen, 8, 2, 34), " 1: Product AFEDRI-NET");
  EXPECT_EQ(text_line(screen, 8, 36, 17), "Type: 0483 5932");
  // The screen shows the whole serial, though the file keeps 16 characters of it.
  EXPECT_EQ(text_line(screen, 8, 53), std::string("Serial: ") + SERIAL);
  static const char* const keys[] = {"VID",    "PID",         "Serno1",   "Serno2", "Serno3",
                                     "Serno4", "Freq adjust", "VGA type", "Check"};
  int32_t values[9] = {};
  ASSERT_EQ(read_par_file("par_afedriusb", 9, keys, values), 0);
  const std::vector<int32_t> words = serial_words(SERIAL);
  // The ids must be those of the chosen unit, not 255d:0002 of the first one.
  EXPECT_EQ(std::vector<int32_t>(values, values + 9),
            (std::vector<int32_t>{0x0483, 0x5932, words[0], words[1], words[2], words[3], 250, 1, 40351}));
  EXPECT_FALSE(writes().empty()) << "the new settings were sent once";
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(AfedriUsb, TheSetUpWithoutAUnitOrCutShortKeepsTheOldFile) {
  // This text is no valid settings file, so any rewriting would show.
  write_file("par_afedriusb", "old settings\n");
  setenv("FAKE_HID_DEVICES", "", 1);
  type_keys(" ");
  ASSERT_TRUE(returns_in_time([] { init_afedriusb(); }));
  EXPECT_EQ(text_line(frame_buffer_picture(), 8, 2), "No Afedri device found on the USB system.");
  EXPECT_EQ(read_file("par_afedriusb"), "old settings\n");
  // Left at the last question: the old file stays as it was.
  setenv("FAKE_HID_DEVICES", (std::string("255d:0002:") + SERIAL + ":AFEDRI-SDR").c_str(), 1);
  type_keys("0\n");
  // The keys run out before the questions do, so not returning within the short limit is the
  // expected result. The file may be replaced only after the last answer.
  EXPECT_FALSE(returns_in_time([] { init_afedriusb(); }, 1000));
  EXPECT_EQ(read_file("par_afedriusb"), "old settings\n");
}

}  // namespace
