// The set-up screens of the library receivers, answered by keys on their
// fake libraries: each writes its settings file and the RX input settings
// from the answers, and one interrupted before its last answer leaves no
// file.
#include <thread>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/library_receiver_fixture.h"
#include "drivers/mirics.h"
#include "drivers/rtl2832.h"
#include "frame/keyboard.h"

namespace {

// Runs each receiver's set-up on its fake library with the answers already in the keyboard buffer,
// then compares the settings file, the `ui` fields, the recorded fatal errors and the fake's call
// log. The files are named without a folder because the base fixture makes a scratch directory the
// current one. The two table tests call TearDown and SetUp after each case, so that fakes, script,
// log and errors do not reach the next. The last two tests stop a set-up half-way by raising
// kill_all_flag and then sending a key.
int32_t lines_starting(const std::string& text, const std::string& start) {
  int32_t n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, start.size(), start) == 0) n++;
    // Needed for a text without a final newline: npos + 1 is 0, and the loop would start again
    // from the top for ever.
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

class LibraryReceiverSetup : public LibraryReceiver {
 protected:
  // The base comes first, as it makes the directory, the log and the error hook. The device is set
  // to undefined so that the number found later must come from the set-up.
  void SetUp() override {
    LibraryReceiver::SetUp();
    clear_global_state();
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = RXDEV_UNDEFINED;
  }
  void TearDown() override {
    // Cleared before the base stops its threads, and so that the next set-up does not end at once.
    kill_all_flag = 0;
    LibraryReceiver::TearDown();
  }
  // A fake by its name, or "name:variant".
  void add_fake_variant(const std::string& fake) {
    // "libbladerf:OMIT_bladerf_expansion_attach" becomes the fake libbladerf in the variant after
    // the colon; a name without a colon gives the full fake.
    const size_t colon = fake.find(':');
    if (colon == std::string::npos)
      add_fake(fake);
    else
      add_fake(fake.substr(0, colon), fake.substr(colon + 1));
  }
  static void type(const std::string& keys) {
    // The cast keeps characters above 127 from turning negative where char is signed.
    for (char c : keys) store_key(static_cast<unsigned char>(c));
  }
  // The set-up runs on a thread of its own, as it does on the main menu's.
  static void run_setup(void (*init)()) {
    // The join has no time limit: the keys must have been stored before, and a set-up that asks
    // for one more than there are would hang the test.
    std::thread setup(init);
    setup.join();
  }
};

TEST_F(LibraryReceiverSetup, EveryReceiverWritesItsFileFromTheAnswers) {
  struct Case {
    const char* name;
    std::vector<const char*> fakes;
    const char* script;
    void (*init)();
    const char* keys;
    const char* file;
    std::vector<const char*> lines;
    int32_t device, speed, input_mode;
  };
  // The keys mix single letters with numbers ended by a newline, in the order of the questions, so
  // a new question in a set-up shifts those after it. Some numbers are stored in another unit:
  // 1000 typed for the Airspy gives "Freq adjust [100]", and 1500 for the bladeRF "Bandwidth
  // [1500000]". In the first Airspy case unit 1 is picked, and the final Y adds unit 0 as the
  // second, hence the serial words ending in 734 and then 735.
  const Case cases[] = {
      {"RTL2832", {"librtlsdr"}, "", init_rtl2832, "240000\n0\n1\nB1500\n", "par_rtl2832",
       {"Sampling speed [240000]", "Gain mode [1]", "Freq adjust [150]", "Direct sampling [0]",
        "Bandwidth [1000000]", "Check [349]"},
       RXDEV_RTL2832, 240000, IQ_DATA},
      {"bladeRF", {"libbladerf"}, "", init_bladerf, "N800000\n1\nY1500\nY1\n0\nN", "par_bladerf",
       {"Rx sampling speed [800000]", "Rx resampling factor [1]", "Sampling [1]", "Bandwidth [1500000]",
        "Gain mode [1]", "Use expansion [0]", "Check [30350]"},
       RXDEV_BLADERF, 400000, IQ_DATA},
      {"Mirics", {"libmirisdr"}, "", init_mirics, "1\nADB2000000\n0\n", "par_mirics",
       {"Sampling speed [2000000]", "Sampl format [1]", "IF freq [0]", "IF bandwidth [1536000]", "USB transfer [1]",
        "HW flavour [1]", "Check [20350]"},
       RXDEV_MIRICS, 2000000, IQ_DATA | BYTE_INPUT},
      {"Airspy", {"libusb1", "libairspy"}, "devices=2", init_airspy, "1\n0\nNC1\n1000\nNY", "par_airspy",
       {"Ratenum [0]", "Serno1:1 [-1610612734]", "Serno2:1 [-1610612735]", "Freq adjust [100]", "Gain Mode [1]",
        "Bandwidth No [2]", "Channels [2]", "Real mode [0]", "Check [40324]"},
       RXDEV_AIRSPY, 600001, IQ_DATA | 0x22},
      // A library without the rate list offers the old two rates; one
      // without the expansion board's calls says so and waits for a key.
      {"Airspy, old library", {"libusb1", "libairspy:OMIT_airspy_get_samplerates"}, "", init_airspy, "LNC0\n0\nNN",
       "par_airspy", {"Ratenum [1]", "Gain Mode [0]", "Channels [1]", "Check [40324]"}, RXDEV_AIRSPY, 2500000, IQ_DATA},
      {"bladeRF without the XB-200", {"libbladerf:OMIT_bladerf_expansion_attach"}, "", init_bladerf,
       "N800000\n0\nN0\n0\n ", "par_bladerf",
       {"Rx sampling speed [800000]", "Bandwidth [0]", "Gain mode [0]", "Use expansion [0]", "Check [30350]"},
       RXDEV_BLADERF, 800000, IQ_DATA},
      {"Airspy HF+", {"libusb1", "libairspyhf"}, "", init_airspyhf, "1\n0\nYNYN", "par_airspyhf",
       {"Ratenum [1]", "DSP [1]", "HF AGC [0]", "HF LNA [1]", "Buffers to skip [-1]", "Check [40414]"},
       RXDEV_AIRSPYHF, 384000, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* fake : c.fakes) add_fake_variant(fake);
    script(c.script);
    // Set to zero so that flags of an earlier case cannot make up the expected mode.
    ui.rx_input_mode = 0;
    type(c.keys);
    run_setup(c.init);
    const std::string text = read_file(c.file);
    // The newline is part of the search, so a line must end right after its bracket; the whole
    // file is printed when one is missing.
    for (const char* line : c.lines) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(ui.rx_ad_device_no, c.device);
    EXPECT_EQ(ui.rx_ad_speed, c.speed);
    EXPECT_EQ(ui.rx_input_mode, c.input_mode);
    EXPECT_TRUE(errors().empty());
    // Gives the next case an empty log, no script and its own set of fakes. The SetUp after the
    // last case leaves a state that the framework's own TearDown can take down.
    TearDown();
    SetUp();
  }
}

// Each fatal code of the set-ups, from a scripted library, or from a
// settings file that cannot be written (a folder under its name); the
// set-up still closes what it opened.
TEST_F(LibraryReceiverSetup, EverySetUpsFatalCode) {
  struct Case {
    const char* name;
    std::vector<const char*> fakes;
    const char* script;
    void (*init)();
    const char* keys;
    // The settings file to block, or an empty string when the script causes the failure.
    const char* unwritable;
    int32_t error;
  };
  // Complete answers, the same as in the test above, for the cases that must get as far as writing
  // the file or closing the device. The others stop earlier and have only the keys asked for
  // before the failure.
  const char* const bladerf_keys = "N800000\n1\nY1500\nY1\n0\nN";
  const char* const airspy_keys = "1\n0\nNC1\n1000\nNY";
  const char* const airspyhf_keys = "1\n0\nYNYN";
  const Case cases[] = {
      {"RTL2832 settings unwritable", {"librtlsdr"}, "", init_rtl2832, "240000\n0\n1\nB1500\n", "par_rtl2832", 381268},
      {"bladeRF refuses the open", {"libbladerf"}, "open_fails", init_bladerf, "", "", 1370},
      {"bladeRF FPGA size unknown", {"libbladerf"}, "fpga_size_fails", init_bladerf, "", "", 1371},
      {"bladeRF firmware version unknown", {"libbladerf"}, "firmware_fails", init_bladerf, "", "", 1372},
      {"bladeRF FPGA state unknown", {"libbladerf"}, "fpga_error", init_bladerf, "", "", 1373},
      {"bladeRF 40 kLE FPGA not loaded", {"libbladerf"}, "fpga_unloaded", init_bladerf, "", "", 1374},
      {"bladeRF FPGA version unknown", {"libbladerf"}, "fpga_version_fails", init_bladerf, "", "", 1375},
      {"bladeRF refuses the sampling", {"libbladerf"}, "sampling_fails", init_bladerf, "N", "", 1382},
      {"bladeRF refuses the rate", {"libbladerf"}, "rate_fails", init_bladerf, "N800000\n", "", 1384},
      {"bladeRF 115 kLE FPGA not loaded", {"libbladerf"}, "fpga_unloaded,fpga_size=115", init_bladerf, "", "", 1387},
      {"bladeRF FPGA of no known size not loaded", {"libbladerf"}, "fpga_unloaded,fpga_size=0", init_bladerf, "", "",
       1388},
      {"bladeRF settings unwritable", {"libbladerf"}, "", init_bladerf, bladerf_keys, "par_bladerf", 381268},
      {"Mirics refuses the open", {"libmirisdr"}, "open_fails", init_mirics, "1\nADB", "", 1398},
      {"Mirics settings unwritable", {"libmirisdr"}, "", init_mirics, "1\nADB2000000\n0\n", "par_mirics", 381268},
      {"Airspy settings unwritable", {"libusb1", "libairspy"}, "devices=2", init_airspy, airspy_keys, "par_airspy",
       382368},
      {"Airspy refuses the close", {"libusb1", "libairspy"}, "devices=2,close_fails", init_airspy, airspy_keys, "", 1315},
      {"Airspy HF+ settings unwritable", {"libusb1", "libairspyhf"}, "", init_airspyhf, airspyhf_keys, "par_airspyhf",
       385668},
      {"Airspy HF+ refuses the close", {"libusb1", "libairspyhf"}, "close_fails", init_airspyhf, airspyhf_keys, "", 1315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* fake : c.fakes) add_fake_variant(fake);
    script(c.script);
    // A folder cannot be opened for writing as a file, so the write fails whatever the user's
    // rights are.
    if (*c.unwritable) std::filesystem::create_directory(c.unwritable);
    type(c.keys);
    run_setup(c.init);
    // Compares the whole list: a second error raised while the set-up backs out would fail the
    // case too.
    EXPECT_EQ(errors(), std::vector<int32_t>{c.error});
    // Each open that succeeded, and only those, is closed.
    const bool refused = std::string(c.script).find("open_fails") != std::string::npos;
    // The fake logs an open even when it refuses it, and no close follows, so one is taken off:
    // one refused open must give 1 - 1 = 0 closes. A close that fails is still logged and counts
    // as made.
    EXPECT_EQ(lines_starting(log(), "close"), lines_starting(log(), "open ") - (refused ? 1 : 0)) << log();
    TearDown();
    SetUp();
  }
}

// An Airspy HF+ with firmware before R3.0.2: its set-up says so in red.
TEST_F(LibraryReceiverSetup, AnOldAirspyHfFirmwareIsShown) {
  add_fake("libusb1");
  add_fake("libairspyhf");
  script("firmware=301");
  // Answers only the first questions, so the set-up stays waiting with the message on the screen
  // while the test looks for it.
  type("1\n");
  std::thread setup(init_airspyhf);
  int32_t shown_at = -1;
  // The text is compared without its spaces, in the form line_text gives it; the script's 301
  // appears as R3.0.1. The row is kept for the colour check.
  eventually([&] {
    for (int32_t line = 0; line < 40; line++)
      if (line_text(0, line, 100).find("FirmwareversionisR3.0.1.UpgradetoR3.0.2orlater") != std::string::npos)
        shown_at = line;
    return shown_at >= 0;
  });
  ASSERT_GE(shown_at, 0);
  EXPECT_EQ(cell_colour(2, shown_at), 12);
  // The flag goes first: the key only wakes the waiting set-up, which must then find the flag set
  // instead of taking X as an answer.
  kill_all_flag = 1;
  store_key('X');
  setup.join();
}

// The Airspy set-up writes its file after its last question: stopped at
// that question, it leaves no file behind.
TEST_F(LibraryReceiverSetup, AnAirspySetUpStoppedAtItsLastQuestionWritesNoFile) {
  add_fake("libusb1");
  add_fake("libairspy");
  script("devices=2");
  // The answers of the complete Airspy run without the final Y, which would have answered the
  // question about a second unit.
  type("1\n0\nNC1\n1000\nN");
  std::thread setup(init_airspy);
  // Kept in a variable and checked after the join, so that the set-up is stopped whether or not
  // the question appeared.
  const bool asked = eventually([] {
                       for (int32_t line = 0; line < 40; line++)
                         if (line_text(0, line, 100).find("UseasecondAirspy") != std::string::npos) return true;
                       return false;
                     });
  kill_all_flag = 1;
  store_key('X');
  setup.join();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(std::filesystem::exists("par_airspy"));
  // Both units were open at that point, and stopping must close each of them.
  EXPECT_TRUE(logged("close 0"));
  EXPECT_TRUE(logged("close 1"));
}

}  // namespace
