// The FunCube Dongle Pro+ over the tests' hidapi, whose dongle keeps its
// settings and logs every call, and its window fcdgr on the frame buffer:
// the frequency's rounding, limits and correction, the dongle's answers
// and failures, the gain, the switches and entries, the file and the
// picture.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/border_drag.h"
#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "graphs/graph_fixture.h"
#include "fake_log_reading.h"
#include "test_library_dir.h"

namespace {

// Driver and window code runs here against a scripted hidapi: FAKE_HID_DEVICES describes the
// dongle, and the reports it receives come back through the file named by FAKE_HID_LOG. A test
// sets the global records fg_par and fcdgr_par, calls an entry or imitates the mouse, then
// compares the records, the screen and the reports. Reading the reports with sent() also empties
// the log, so each comparison covers only what happened since the one before.
constexpr const char* DONGLE = "04d8:fb31:::";

// One report reduced to the two numbers the tests compare; the defaulted equality lets whole
// vectors of them be checked at once.
struct Sent {
  long command;
  long argument;
  bool operator==(const Sent&) const = default;
};
// GoogleTest finds this by its name and prints the pair instead of raw bytes when a comparison
// fails.
void PrintTo(const Sent& s, std::ostream* out) { *out << "{" << s.command << ", " << s.argument << "}"; }

class Fcdpp : public GraphTest {
 protected:
  void SetUp() override {
    setup_graphs(1024, 600, GraphChain{});
    ui.rx_soundcard_radio = RADIO_FCD_PRO_PLUS;
    libraries_.add_fake("hidapi");
    // The log's name and the dongle are in the environment before the library is loaded and used.
    setenv("FAKE_HID_LOG", (dir_ + "hid.log").c_str(), 1);
    use_dongle("");
    fcdgr_par = FcdgrParRecord{};
    fcdgr_par.freq_increment = 100;
    // Marks the window as open without drawing it, because set_fcdpp_frequency sends nothing while
    // this is 0.
    fcdgr_par.window_active = 1;
    // Starts from a failure, so a test that finds FCD_RUNNING knows that an exchange has set it.
    fcd_exchange_result = FCD_NOT_FOUND;
    ASSERT_TRUE(load_hidapi());
  }
  void TearDown() override {
    // The record is global and would otherwise carry this test's settings into the next one.
    fcdgr_par = FcdgrParRecord{};
    unload_run_time_library(hidapi_library);
    unsetenv("FAKE_HID_LOG");
    unsetenv("FAKE_HID_DEVICES");
    GraphTest::TearDown();
  }
  // The dongle with its flags; "absent" lists no unit at all.
  static void use_dongle(const std::string& flags) {
    // Flags follow the last colon of the description, as in 04d8:fb31:::freq=145801000.
    setenv("FAKE_HID_DEVICES", flags == "absent" ? "" : (DONGLE + flags).c_str(), 1);
  }
  // The reports written since the last look: command and argument.
  std::vector<Sent> sent() {
    std::vector<Sent> all;
    for (const auto& bytes : logged_writes(read_file(dir_ + "hid.log"))) {
      // A report is 65 bytes long: the report id, which must be 0, and 64 bytes of content.
      EXPECT_EQ(bytes.size(), 65u);
      EXPECT_EQ(bytes[0], 0) << "report id";
      // The command stands in byte 1 and its argument from byte 2 on, lowest byte first: 145800000
      // is written as 40 bb b0 08.
      all.push_back({static_cast<int>(bytes[1]), little_endian_word(bytes, 2)});
    }
    // Removing the file makes the next look start empty. A test that also needs the raw text has
    // to call log_text() first.
    std::filesystem::remove(dir_ + "hid.log");
    return all;
  }
  std::string log_text() { return read_file(dir_ + "hid.log"); }
  // Presses and releases the centre of box `index` of the window.
  static void click_box(int32_t index) {
    const ButtonBox& b = fcdgr_window.boxes[index];
    mouse_cursor_x = (b.x1 + b.x2) / 2;
    mouse_cursor_y = (b.y1 + b.y2) / 2;
    // The hit test takes the press at the cursor; the handler, run with the left state at 2, then
    // carries the click through.
    fcdgr_mouse_hit_test();
    mouse_left_state = 2;
    mouse_handler();
    // Back to 0, so that the next click starts from a released button.
    mouse_left_state = 0;
  }
  // A press at (column, line) text cells from the window's corner.
  static void press_at(double column, double line) {
    mouse_cursor_x = fcdgr_window.rect.xleft + static_cast<int32_t>(column * text_width);
    mouse_cursor_y = fcdgr_window.rect.ytop + static_cast<int32_t>(line * text_height);
    // Cleared first, so that a callback found afterwards was set by this press and is not left
    // over from an earlier one.
    entry_field_callback = nullptr;
    fcdgr_mouse_hit_test();
  }
  // The window's text on `line` (text cells, `lower` pixels lower) from
  // `column` on, blanks left out.
  static std::string window_text(double column, double line, double columns, int32_t lower = 0) {
    const WindowRect& r = fcdgr_window.rect;
    return screen_text(r.xleft + static_cast<int32_t>(column * text_width),
                       r.xleft + static_cast<int32_t>((column + columns) * text_width),
                       r.ytop + static_cast<int32_t>(line * text_height) + lower);
  }
  void open_window() {
    // Opening reads the settings and sends the frequency; those reports are dropped so that a test
    // sees its own only.
    init_fcdgr_window();
    sent();
  }

  TestLibraryDir libraries_{running_test_name() + "Libraries"};
  TmverrRecorder errors_;
};

// Each case gives the frequency asked for, the correction, and what must be sent, stored and
// shown. Colour 10 marks a frequency taken as asked, 12 one moved to a limit of 150 kHz or 2050
// MHz; a NaN ends at the lower limit.
TEST_F(Fcdpp, FrequencyIsRoundedLimitedAndCorrected) {
  struct Case {
    double mhz;
    int32_t ppb;
    long sent_hz;
    int32_t center_freq;
    double shown_mhz;
    int32_t colour;
  };
  // The steps do not all round alike: 12,345,678 goes to the nearest ten, 12,345,680, while
  // 123,456,789 is cut to 123,456,700. Above 300 MHz the cut to whole kHz also applies after the
  // correction: 432,100,000 less about 432 Hz is 432,099,568, sent as 432,099,000.
  for (const Case& c : {
           Case{145.8, 0, 145800000, 145800000, 145.8, 10},
           // Whole kHz above 300 MHz.
           Case{1296.123456, 0, 1296123000, 1296123000, 1296.123456, 10},
           Case{0.1, 0, 150000, 150000, 0.15, 12},
           Case{2100, 0, 2050000000, 2050000000, 2050, 12},
           Case{NAN, 0, 150000, 150000, 0.15, 12},
           // Tens of Hz above 10 MHz, hundreds above 100 MHz.
           Case{7.123456, 0, 7123456, 7123456, 7.123456, 10},
           Case{12.345678, 0, 12345680, 12345680, 12.345678, 10},
           Case{123.456789, 0, 123456700, 123456700, 123.456789, 10},
           // The correction reaches what is sent, not the frequency shown.
           Case{100, 1000, 100000100, 100000000, 100, 10},
           Case{432.1, -1000, 432099000, 432100000, 432.1, 10},
       }) {
    SCOPED_TRACE(c.mhz);
    fg_par.center_freq = c.mhz;
    fcdgr_par.ppb_correction = c.ppb;
    set_fcdpp_frequency();
    // Comparing the whole vector also proves that one report is enough and nothing else is sent.
    EXPECT_EQ(sent(), (std::vector<Sent>{{FCD_SET_FREQUENCY, c.sent_hz}}));
    EXPECT_EQ(fcdgr_par.center_freq, c.center_freq);
    // The shown frequency keeps the digits that rounding removes from the sent one; only a limit
    // changes it.
    EXPECT_DOUBLE_EQ(fg_par.center_freq, c.shown_mhz);
    EXPECT_EQ(fcdgr_status_colour, c.colour);
    EXPECT_EQ(fcd_exchange_result, FCD_RUNNING);
    EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.1) << "the window's step";
  }
}

TEST_F(Fcdpp, ALimitedFrequencyIsShownInItsColour) {
  open_window();
  const WindowRect& r = fcdgr_window.rect;
  // The first lit pixel of the frequency line's digits.
  auto digits_colour = [&r] {
    // Scans the rows of the frequency line over columns 43 to 58, to the right of its label, so
    // that the label's colour cannot be taken for that of the digits.
    for (int32_t y = r.ytop + static_cast<int32_t>(1.5 * text_height); y < r.ytop + static_cast<int32_t>(2.4 * text_height); y++)
      for (int32_t x = r.xleft + 43 * text_width; x < r.xleft + 59 * text_width; x++)
        if (pixel_at(x, y) != 0) return static_cast<int32_t>(pixel_at(x, y));
    // Without a lit pixel the result is 0, which matches neither expected colour, so an undrawn
    // line fails the test.
    return 0;
  };
  EXPECT_EQ(digits_colour(), 10);
  fg_par.center_freq = 0.1;
  set_fcdpp_frequency();
  // The text is read without another call to open the window, which shows that setting the
  // frequency redraws it.
  EXPECT_EQ(window_text(31, 1.5, 29), "FCDPPFreq:150,000Hz");
  EXPECT_EQ(digits_colour(), 12);
}

TEST_F(Fcdpp, FrequencyTheDongleAnswersDifferentlyIsTaken) {
  use_dongle("freq=145801000");
  fg_par.center_freq = 145.8;
  fcdgr_par.ppb_correction = 1000;
  set_fcdpp_frequency();
  // 1000 ppb of 145.8 MHz is 145.8 Hz, cut to 145 and added after the rounding to hundreds.
  EXPECT_EQ(sent(), (std::vector<Sent>{{FCD_SET_FREQUENCY, 145800145}}));
  EXPECT_EQ(fcdgr_par.center_freq, 145801000);
  // An answer that differs from the request is marked with the same colour as a limited frequency.
  EXPECT_EQ(fcdgr_status_colour, 12);
  // Less the correction of 145 Hz.
  EXPECT_NEAR(fg_par.center_freq, 145.800855, 1e-9);
}

// Whatever goes wrong, the requested frequency stays stored and shown in the normal colour; only
// the result and the printed line tell the failures apart.
TEST_F(Fcdpp, FailedExchangesKeepTheFrequencyAndSayWhy) {
  struct Case {
    const char* flags;
    int32_t result;
    const char* printed;
  };
  for (const Case& c : {
           Case{"absent", FCD_NOT_FOUND, "fcdpp: FAILED TO SET FCD FREQ! mode: Not Found, ask:145800000, got:0\n"},
           Case{"noopen", FCD_NOT_FOUND, "fcdpp: FAILED TO SET FCD FREQ! mode: Not Found, ask:145800000, got:0\n"},
           Case{"bootloader", FCD_BOOT_LOADER, "fcdpp: FAILED TO SET FCD FREQ! mode: BootLoad, ask:145800000, got:0\n"},
           Case{"silent", FCD_BOOT_LOADER,
                "write_value_to_fcd: hid_read=0\nfcdpp: FAILED TO SET FCD FREQ! mode: BootLoad, ask:145800000, got:0\n"},
           // An echo without the acceptance: no frequency came back.
           Case{"refuse", FCD_RUNNING, ""},
       }) {
    SCOPED_TRACE(c.flags);
    use_dongle(c.flags);
    fg_par.center_freq = 145.8;
    // Zeroed so that the 145800000 expected below must have been stored by this call, not by the
    // case before.
    fcdgr_par.center_freq = 0;
    testing::internal::CaptureStdout();
    set_fcdpp_frequency();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(fcd_exchange_result, c.result);
    EXPECT_EQ(fcdgr_par.center_freq, 145800000);
    EXPECT_DOUBLE_EQ(fg_par.center_freq, 145.8);
    EXPECT_EQ(fcdgr_status_colour, 10);
    // Some of these failures still leave reports in the log, which must not reach the next case.
    sent();
  }
}

TEST_F(Fcdpp, FrequencyWaitsForTheWindow) {
  fcdgr_par.window_active = 0;
  fg_par.center_freq = 145.8;
  set_fcdpp_frequency();
  EXPECT_TRUE(sent().empty());
}

// The gain is limited to 0 to 59 dB, sent, and then asked for again, so every setting costs two
// reports.
TEST_F(Fcdpp, GainIsLimitedSentAndReadBack) {
  struct Case {
    int32_t asked, sent_db;
  };
  // The order matters: 30 comes last and is the value the refused change at the end must leave in
  // place.
  for (const Case& c : {Case{70, 59}, Case{-5, 0}, Case{30, 30}}) {
    SCOPED_TRACE(c.asked);
    fg_par.gain = c.asked;
    set_fcdpp_gain();
    EXPECT_EQ(sent(), (std::vector<Sent>{{FCD_SET_IF_GAIN, c.sent_db}, {FCD_READ_IF_GAIN, 0}}));
    EXPECT_EQ(fcdgr_par.if_gain, c.sent_db);
    EXPECT_EQ(fg_par.gain, c.sent_db);
    EXPECT_EQ(fg_par.gain_inc, 1);
  }
  // The gain is what the dongle reports: one that takes nothing keeps its own.
  use_dongle("refuse");
  fg_par.gain = 20;
  set_fcdpp_gain();
  EXPECT_EQ(fg_par.gain, 30);
}

// The write and the read are checked as a pair because they judge a refusal differently: the write
// still reports a running dongle, the read a boot loader.
TEST_F(Fcdpp, ExchangeResultsAndTheirMessages) {
  struct Case {
    const char* flags;
    int write_result, read_result;
    const char* printed;
  };
  for (const Case& c : {Case{"", FCD_RUNNING, FCD_RUNNING, ""}, Case{"absent", FCD_NOT_FOUND, FCD_NOT_FOUND, ""},
                        Case{"bootloader", FCD_BOOT_LOADER, FCD_BOOT_LOADER, ""},
                        Case{"refuse", FCD_RUNNING, FCD_BOOT_LOADER, ""},
                        Case{"silent", FCD_BOOT_LOADER, FCD_BOOT_LOADER,
                             "write_value_to_fcd: hid_read=0\nread_value_from_fcd: hid_read=0\n"}}) {
    SCOPED_TRACE(c.flags);
    use_dongle(c.flags);
    // The values -7 and 9 are ones no exchange here returns, so finding them again proves that a
    // failed exchange left the caller's variable alone.
    int answer = -7;
    char value = 9;
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_value_to_fcd(FCD_SET_FREQUENCY, 7050000, &answer), c.write_result);
    EXPECT_EQ(read_value_from_fcd(FCD_READ_LNA, &value), c.read_result);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // The read's result serves for the write too: a refused write returns FCD_RUNNING although no
    // value was stored, whereas the read succeeds only in the case without flags.
    EXPECT_EQ(answer, c.read_result == FCD_RUNNING ? 7050000 : -7) << "stored only when accepted";
    EXPECT_EQ(value, c.read_result == FCD_RUNNING ? 1 : 9);
    // Each exchange opens and closes the dongle.
    const std::string log = log_text();
    // The last six characters are the word close and its line end. An absent dongle is left out
    // because there is nothing to open or close.
    if (std::string(c.flags) != "absent") EXPECT_EQ(log.substr(log.size() - 6), "close\n") << log;
    sent();
  }
}

TEST_F(Fcdpp, SwitchesToggleAndKeepTheirValueWithoutTheDongle) {
  struct Case {
    void (*toggle)();
    // A pointer to the member lets one loop check three switches that keep their values in
    // different fields.
    int32_t FcdgrParRecord::*setting;
    int command;
    const char* failure;
  };
  for (const Case& c : {Case{new_fcd_lna_on_off, &FcdgrParRecord::lna_on_off, FCD_SET_LNA,
                             "new_fcd_lna_on_off: Failed to change LNA setting\n"},
                        Case{new_fcd_mixer_gain, &FcdgrParRecord::mixer_gain_on_off, FCD_SET_MIXER_GAIN,
                             "new_fcd_mixer_gain: Failed to change MixerGain setting\n"},
                        Case{new_fcd_biasT, &FcdgrParRecord::bias_t_on_off, FCD_SET_BIAS_T,
                             "new_fcd_biasT: Failed to change BIAS T setting\n"}}) {
    SCOPED_TRACE(c.command);
    use_dongle("");
    fcdgr_par.*c.setting = 0;
    c.toggle();
    // From 0 the first call gives 1 and the second 0, and each new value is sent as the argument
    // of the switch's own command.
    EXPECT_EQ(fcdgr_par.*c.setting, 1);
    c.toggle();
    EXPECT_EQ(fcdgr_par.*c.setting, 0);
    EXPECT_EQ(sent(), (std::vector<Sent>{{c.command, 1}, {c.command, 0}}));
    use_dongle("absent");
    testing::internal::CaptureStdout();
    c.toggle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.failure);
    // The third call finds no dongle, yet the record holds the toggled value, 1; the failure shows
    // in the printed line only.
    EXPECT_EQ(fcdgr_par.*c.setting, 1);
  }
}

TEST_F(Fcdpp, ModeStartReadsTheDongleAndDrawsTheWindow) {
  use_dongle("lna=0,mixer=1,if=20,bias=1");
  // An empty record makes sure that what is checked below comes from the defaults or from the
  // dongle.
  fcdgr_par = FcdgrParRecord{};
  init_fcdgr_window();
  // A missing file gave the defaults, the dongle its settings.
  EXPECT_EQ(sent(), (std::vector<Sent>{{FCD_READ_LNA, 0},
                                       {FCD_READ_MIXER_GAIN, 0},
                                       {FCD_READ_BIAS_T, 0},
                                       {FCD_READ_IF_GAIN, 0},
                                       {FCD_SET_FREQUENCY, 1000000},
                                       {FCD_SET_FREQUENCY, 1000000}}));
  // The wide graph is laid out for the window's frequency.
  EXPECT_NEAR(spectrum_centre_mhz, 1.0, 1e-9);
  // These differ from what the other tests get without flags, so they can only have been read from
  // the dongle.
  EXPECT_EQ(fcdgr_par.lna_on_off, 0);
  EXPECT_EQ(fcdgr_par.bias_t_on_off, 1);
  EXPECT_EQ(fcdgr_par.if_gain, 20);
  EXPECT_EQ(fg_par.gain, 20);
  EXPECT_DOUBLE_EQ(fg_par.center_freq, 1.0);
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.1);
  ASSERT_EQ(fcdgr_par.window_active, 1);
  const WindowRect& r = fcdgr_window.rect;
  EXPECT_EQ(r.xright - r.xleft, 60 * text_width);
  // The height of 4.8 text lines is cut to whole pixels, as the window does it.
  EXPECT_EQ(r.ybottom - r.ytop, static_cast<int32_t>(4.8 * text_height));
  EXPECT_EQ(screen_window_list[fcdgr_window.list_index].type, WINDOW_FCDGR);
  // The reader leaves out blanks, so the expected texts are written without them.
  EXPECT_EQ(window_text(1.5, 0.35, 56), "FunCubeDonglePro+RunningTAMRELSSBmode");
  EXPECT_EQ(window_text(1.5, 1.5, 29), "LowNoiseAmp:Off");
  EXPECT_EQ(window_text(1.5, 2.5, 29), "MixerGain:On");
  EXPECT_EQ(window_text(1.5, 3.5, 29), "BiasT:On");
  EXPECT_EQ(window_text(31, 1.5, 29), "FCDPPFreq:1,000,000Hz");
  EXPECT_EQ(window_text(31, 2.5, 25), "VFOincr(Khz):100");
  // Opening the window also writes its file, with the position and the settings just read.
  const std::string file = read_file("par_ssb_hwd_fcdgr");
  EXPECT_NE(file.find("fcdgr_xleft           [" + std::to_string(r.xleft) + "]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("lna_on_off            [0]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("dummy_entry_to_end    [1]\n"), std::string::npos) << file;
  // Both edges of the rectangle belong to the window, hence one more pixel in each direction.
  const std::string now = picture_text(r.xleft, r.ytop, r.xright - r.xleft + 1, r.ybottom - r.ytop + 1);
  // The picture is compared only when the helper hands back a stored one.
  if (const auto golden = golden_picture(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/fcdgr_window.txt", now))
    EXPECT_EQ(now, *golden) << "the fcdgr window differs";
}

TEST_F(Fcdpp, TheFileCarriesTheSettingsToTheNextMode) {
  fcdgr_par = FcdgrParRecord{100, 120, 7050000, 25, 1, 0, 3, 4, -1500, 12, 0, 0};
  ASSERT_TRUE(write_hardware_window_file(fcdgr_window));
  // With the record emptied after writing, the values can return only through the file.
  fcdgr_par = FcdgrParRecord{};
  // Without a dongle nothing overwrites the settings from the file; with one, the gain of 12 would
  // be replaced by its reading.
  use_dongle("absent");
  init_fcdgr_window();
  EXPECT_EQ(fcdgr_par.xleft, 100);
  EXPECT_EQ(fcdgr_par.ytop, 120);
  EXPECT_EQ(fcdgr_par.freq_increment, 25);
  EXPECT_EQ(fcdgr_par.mixer_gain_on_off, 0);
  EXPECT_EQ(fcdgr_par.rf_filter_val, 3);
  EXPECT_EQ(fcdgr_par.if_filter_val, 4);
  EXPECT_EQ(fcdgr_par.ppb_correction, -1500);
  EXPECT_EQ(fcdgr_par.if_gain, 12);
  EXPECT_EQ(fg_par.gain, 12);
  EXPECT_DOUBLE_EQ(fg_par.center_freq, 7.05);
  // The step is kept in kHz and used in MHz: 25 becomes 0.025.
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.025);
  EXPECT_EQ(window_text(1.5, 0.35, 56), "FunCubeDonglePro+NotFoundTAMRELSSBmode");
  EXPECT_EQ(window_text(31, 3.5, 26, 1), "PPBcorrection:-1500");
  // What was read comes back at the next mode start.
  const FcdgrParRecord kept = fcdgr_par;
  // Forgets the window registered by the first start, so the second start finds the screen empty
  // and has no reason to move it.
  no_of_screen_windows = 0;
  init_fcdgr_window();
  // Compares the whole record at once, so a field that the checks above do not name is covered
  // too.
  EXPECT_EQ(std::memcmp(&kept, &fcdgr_par, sizeof kept), 0);
  close_fcdgr_window();
  EXPECT_EQ(fcdgr_par.window_active, 0);
}

TEST_F(Fcdpp, TheWindowKeepsOffAnotherHardwareWindowAtItsPlace) {
  // The CAT window's defaults are the same place.
  const int32_t x = 60 * text_width, y = (screen_last_line - 4) * text_height;
  int32_t ug_index = -1;
  // Occupies the place before the dongle's window opens, which then has to look for another.
  register_screen_window(ug_index, WINDOW_UG, x, x + 58 * text_width, y, y + static_cast<int32_t>(4.8 * text_height));
  fcdgr_par = FcdgrParRecord{};
  init_fcdgr_window();
  const WindowRect& r = fcdgr_window.rect;
  const ScreenWindow& ug_area = screen_window_list[ug_index];
  // Lying wholly above or wholly below the other window is equally good; the test does not fix the
  // direction.
  EXPECT_TRUE(r.ybottom < ug_area.y1 || r.ytop > ug_area.y2) << r.ytop << ".." << r.ybottom;
  EXPECT_GE(r.ytop, 0);
}

// One bad value discards the whole file. The first record has a step of 0, the second a correction
// of 2000000000 ppb, and in both the valid 7050000 Hz gives way to the default of 1000000.
TEST_F(Fcdpp, AFileOutOfRangeGivesTheDefaults) {
  for (const FcdgrParRecord& bad : {FcdgrParRecord{100, 120, 7050000, 0, 1, 1, 0, 0, 0, 0, 0, 0},
                                    FcdgrParRecord{100, 120, 7050000, 100, 1, 1, 0, 0, 2000000000, 0, 0, 0}}) {
    fcdgr_par = bad;
    ASSERT_TRUE(write_hardware_window_file(fcdgr_window));
    init_fcdgr_window();
    EXPECT_EQ(fcdgr_par.freq_increment, 100);
    EXPECT_EQ(fcdgr_par.ppb_correction, 0);
    EXPECT_EQ(fcdgr_par.center_freq, 1000000);
    // The defaults are also written back, so the bad file does not survive the start.
    EXPECT_NE(read_file("par_ssb_hwd_fcdgr").find("freq_increment        [100]\n"), std::string::npos);
  }
}

TEST_F(Fcdpp, ModesWithoutReceiveGraphsGetNoWindow) {
  for (int32_t mode : {MODE_TXTEST, MODE_TUNE, MODE_RADAR}) {
    SCOPED_TRACE(mode);
    rx_mode = mode;
    no_of_screen_windows = 0;
    // Set to 1 beforehand, so the 0 expected after the call shows that the start itself clears it.
    fcdgr_par.window_active = 1;
    init_fcdgr_window();
    EXPECT_EQ(fcdgr_par.window_active, 0);
    EXPECT_EQ(no_of_screen_windows, 0);
    fg_par.center_freq = 145.8;
    set_fcdpp_frequency();
    // Other reports are allowed here; only a frequency must not go out, since the window it waits
    // for is closed.
    for (const Sent& s : sent()) EXPECT_NE(s.command, FCD_SET_FREQUENCY);
  }
}

// Boxes 4 and 5 step the correction by 100 ppb up and down, and 6 to 8 switch the amplifier, the
// mixer gain and the bias voltage. At 100 MHz a step of 100 ppb moves the sent frequency by 10 Hz.
TEST_F(Fcdpp, ButtonsSwitchAndStepTheCorrection) {
  open_window();
  fg_par.center_freq = 100;
  struct Case {
    int32_t box;
    int32_t correction_before, correction_after;
    std::vector<Sent> sent;
  };
  // The limit is tested before the step: 254999 may still go to 255099, while 255000 stays. A step
  // that is taken sends the frequency twice, one that is not sends it once.
  for (const Case& c : {
           Case{4, 0, 100, {{FCD_SET_FREQUENCY, 100000010}, {FCD_SET_FREQUENCY, 100000010}}},
           Case{5, 0, -100, {{FCD_SET_FREQUENCY, 99999990}, {FCD_SET_FREQUENCY, 99999990}}},
           Case{4, 254999, 255099, {{FCD_SET_FREQUENCY, 100025509}, {FCD_SET_FREQUENCY, 100025509}}},
           Case{4, 255000, 255000, {{FCD_SET_FREQUENCY, 100025500}}},
           Case{5, -255000, -255000, {{FCD_SET_FREQUENCY, 99974500}}},
           Case{6, 0, 0, {{FCD_SET_LNA, 0}, {FCD_SET_FREQUENCY, 100000000}}},
           Case{7, 0, 0, {{FCD_SET_MIXER_GAIN, 0}, {FCD_SET_FREQUENCY, 100000000}}},
           Case{8, 0, 0, {{FCD_SET_BIAS_T, 1}, {FCD_SET_FREQUENCY, 100000000}}},
       }) {
    SCOPED_TRACE(c.box);
    // Every case starts from the same switches, so box 6 sends 0 for the amplifier and box 8 sends
    // 1 for the bias voltage.
    fcdgr_par.lna_on_off = 1;
    fcdgr_par.mixer_gain_on_off = 1;
    fcdgr_par.bias_t_on_off = 0;
    fcdgr_par.ppb_correction = c.correction_before;
    fg_par.center_freq = 100;
    click_box(c.box);
    EXPECT_EQ(fcdgr_par.ppb_correction, c.correction_after);
    EXPECT_EQ(sent(), c.sent);
  }
  EXPECT_EQ(window_text(1.5, 3.5, 29), "BiasT:On") << "drawn again";
  EXPECT_TRUE(recorded_errors().empty());
  // While the input comes from the network the buttons do nothing.
  ui.network_flag = 1 << 16;
  click_box(6);
  EXPECT_TRUE(sent().empty());
  // The last case left the amplifier at 1, and a click that got through would have made it 0.
  EXPECT_EQ(fcdgr_par.lna_on_off, 1);
}

TEST_F(Fcdpp, EntriesSetTheStepAndTheCorrection) {
  open_window();
  fg_par.center_freq = 100;
  // The step: 1 .. 100000 kHz.
  for (const auto& [typed, kept] : {std::pair{500, 500}, {0, 1}, {200000, 100000}}) {
    press_at(50, 3);
    ASSERT_NE(entry_field_callback, nullptr);
    EXPECT_EQ(entry_field_width, 6);
    EXPECT_EQ(entry_field_x, fcdgr_window.rect.xleft + 48 * text_width);
    // Stands in for the typing: the number is put where the entry field leaves it and the callback
    // is run as if the entry had ended.
    entry_field_int = typed;
    entry_field_callback();
    // The step is brought to the nearest limit, 0 to 1 and 200000 to 100000, unlike the correction
    // below, which ignores a value out of range.
    EXPECT_EQ(fcdgr_par.freq_increment, kept);
    EXPECT_DOUBLE_EQ(fg_par.fq_inc, kept * 0.001);
  }
  EXPECT_EQ(window_text(31, 2.5, 25), "VFOincr(Khz):100000");
  sent();
  // The correction: values beyond 255000 ppb are ignored.
  press_at(50, 4);
  ASSERT_NE(entry_field_callback, nullptr);
  entry_field_int = 2000;
  entry_field_callback();
  EXPECT_EQ(fcdgr_par.ppb_correction, 2000);
  // 2000 ppb of 100 MHz is 200 Hz, and an accepted entry sends the frequency once.
  EXPECT_EQ(sent(), (std::vector<Sent>{{FCD_SET_FREQUENCY, 100000200}}));
  press_at(50, 4);
  entry_field_int = 300000;
  entry_field_callback();
  EXPECT_EQ(fcdgr_par.ppb_correction, 2000);
  EXPECT_TRUE(sent().empty());
  // Elsewhere a press opens nothing.
  for (const auto& [column, line] : {std::pair{50.0, 2.0}, {47.0, 3.0}, {54.0, 4.0}}) {
    press_at(column, line);
    EXPECT_EQ(entry_field_callback, nullptr) << column << " " << line;
  }
}

TEST_F(Fcdpp, BorderDragMovesTheWindowAndItsFile) {
  open_window();
  const WindowRect before = fcdgr_window.rect;
  // The helper presses on the border and drags it 40 pixels to the left and 30 up.
  drag_border(fcdgr_window, fcdgr_mouse_hit_test, -40, -30);
  EXPECT_EQ(fcdgr_window.rect.xleft, before.xleft - 40);
  EXPECT_EQ(fcdgr_window.rect.ytop, before.ytop - 30);
  // The new corner must be in the file as well, or the window would return to its old place at the
  // next start.
  const std::string file = read_file("par_ssb_hwd_fcdgr");
  EXPECT_NE(file.find("fcdgr_xleft           [" + std::to_string(before.xleft - 40) + "]\n"), std::string::npos) << file;
  EXPECT_NE(file.find("fcdgr_ytop            [" + std::to_string(before.ytop - 30) + "]\n"), std::string::npos) << file;
}

// Unlike its buttons, the border still drags while the input comes from
// the network.
TEST_F(Fcdpp, FromTheNetworkTheBorderStillDragsTheWindow) {
  open_window();
  const WindowRect before = fcdgr_window.rect;
  ui.network_flag = 1 << 16;
  drag_border(fcdgr_window, fcdgr_mouse_hit_test, -40, -30);
  // The flag is global, so it is put back before the checks.
  ui.network_flag = 0;
  EXPECT_EQ(fcdgr_window.rect.xleft, before.xleft - 40);
  EXPECT_EQ(fcdgr_window.rect.ytop, before.ytop - 30);
  EXPECT_EQ(mouse_handler_installed, 0) << "the release ends the press";
}

TEST(HardwareWindow, FrequencyTextEndsAtItsColumn) {
  struct Case {
    int64_t hz;
    int32_t width;
    const char* text;
  } cases[] = {{145800000, 29, "FCDPP Freq:    145,800,000 Hz"},
               {1296123000, 29, "FCDPP Freq:  1,296,123,000 Hz"},
               {1296123000, 26, "FCDPP Freq:  1,296,123 kHz"},
               {1296123000, 20, "FCDPP Freq: 1,296,123 kHz"}};
  // The kHz form is used when the one in Hz does not fit: the latter needs at least 28 characters
  // here, so width 26 gets kHz. At width 20 even the kHz text, 25 characters, is too long; it is
  // kept whole with a single blank and runs past the column.
  for (const Case& c : cases) EXPECT_EQ(hardware_window_frequency_text("FCDPP Freq: ", c.hz, c.width), c.text);
}

}  // namespace
