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

class LibraryReceiverSetup : public LibraryReceiver {
 protected:
  void SetUp() override {
    LibraryReceiver::SetUp();
    clear_global_state();
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = RXDEV_UNDEFINED;
  }
  void TearDown() override {
    kill_all_flag = 0;
    LibraryReceiver::TearDown();
  }
  static void type(const std::string& keys) {
    for (char c : keys) store_key(static_cast<unsigned char>(c));
  }
  // The set-up runs on a thread of its own, as it does on the main menu's.
  static void run_setup(void (*init)()) {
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
      {"Airspy HF+", {"libusb1", "libairspyhf"}, "", init_airspyhf, "1\n0\nYNYN", "par_airspyhf",
       {"Ratenum [1]", "DSP [1]", "HF AGC [0]", "HF LNA [1]", "Buffers to skip [-1]", "Check [40414]"},
       RXDEV_AIRSPYHF, 384000, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* fake : c.fakes) add_fake(fake);
    script(c.script);
    ui.rx_input_mode = 0;
    type(c.keys);
    run_setup(c.init);
    const std::string text = read_file(c.file);
    for (const char* line : c.lines) EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(ui.rx_ad_device_no, c.device);
    EXPECT_EQ(ui.rx_ad_speed, c.speed);
    EXPECT_EQ(ui.rx_input_mode, c.input_mode);
    EXPECT_TRUE(errors().empty());
    TearDown();
    SetUp();
  }
}

// The Airspy set-up writes its file after its last question: stopped at
// that question, it leaves no file behind.
TEST_F(LibraryReceiverSetup, AnAirspySetUpStoppedAtItsLastQuestionWritesNoFile) {
  add_fake("libusb1");
  add_fake("libairspy");
  script("devices=2");
  type("1\n0\nNC1\n1000\nN");
  std::thread setup(init_airspy);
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
  EXPECT_TRUE(logged("close 0"));
  EXPECT_TRUE(logged("close 1"));
}

}  // namespace
