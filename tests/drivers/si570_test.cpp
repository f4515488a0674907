// The Si570 boards behind the tests' libusb-1.0 and libusb-0.1, which carry
// the boards a test names in TAMREL_FAKE_SI570 and log every request: the
// frequency word, the key and PTT requests and their order, the search by
// firmware and serial, the wait for a late board, refusals, and the set-up
// screens with their file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "drivers/si570.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "si570_settings.h"
#include "test_library_dir.h"

namespace {

using Settings = Si570Settings;

// Each test writes a par_si570, names the boards on the bus and their misbehaviour in environment
// variables, calls the driver and compares the requests that the fake library logged. The driver
// keeps its board open between calls, so a test closes it before a case that needs another board,
// script or settings. Calls that may wait for a board or a key run under returns_in_time, while a
// second thread watches the last screen line and types or raises kill_all_flag. Environment,
// current directory, screen and flags belong to the whole process, and a test that changes the
// stop flag has to put it back itself.
class Si570 : public ::testing::Test {
 protected:
  // The current directory moves to a scratch one because par_si570 is named without a path. The
  // script and refusal variables are cleared too, so that a test starts with a board that behaves.
  void SetUp() override {
    libraries_.add_fake("libusb1");
    libraries_.add_fake("libusb0");
    old_dir_ = std::filesystem::current_path();
    dir_ = make_test_scratch_dir();
    std::filesystem::current_path(dir_);
    setenv("TAMREL_FAKE_LOG", (dir_ + "usb.log").c_str(), 1);
    // An entry is the firmware number and the serial, entries are parted by commas, and the place
    // in the list, from 0, is the board number in the log.
    setenv("TAMREL_FAKE_SI570", "1:VK0001", 1);
    unsetenv("TAMREL_FAKE_SCRIPT");
    unsetenv("TAMREL_FAKE_SI570_REFUSED");
    make_test_screen(1024, 600);
    fg_par.center_freq = 7.05;
    ui.transceiver_mode = 0;
    ui.rx_soundcard_radio = RADIO_SI570;
    si570_ptt_state = 0;
  }
  // The board is closed first, while the fake libraries still exist; libraries_ goes only after
  // this, with the fixture.
  void TearDown() override {
    close_si570();
    unsetenv("TAMREL_FAKE_LOG");
    unsetenv("TAMREL_FAKE_SI570");
    unsetenv("TAMREL_FAKE_SCRIPT");
    unsetenv("TAMREL_FAKE_SI570_REFUSED");
    std::filesystem::current_path(old_dir_);
  }
  void write_settings(const Settings& s) { write_si570_settings(s); }
  // The requests logged since the last look.
  std::vector<std::string> requests() {
    // Deleting the file makes the next call start empty, so a test must take the lines of one step
    // before it starts the next. A log that was never written gives an empty list. Lines that do
    // not begin with "si570 " are passed over.
    std::ifstream log(dir_ + "usb.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.rfind("si570 ", 0) == 0) lines.push_back(line);
    log.close();
    std::filesystem::remove(dir_ + "usb.log");
    return lines;
  }
  // Reads the file back with the program's own reader and the full list of keys, so a set-up that
  // wrote a file the program cannot read fails here as well.
  std::vector<int32_t> stored() {
    std::vector<int32_t> values(SI570_PAR_COUNT, 0);
    EXPECT_EQ(read_par_file("par_si570", SI570_PAR_COUNT, SI570_TEST_KEYS, values.data()), 0);
    return values;
  }
  std::string last_line() { return text_line(frame_buffer_picture(), screen_last_line); }

  TestLibraryDir libraries_{running_test_name() + "Libs"};
  std::filesystem::path old_dir_;
  std::string dir_;
  TmverrRecorder errors_;
};

TEST_F(Si570, TheFrequencyWordIsTheLoInUnitsOfTwoToTheMinus21MHz) {
  struct Case {
    const char* name;
    int32_t libusb, firmware, ppb, multiplier, offset;
    std::vector<std::string> expected;
  };
  const std::string key = "si570 0 request=0x50 value=0x0 data=";
  for (const Case& c : {
           Case{"7.05 MHz times 4, libusb-1.0", 1, 1, 0, 4000, 0, {key, "si570 0 request=0x32 value=0x755 data=66 66 86 03"}},
           Case{"the same through libusb-0.1", 0, 1, 0, 4000, 0, {key, "si570 0 request=0x32 value=0x755 data=66 66 86 03"}},
           Case{"1000 ppb lowers the LO by a millionth", 1, 1, 1000, 4000, 0,
                {key, "si570 0 request=0x32 value=0x755 data=2b 66 86 03"}},
           Case{"12 kHz offset, multiplier 2", 0, 1, 0, 2000, 12, {key, "si570 0 request=0x32 value=0x755 data=98 6e c2 01"}},
           Case{"FiFi-SDR: value 0 and no key request", 1, 2, 0, 4000, 0, {"si570 0 request=0x32 value=0x0 data=66 66 86 03"}},
           Case{"SDR-Widget: no key request", 0, 3, 0, 4000, 0, {"si570 0 request=0x32 value=0x755 data=66 66 86 03"}},
       }) {
    SCOPED_TRACE(c.name);
    setenv("TAMREL_FAKE_SI570", (std::to_string(c.firmware) + ":SN1").c_str(), 1);
    Settings s;
    s.libusb = c.libusb;
    s.firmware = c.firmware;
    s.tx_firmware = c.firmware;
    s.ppb = c.ppb;
    s.multiplier = c.multiplier;
    s.offset = c.offset;
    write_settings(s);
    ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
    EXPECT_EQ(requests(), c.expected);
    // Without this the next case would go on with the board and settings of this one.
    close_si570();
  }
  EXPECT_TRUE(recorded_errors().empty());
}

// The range in the file is 1800 to 29700 kHz, so 1.0 becomes 1.8 MHz and 40.0 becomes 29.7 MHz,
// and the kept value is written back to fg_par.
TEST_F(Si570, TheCentreIsKeptInTheReceiveRangeAndTheDirectionsComeFromTheFile) {
  Settings s;
  s.rx_direction = -1;
  write_settings(s);
  struct Case {
    double asked, kept;
  };
  for (const Case& c : {Case{1.0, 1.8}, Case{40.0, 29.7}, Case{7.05, 7.05}}) {
    SCOPED_TRACE(c.asked);
    fg_par.center_freq = c.asked;
    // Set to the opposite of the file's value in each round, so the -1 below must come from the
    // call.
    fg_par.direction = 1;
    ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
    EXPECT_DOUBLE_EQ(fg_par.center_freq, c.kept);
    EXPECT_EQ(fg_par.direction, -1);
    EXPECT_EQ(tg_par.direction, 1);
    // The expected word is worked out from the kept centre, not the asked one: 1.8 * 4 * 2097152
    // rounds to 15099494 = 0x00e66666, sent as 66 66 e6 00.
    const uint32_t word = static_cast<uint32_t>(std::lround(c.kept * 4 * (1 << 21)));
    char expected[80];
    std::snprintf(expected, sizeof expected, "si570 0 request=0x32 value=0x755 data=%02x %02x %02x %02x", word & 0xff,
                  (word >> 8) & 0xff, (word >> 16) & 0xff, word >> 24);
    // The key request goes out before the frequency when the board is opened, so only the last
    // line is compared.
    EXPECT_EQ(requests().back(), expected);
    close_si570();
  }
}

// The whole answer is compared, not single bits: 0x23 contains the bits of 0x22 and still counts
// as key down, as 0 does.
TEST_F(Si570, KeyAnswer0x22IsKeyUpAndAFailedRequestToo) {
  struct Case {
    const char* script;
    int32_t key;
  };
  for (int32_t libusb : {1, 0}) {
    for (const Case& c : {Case{"si570_key=0x22", 0}, Case{"si570_key=0", 1}, Case{"si570_key=0x23", 1},
                          Case{"si570_no_answer", 0}}) {
      SCOPED_TRACE(std::string(c.script) + " libusb " + std::to_string(libusb));
      setenv("TAMREL_FAKE_SCRIPT", c.script, 1);
      Settings s;
      s.libusb = libusb;
      write_settings(s);
      // Starts from the wrong value, so the poll has to write the key state in every case, also
      // when the request fails.
      tx_hardware_key = 1 - c.key;
      ASSERT_TRUE(returns_in_time([] { poll_si570_key(); }));
      EXPECT_EQ(tx_hardware_key, c.key);
      EXPECT_EQ(requests(), std::vector<std::string>{"si570 0 request=0x50 value=0x0 data="});
      close_si570();
    }
  }
}

// With the PTT on, the oscillator is already at the transmit frequency when the key request goes
// out; with it off, the key is released before the oscillator moves back. The TX word uses the RX
// offset and multiplier, since both directions share one board: (7.1 - 0.012) * 2 = 14.176 gives
// 0x01c5a1cb, sent as cb a1 c5 01. The TX values in the file, 4000 and 0, would give another word.
// In mode 1 the PTT switch leaves the oscillator alone.
TEST_F(Si570, InTransceiverMode2TheTxLoGoesBeforeThePttAndTheRxLoAfter) {
  Settings s;
  s.offset = 12;
  s.multiplier = 2000;
  write_settings(s);
  si570_tx_frequency = 7.1;
  for (int32_t mode : {2, 1}) {
    SCOPED_TRACE(mode);
    ui.transceiver_mode = mode;
    si570_ptt_state = 1;
    ASSERT_TRUE(returns_in_time([] { set_si570_ptt(); }));
    si570_ptt_state = 0;
    ASSERT_TRUE(returns_in_time([] { set_si570_ptt(); }));
    if (mode == 2)
      EXPECT_EQ(requests(), (std::vector<std::string>{"si570 0 request=0x32 value=0x755 data=cb a1 c5 01",
                                                      "si570 0 request=0x50 value=0x1 data=",
                                                      "si570 0 request=0x50 value=0x0 data=",
                                                      "si570 0 request=0x32 value=0x755 data=98 6e c2 01"}));
    else
      EXPECT_EQ(requests(), (std::vector<std::string>{"si570 0 request=0x50 value=0x1 data=",
                                                      "si570 0 request=0x50 value=0x0 data="}));
  }
}

// The expected board is a place in the list: in "3:W1,1:V1,1:V2" the first board with firmware 1
// is number 1, and serial V2 is number 2. An empty serial makes the setting DYNAMIC, where the
// first board that fits is taken.
TEST_F(Si570, TheSearchTakesTheBoardOfTheFirmwareAndSerial) {
  struct Case {
    const char* name;
    const char* boards;
    const char* script;
    int32_t libusb, firmware;
    const char* serial;
    int board;  // the one that gets the request
  };
  for (const Case& c : {
           Case{"the first Velqor", "3:W1,1:V1,1:V2", "", 1, 1, "", 1},
           Case{"the STATIC serial", "3:W1,1:V1,1:V2", "", 1, 1, "V2", 2},
           Case{"the STATIC serial, libusb-0.1", "1:V1,1:V2", "", 0, 1, "V2", 1},
           Case{"an SDR-Widget", "1:V1,3:W1", "", 0, 3, "", 1},
           Case{"a FiFi-SDR by its manufacturer", "1:V1,2", "", 0, 2, "", 1},
           Case{"a FiFi-SDR saying O28, serial not asked", "1:V1,2", "si570_fifi_028", 0, 2, "ANY", 1},
           Case{"a FiFi-SDR saying 028 to libusb-1.0", "2:F1", "si570_fifi_028", 1, 2, "F1", 0},
       }) {
    SCOPED_TRACE(c.name);
    setenv("TAMREL_FAKE_SI570", c.boards, 1);
    setenv("TAMREL_FAKE_SCRIPT", c.script, 1);
    Settings s;
    s.libusb = c.libusb;
    s.firmware = c.firmware;
    s.tx_firmware = 2;
    s.serial = c.serial;
    write_settings(s);
    ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }, 3000));
    const std::vector<std::string> sent = requests();
    ASSERT_FALSE(sent.empty());
    // Eight characters are "si570 ", one digit and a space, which is enough for board numbers up
    // to 9.
    EXPECT_EQ(sent.back().substr(0, 8), "si570 " + std::to_string(c.board) + " ");
    close_si570();
  }
}

TEST_F(Si570, AnAbsentBoardIsAwaitedUntilItAppearsOrEverythingStops) {
  write_settings(Settings{});
  setenv("TAMREL_FAKE_SCRIPT", "si570_late_ms=600", 1);
  std::atomic<bool> waiting_shown{false};
  // The call below blocks this thread until the board appears, so the waiting text has to be
  // caught from a second one. The assignment inside the condition keeps the result for the check
  // after the join.
  std::thread watcher([&] {
    eventually([&] { return (waiting_shown = last_line().find("please connect a device: Waiting") != std::string::npos); },
               3000);
  });
  ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
  watcher.join();
  EXPECT_TRUE(waiting_shown);
  EXPECT_EQ(requests().back(), "si570 0 request=0x32 value=0x755 data=66 66 86 03");
  EXPECT_EQ(last_line().find_first_not_of(' '), std::string::npos) << "the line is cleared";
  close_si570();

  // A STATIC board names its serial; one that refuses the open is waited for
  // as well; a stop ends the wait.
  struct Case {
    const char* script;
    const char* serial;
    const char* shown;
  };
  for (const Case& c : {Case{"", "NOTHERE", "No Si570 USB device with serialID = NOTHERE found"},
                        Case{"si570_refuse_open", "", "No Si570 USB device found, please connect a device"}}) {
    SCOPED_TRACE(c.shown);
    setenv("TAMREL_FAKE_SCRIPT", c.script, 1);
    Settings s;
    s.serial = c.serial;
    write_settings(s);
    // The stop is raised only once the message is on the screen, so it ends a wait that has really
    // begun.
    std::thread stopper([&] {
      eventually([&] { return last_line().find(c.shown) != std::string::npos; }, 3000);
      kill_all_flag = 1;
    });
    EXPECT_TRUE(returns_in_time([] { set_si570_frequency(); }));
    stopper.join();
    // The flag is global; left at 1 it would end the next case's wait before its message could
    // appear.
    kill_all_flag = 0;
    // No board was opened, so not even the key request may have gone out.
    EXPECT_TRUE(requests().empty());
  }
}

TEST_F(Si570, ARefusedFrequencyWaitsOnTheErrorLineAndAKeyRetriesOrEscapeGivesUp) {
  const std::string error_line = "Si570 USB ERROR, UNABLE TO SET NEW PASSBAND-CENTER-FREQUENCY";
  const std::string sent = "si570 0 request=0x32 value=0x755 data=66 66 86 03";
  write_settings(Settings{});
  // Six refusals use up the six tries of one call, so the error line appears, and the first
  // request after the key press succeeds: 6 + 1 = 7.
  setenv("TAMREL_FAKE_SCRIPT", "si570_refuse_frequency=6", 1);
  std::thread typist([&] {
    eventually([&] { return last_line().find(error_line) != std::string::npos; }, 3000);
    type_keys("\n");
  });
  ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
  typist.join();
  std::vector<std::string> log = requests();
  EXPECT_EQ(std::count(log.begin(), log.end(), sent), 7) << "six tries, then the retry";
  // A board opened anew takes the new script, and the count of requests starts from the log
  // emptied above.
  close_si570();

  setenv("TAMREL_FAKE_SCRIPT", "si570_refuse_frequency=12", 1);
  std::thread escaper([&] {
    eventually([&] { return last_line().find(error_line) != std::string::npos; }, 3000);
    // 27 is the code of Escape; any retry after it would show as a seventh request below.
    type_keys({27});
  });
  ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
  escaper.join();
  log = requests();
  EXPECT_EQ(std::count(log.begin(), log.end(), sent), 6) << "Escape gives this retune up";
  EXPECT_EQ(last_line().find(error_line), std::string::npos) << "and clears the line";
  ASSERT_TRUE(returns_in_time([] { set_si570_frequency(); }));
  log = requests();
  // One request means that it was accepted at once, as a refused one would have been repeated. The
  // board was not closed in between, so giving up leaves it usable.
  EXPECT_EQ(std::count(log.begin(), log.end(), sent), 1) << "the next retune tries again";

  // Short answers count as refusals; a stop ends the wait for the key.
  close_si570();
  setenv("TAMREL_FAKE_SCRIPT", "si570_short", 1);
  std::thread stopper([&] {
    eventually([&] { return last_line().find(error_line) != std::string::npos; }, 3000);
    kill_all_flag = 1;
    // The wait for a key can be asleep on an event, where a changed flag alone would not be
    // noticed; the flag is set first so that the woken thread finds it.
    wake_event_waiters();
  });
  EXPECT_TRUE(returns_in_time([] { set_si570_frequency(); }));
  stopper.join();
  kill_all_flag = 0;
  // Refusals are reported on the screen's last line and do not count as program errors.
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(Si570, TheSetUpChoosesAStaticBoardAndShowsItsVersionAndRange) {
  setenv("TAMREL_FAKE_SI570", "1:VK0001,1:VK0002,3:W1", 1);
  setenv("TAMREL_FAKE_SCRIPT", "si570_version=0x0203", 1);
  // No file: the library is asked for (libusb-1.0), then a STATIC board by
  // its line, then the multiplier, the offset and the error.
  type_keys("1\nC1\nI2\nJ-100\nK-123456\nX");
  ASSERT_TRUE(returns_in_time([] { init_si570(); }));
  const std::vector<int32_t> v = stored();
  const std::vector<int32_t> serial = si570_serial_words("VK0002");
  EXPECT_EQ(v[SI570_LIBUSB_VERSION], 1);
  EXPECT_EQ(v[SI570_RX_USB_INDEX], 1);
  // Four characters go into a word, the first in the lowest byte: "VK00" is 0x30304b56, "02" is
  // 0x3230, and the two words left over are 0.
  EXPECT_EQ(std::vector<int32_t>(v.begin() + SI570_RX_SERIAL_ID1, v.begin() + SI570_RX_SERIAL_ID1 + 4), serial);
  // The multiplier is stored in thousandths: the 2 that was typed becomes 2000 and is shown as
  // 2.000000.
  EXPECT_EQ(v[SI570_RX_LO_MULTIPLIER], 2000);
  EXPECT_EQ(v[SI570_RX_LO_FREQ_OFFSET], -100);
  EXPECT_EQ(v[SI570_RX_FREQ_ADJUST], -123456);
  const ScreenPicture screen = frame_buffer_picture();
  EXPECT_EQ(text_line(screen, 1, 2, 40), "CURRENT SETUP FOR RX 'SI570 USB DEVICE'");
  EXPECT_EQ(text_line(screen, 4, 36, 16), "= libusb-1.0.dll");
  // The high byte of the version 0x0203 stands before the point and the low byte after it.
  EXPECT_EQ(text_line(screen, 5, 38, 30), "VK0002 / Firmware version 2.3");
  EXPECT_EQ(text_line(screen, 6, 38, 51), "STATIC ( => Tamrel uses a fixed predefined device )");
  EXPECT_EQ(text_line(screen, 11, 38, 12), "2.000000");
  // The range is that of the oscillator, worked out like the frequency word: (1.8 + 0.1) * 2 = 3.8
  // and (29.7 + 0.1) * 2 = 59.6, where the offset of -100 kHz adds 0.1. The frequency error is
  // left out, as it would show in the fourth decimal.
  EXPECT_EQ(text_line(screen, 14, 38, 30), "from 3.800000 to 59.600000 Mhz");
  EXPECT_TRUE(requests().size() >= 1) << "the version was asked";
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(Si570, TheSetUpChecksTheLoRange) {
  struct Case {
    const char* keys;
    std::vector<std::string> lines;
  };
  for (const Case& c : {Case{"I1\nD100\nX", {"Invalid 'from' frequency: should be >= 3500 Khz !", "CHECK FREQUENCY PARAMETERS"}},
                        Case{"I64\nD20000\nX", {"Invalid 'from' frequency:   should be <= 945000 Khz !",
                                                "Invalid 'to' frequency: should be <= 945000 Khz !",
                                                "CHECK FREQUENCY PARAMETERS"}},
                        Case{"I8\nX", {"Make sure your Si570 chip can handle frequencies > 210000 Khz !"}}}) {
    SCOPED_TRACE(c.keys);
    write_settings(Settings{});
    type_keys(c.keys);
    ASSERT_TRUE(returns_in_time([] { init_si570(); }));
    // The whole screen is searched, so the test does not depend on the rows where the messages
    // stand.
    const std::string shown = joined_lines(text_lines(frame_buffer_picture()));
    for (const std::string& line : c.lines) EXPECT_NE(shown.find(line), std::string::npos) << line;
  }
}

// Y takes the RX board for transmitting too, 2 is the transceiver mode and -1 the TX passband
// direction, which replaces the 1 in the file.
TEST_F(Si570, TheTxSetUpUsesTheRxBoardInMode2) {
  write_settings(Settings{});
  type_keys("Y2\n-1\n");
  ASSERT_TRUE(returns_in_time([] { init_si570_tx(); }));
  EXPECT_EQ(ui.transceiver_mode, 2);
  EXPECT_EQ(ui.ptt_control, 0);
  const std::vector<int32_t> v = stored();
  EXPECT_EQ(v[SI570_TX_FIRMWARE], 1);
  EXPECT_EQ(v[SI570_TX_PASSBAND_DIRECTION], -1);

  // A DYNAMIC RX board cannot also be a second TX board: the TX settings
  // stay as they were.
  Settings s;
  // A firmware that differs from the RX board's 1 shows whether the refused set-up wrote anything;
  // the empty serial makes the RX board DYNAMIC.
  s.tx_firmware = 3;
  write_settings(s);
  type_keys("Nx");
  ASSERT_TRUE(returns_in_time([] { init_si570_tx(); }));
  EXPECT_EQ(stored()[SI570_TX_FIRMWARE], 3);
  EXPECT_NE(joined_lines(text_lines(frame_buffer_picture())).find("selection-mode to STATIC"), std::string::npos);
}

}  // namespace
