// The Si570 radio in the whole program: the user chooses an ALSA input that
// carries two carriers and radio type 3 in the RX set-up, whose Si570 screen
// finds the board of the libusb fake; the next receive mode tunes the board
// to the LO of its centre frequency and shows both carriers at their
// frequencies on the wide graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/si570_settings.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
// The carriers' offsets from the centre of the I/Q input.
constexpr double CARRIERS_HZ[] = {5000, -9000};

class Si570RadioUnderX : public ProgramOnDisplay {
 protected:
  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>("Si570RadioLibraries");
    libraries->add_fake("libusb1");
    libraries->add_fake("libusb0");
    write_si570_settings(Si570Settings{});
    environment = two_carrier_capture(dir, "tamrel_iq", RATE, CARRIERS_HZ[0], CARRIERS_HZ[1], 60);
    environment.insert(environment.end(), {{"TAMREL_DLL_DIR", libraries->path()},
                                           {"TAMREL_FAKE_LOG", dir + "usb.log"},
                                           {"TAMREL_FAKE_SI570", "1:BOARD7"}});
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  std::vector<std::string> frequency_requests() {
    std::ifstream log(dir + "usb.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
      if (line.find("request=0x32") != std::string::npos) lines.push_back(line);
    return lines;
  }
};

// The request line of the LO of a centre frequency, multiplier 4.
std::string frequency_request(double centre_mhz) {
  const uint32_t word = static_cast<uint32_t>(std::lround(centre_mhz * 4 * (1 << 21)));
  char text[80];
  std::snprintf(text, sizeof text, "si570 0 request=0x32 value=0x755 data=%02x %02x %02x %02x", word & 0xff,
                (word >> 8) & 0xff, (word >> 16) & 0xff, word >> 24);
  return text;
}

TEST_F(Si570RadioUnderX, TheBoardFollowsTheReceiveModeAndTheCarriersStandAtTheirFrequencies) {
  run_program({build_dir + "tamrel"}, environment);
  await_window();

  ASSERT_TRUE(choose_sound_card_radio("tamrel_iq", RATE, RADIO_SI570));
  ASSERT_TRUE(shows("associated radio   = SI570"));
  keys("d");
  // The Si570 screen finds the fake's board; its minimum becomes 7000 kHz.
  ASSERT_TRUE(shows("CURRENT SETUP FOR RX 'SI570 USB DEVICE'"));
  ASSERT_TRUE(shows("BOARD7 / Firmware version 1.2"));
  ASSERT_TRUE(shows("DYNAMIC ( => Tamrel uses the first detected device )"));
  keys("d");
  ASSERT_TRUE(shows("Enter new value for min receive frequency in Khz >"));
  enter("7000");
  ASSERT_TRUE(shows("Si570 min receive frequency (Khz) = 7000 Khz"));
  shot("si570_setup");
  keys("x");
  ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_iq"));
  // No sound output on a test machine.
  UiParams saved{};
  ASSERT_TRUE(save_without_sound_output(saved));
  EXPECT_EQ(saved.rx_soundcard_radio, RADIO_SI570);
  std::vector<int32_t> stored(SI570_PAR_COUNT, 0);
  ASSERT_EQ(read_par_file((dir + "par_si570").c_str(), SI570_PAR_COUNT, SI570_TEST_KEYS, stored.data()), 0);
  EXPECT_EQ(stored[SI570_MIN_RX_FREQ], 7000);

  // Normal CW: the mode's centre frequency reaches the board, kept inside
  // the receive range, and the carriers stand beside it.
  ui = saved;
  use_mode_defaults(MODE_CW);
  ASSERT_TRUE(write_genparm_file(dir + "par_cw", genparm, nullptr, false));
  keys("b");
  rx_mode = MODE_CW;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
      << log();
  ASSERT_TRUE(eventually([&] { return !frequency_requests().empty(); }, 10000)) << "no frequency reached the board";
  ASSERT_TRUE(eventually(
      [&] {
        read_window_pars(WINPAR_FG);
        return frequency_requests().back() == frequency_request(fg_par.center_freq);
      },
      10000))
      << frequency_requests().back() << " for " << fg_par.center_freq << " MHz";
  EXPECT_GE(fg_par.center_freq, 7.0);
  expect_carriers_around(fg_par.center_freq, {CARRIERS_HZ[0], CARRIERS_HZ[1]});

  // A frequency typed into the frequency-control window retunes the board.
  click((fg_par.xleft + fg_par.xright) / 2, (fg_par.ytop + fg_par.yborder) / 2);
  usleep(500000);
  enter("7.08");
  EXPECT_TRUE(eventually([&] { return frequency_requests().back() == frequency_request(7.08); }, 10000))
      << frequency_requests().back();
  expect_carriers_around(7.08, {CARRIERS_HZ[0], CARRIERS_HZ[1]});
  keys("x");
  EXPECT_TRUE(shows("B = Back to Normal CW without change"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
