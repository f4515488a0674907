// The Elektor board in the program itself: the user chooses the sound card
// that carries the board's I/Q (an ALSA `file` device of the test's own
// playing two carriers) and radio type 5 by keys, runs its set-up and SSB;
// the mode start sets the board on the tests' libftdi and draws window egr,
// a new frequency typed into the frequency box reaches the board's clock
// generator, and the wide graph shows the carriers around it; a pick moves
// the preselector along its curve and egr's trim arrow reaches the board.
// A board that cannot be opened leaves the radio undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/elektor.h"
#include "drivers/fake_log_reading.h"
#include "drivers/hardware.h"
#include "drivers/test_library_dir.h"
#include "drivers/two_wire_bus.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double STRONG_HZ = 6000, WEAK_HZ = -11000;

class ElektorProgram : public ProgramOnDisplay {
 protected:
  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    libraries = std::make_unique<TestLibraryDir>("ElektorProgramLibraries");
    libraries->add_fake("libftdi");
    environment = two_carrier_capture(dir, "tamrel_carriers", RATE, STRONG_HZ, WEAK_HZ, 90, 0.03);
    environment.insert(environment.end(), {{"TAMREL_DLL_DIR", libraries->path()},
                                           {"FAKE_FTDI_DEVICES", "E1"},
                                           {"FAKE_FTDI_LOG", dir + "ftdi.log"}});
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  // The messages to `address` in the transactions logged so far.
  std::vector<std::vector<uint8_t>> bus_writes(uint8_t address) {
    std::vector<std::vector<uint8_t>> sent;
    for (const auto& bytes : logged_writes(read_file(dir + "ftdi.log")))
      for (const auto& m : bus_messages(0x03, bytes))
        if (!m.empty() && m[0] == address) sent.push_back(m);
    return sent;
  }
  // The clock generator's P in every clock transaction.
  std::vector<int32_t> clock_words() {
    std::vector<int32_t> words;
    for (const auto& m : bus_writes(0xD2))
      if (m.size() == 5 && m[1] == 0x40) words.push_back(2 * ((((m[2] & 3) << 8) | m[3]) + 4) + (m[4] >> 7));
    return words;
  }
  // The last value the preselector got, -1 none.
  int32_t last_preselector() {
    const auto sent = bus_writes(0x90);
    return sent.empty() || sent.back().size() != 3 ? -1 : sent.back()[2];
  }

  // The carriers stand out on the wide graph around `centre_mhz`; the
  // strong one is returned.
  // Main menu U, A, A: the carriers' sound card and radio type 5; D runs
  // the radio's set-up; W saves. Then SSB is started.
  void set_up_and_start_ssb(int32_t mux = 1) {
    write_par_userint();
    run_program({build_dir + "tamrel"}, environment);
    await_window();
    ASSERT_TRUE(choose_sound_card_radio("tamrel_carriers", RATE, RADIO_ELEKTOR));
    keys("d");
    ASSERT_TRUE(shows("Elektor selected. (Nothing to do)"));
    keys("space");
    UiParams saved{};
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_soundcard_radio, RADIO_ELEKTOR);
    ui = saved;

    use_mode_defaults(MODE_SSB);
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    // Window egr above the CAT window, which takes the same place by default.
    rx_mode = MODE_SSB;
    egr_par = EgrParRecord{60 * text_width, 270, mux, {127, 127, 127, 127, 127, 127}, {20, 20, 20, 20, 20, 20}, 0};
    ASSERT_TRUE(write_hardware_window_file(egr_window));
    keys("d");
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
        << log();
  }

  std::string input_line() {
    for (const std::string& line : text_lines(shot("input")))
      if (line.find("INPUT=") != std::string::npos) return line;
    return "";
  }

  // What window egr shows on its first status line, read from a screenshot
  // at the place its file gives.
  std::string egr_frequency_line() {
    rx_mode = MODE_SSB;
    if (!read_hardware_window_file(egr_window)) return "";
    const ScreenPicture picture = shot("egr");
    const int32_t x = egr_par.xleft + 31 * text_width;
    return glyphs_along(picture, x, x + 29 * text_width, egr_par.ytop + 3 * text_height / 2);
  }
};

TEST_F(ElektorProgram, RadioTypeFiveByKeysTunesTheBoardAndShowsItsWindow) {
  // Input 3 with a preselector curve from 13.9 to 14.5 MHz.
  write_file(dir + PRESELECTOR_FILE, "In4\n14000 50\n14400 250\n");
  ASSERT_NO_FATAL_FAILURE(set_up_and_start_ssb(3));
  // The mode start set the board for the box's frequency.
  const double start_mhz = fg_par.center_freq;
  const int32_t start_band = elektor_band_of(start_mhz);
  const int32_t start_p = static_cast<int32_t>(start_mhz * 4000 / elektor_bands[start_band].r + 0.5);
  ASSERT_TRUE(eventually([&] { return !clock_words().empty(); }, 20000)) << log();
  EXPECT_EQ(clock_words().back(), start_p);
  EXPECT_TRUE(eventually([&] { return egr_frequency_line().find("ElektorFreq:") == 0; }, 20000))
      << "egr reads \"" << egr_frequency_line() << "\"";
  expect_carriers_around(start_mhz, {STRONG_HZ, WEAK_HZ});

  // 14.2 MHz typed into the frequency box: band 1, P = 14.2 x 4000 / 40.
  click(fg_par.xleft + 4 * text_width, (fg_par.ytop + fg_par.yborder) / 2);
  usleep(500000);
  enter("14.2");
  EXPECT_TRUE(eventually([&] { return !clock_words().empty() && clock_words().back() == 1420; }, 20000))
      << "the board's last clock word is " << (clock_words().empty() ? -1 : clock_words().back());
  EXPECT_TRUE(eventually([&] { return egr_frequency_line() == "ElektorFreq:14,200,000Hz"; }, 20000))
      << "egr reads \"" << egr_frequency_line() << "\"";
  const GraphSignal strong = expect_carriers_around(14.2, {STRONG_HZ, WEAK_HZ});
  EXPECT_EQ(last_preselector(), 150) << "the curve's value at 14,200 kHz";
  // A pick moves the readout to the carrier, 14,206 kHz and the BFO: the
  // screen thread's update sets the preselector for it, 50 + 200 x
  // (readout - 14,000) / 400.
  const double bfo_hz = pick_signal(strong, 14.2 + STRONG_HZ * 1e-6);
  EXPECT_FALSE(std::isnan(bfo_hz));
  EXPECT_TRUE(eventually([&] { return last_preselector() >= 151 && last_preselector() <= 160; }, 20000))
      << "the preselector's last value is " << last_preselector();
  // The trim's up arrow in egr, clicked: band 1's trim goes to the board.
  ASSERT_TRUE(read_hardware_window_file(egr_window));
  const int32_t ybottom = egr_par.ytop + static_cast<int32_t>(4.8 * text_height);
  click(egr_par.xleft + 29 * text_width + 2, ybottom - text_height / 2 - 3);
  EXPECT_TRUE(eventually(
      [&] {
        const auto sent = bus_writes(0xD2);
        return !sent.empty() && sent.back().size() == 3 && sent.back()[1] == 0x13 && sent.back()[2] == 128;
      },
      20000))
      << "no trim of 128 reached the board";
  EXPECT_TRUE(eventually([&] { return read_hardware_window_file(egr_window) && egr_par.xtal_fine[1] == 128; }, 20000));

  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
}

TEST_F(ElektorProgram, ABoardThatCannotBeOpenedLeavesTheRadioUndefined) {
  environment.push_back({"FAKE_FTDI_DEVICES", ""});
  ASSERT_NO_FATAL_FAILURE(set_up_and_start_ssb());
  EXPECT_TRUE(eventually([&] { return input_line().find("INPUT=Soundcard") != std::string::npos; }, 20000))
      << input_line();
  EXPECT_EQ(input_line().find("Elektor"), std::string::npos) << input_line();
  EXPECT_NE(log().find("ftdi_usb_open failed: -3 (device not found)"), std::string::npos) << log();
  EXPECT_TRUE(clock_words().empty());
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
}

}  // namespace
