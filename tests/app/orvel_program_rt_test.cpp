// The Orvel converter in the whole program: the user chooses an ALSA input
// that carries two carriers and radio type 2 in the RX set-up, and answers
// the Orvel screen with LPT1 and read pin 10, where the fake inpout32's
// chain of units listens. A receive mode clocks the words of its centre
// frequency into the units; a frequency typed into the box snaps to the LO
// grid, sends the LO's words, and the wide graph shows the carriers where
// the LO and the crystals' corrections put them, mirrored as the band is.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "drivers/test_library_dir.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
// The carriers' offsets from the centre of the I/Q input.
constexpr double CARRIERS_HZ[] = {6000, -11000};

int32_t& orvel_value(const char* key) {
  for (int32_t i = 0; i < ORVEL_PAR_COUNT; i++)
    if (std::strcmp(orvel_par_keys[i], key) == 0) return orvel_par[i];
  ADD_FAILURE() << key;
  static int32_t none;
  return none;
}

class OrvelProgram : public ProgramOnDisplay {
 protected:
  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;
  std::string trace;
  std::vector<int32_t> stored;
  const std::string golden =
      read_file(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/orvel_7200khz_writes.txt");

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>("OrvelProgramLibraries");
    libraries->add_fake("libinpout32");
    // No port yet; a 2.5 MHz crystal far enough off to move the carriers
    // by many columns of the wide graph.
    set_orvel_par_defaults();
    orvel_value("ORVR1") = 3000;
    write_orvel_settings();
    trace = dir + "orvel_writes.txt";
    environment = two_carrier_capture(dir, "tamrel_orvel", RATE, CARRIERS_HZ[0], CARRIERS_HZ[1], 90);
    environment.insert(environment.end(),
                       {{"TAMREL_DLL_DIR", libraries->path()}, {"TAMREL_FAKE_ORVEL_TRACE", trace}});
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  void write_orvel_settings() {
    FILE* f = std::fopen((dir + "par_orvel").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int32_t i = 0; i < ORVEL_PAR_COUNT; i++) std::fprintf(f, "%s [%d]\n", orvel_par_keys[i], orvel_par[i]);
    ASSERT_TRUE(write_par_trailer(f));
  }

  // The writes to the port's registers from `from` on, once no more come.
  std::string writes_after(size_t from) {
    std::string seen, settled;
    eventually(
        [&] {
          const std::string now = read_file(trace);
          seen = now.size() > from ? now.substr(from) : "";
          const bool still = !seen.empty() && seen == settled;
          settled = seen;
          if (!still) usleep(500000);
          return still;
        },
        20000);
    return seen;
  }

  void type_into_the_frequency_box(const std::string& mhz) {
    click(fg_par.xleft + 4 * text_width, (fg_par.ytop + fg_par.yborder) / 2);
    usleep(500000);
    enter(mhz);
  }
  std::string box_frequency() {
    return glyphs_along(shot("box"), fg_par.xleft + text_width, fg_par.xright - text_width,
                        fg_par.yborder - text_height - 1);
  }

  // Main menu U, A, A: the carriers' sound card and radio type 2; D answers
  // the Orvel screen with `port` (for the adapter, then the libusb flavour)
  // and read pin 10; W saves. Then SSB is started.
  void set_up_by_keys_and_start_ssb(int32_t port, const std::string& libusb = "") {
    run_program({build_dir + "tamrel"}, environment);
    await_window();
    ASSERT_TRUE(choose_sound_card_radio("tamrel_orvel", RATE, RADIO_ORVEL));
    keys("d");
    ASSERT_TRUE(shows("CURRENT SETTINGS FOR ORVEL PARPORT:"));
    ASSERT_TRUE(shows("NO PARALLEL PORT DEFINED"));
    ASSERT_TRUE(shows("Set Orvel parport address in decimal numbers (lpt1=888)"));
    enter(std::to_string(port));
    if (!libusb.empty()) {
      ASSERT_TRUE(shows("Both libusb and libusb-1.0 are available on this system."));
      enter(libusb);
      ASSERT_TRUE(shows(libusb == "1" ? "USB2LPT 1.6 IS SELECTED using libusb-1.0.dll"
                                      : "USB2LPT 1.6 IS SELECTED using libusb0.dll"));
    } else {
      ASSERT_TRUE(shows("STANDARD PARALLEL PORT IS SELECTED"));
    }
    ASSERT_TRUE(shows("Set parport read pin (ACK=10):"));
    enter("10");
    ASSERT_TRUE(shows("in par_orvel with a text editor"));
    shot("orvel_setup");
    keys("space");
    ASSERT_TRUE(shows("Parallel port seems OK"));
    keys("space");
    ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_orvel"));
    UiParams saved{};
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_soundcard_radio, RADIO_ORVEL);
    stored.assign(ORVEL_PAR_COUNT, 0);
    ASSERT_EQ(read_par_file((dir + "par_orvel").c_str(), ORVEL_PAR_COUNT, orvel_par_keys, stored.data()), 0);
    EXPECT_EQ(stored[ORVEL_PARPORT], port);
    EXPECT_EQ(stored[ORVEL_PARPORT_PIN], 10);
    if (!libusb.empty()) EXPECT_EQ(stored[ORVEL_LIBUSB_VERSION], std::stoi(libusb));
    ASSERT_TRUE(start_ssb_on(saved));
  }

  // From 14.05 MHz, the 20 m band, where every word of the chain differs
  // from 40 m's, to 7.21 MHz; the writes of the second retune.
  // The box takes no frequency while words go out.
  std::string writes_of_a_retune_to_7210khz() {
    writes_after(0);
    type_into_the_frequency_box("14.05");
    EXPECT_TRUE(eventually([&] { return box_frequency() == "14.050"; }, 10000)) << box_frequency();
    const size_t before = writes_after(0).size();
    type_into_the_frequency_box("7.21");
    return writes_after(before);
  }

  // Escape from the mode's menu, and the program's end.
  void leave_ssb() {
    keys("x");
    EXPECT_TRUE(shows("B = Back to SSB without change"));
    keys("x Escape");
    EXPECT_EQ(end_of_run(20000), 0) << log();
  }
};

TEST_F(OrvelProgram, TheUnitsFollowTheFrequencyBoxAndTheCarriersStandBesideTheCorrectedLo) {
  ASSERT_NO_FATAL_FAILURE(set_up_by_keys_and_start_ssb(888));
  EXPECT_EQ(stored[3], 3000) << "the corrections of the file are kept";
  // The mode's centre frequency, 7.0 MHz, reached the units.
  EXPECT_NE(writes_after(0).find("D 16\n"), std::string::npos) << log();

  // 7.21 MHz lies nearer the LO 7.2 than 7.225: the box snaps to 7.2 and
  // the units get the LO's three words, each with load, latch and release;
  // the PTT line stays at receive.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(writes_of_a_retune_to_7210khz(), golden);
  EXPECT_TRUE(eventually([&] { return box_frequency() == "7.200"; }, 10000)) << box_frequency();
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_FG) == 1 && fg_par.center_freq == 6.975 + 9 * 0.025; },
                         10000))
      << fg_par.center_freq;
  EXPECT_EQ(fg_par.direction, -1);

  // The 40 m band's crystals: the HF unit's third, the 70 MHz unit's
  // third, the 10.7 MHz unit's second, and the 2.5 MHz unit. The band
  // mirrors the input.
  const double correction_hz = stored[3] + orvel_value("OrvR5[2]") + orvel_value("ORVR3[2]") + orvel_value("ORVR2[1]");
  expect_carriers_around(7.2 + correction_hz * 1e-6, {-CARRIERS_HZ[0], -CARRIERS_HZ[1]});
  shot("carriers_at_7200khz");
  leave_ssb();
}

// Through the USB2LPT adapter, set up by keys in either libusb flavour, with
// the 70 MHz unit silent: the words go out as on LPT1, and the wide graph
// names the unit that did not answer.
class OrvelAdapterProgram : public OrvelProgram, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OrvelProgram::SetUp();
    libraries->add_fake("libusb1");
    libraries->add_fake("libusb0");
    environment.insert(environment.end(), {{"TAMREL_FAKE_USB2LPT", "1"}, {"TAMREL_FAKE_ORVEL_SILENT", "32"}});
  }
};

TEST_P(OrvelAdapterProgram, TheWordsGoOutAndASilentUnitIsNamed) {
  ASSERT_NO_FATAL_FAILURE(set_up_by_keys_and_start_ssb(ORVEL_USB2LPT_PORT, GetParam()));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(writes_of_a_retune_to_7210khz(), golden);
  EXPECT_TRUE(shows("  ERROR: ORVR3"));
  // The mode start let go of the USB libraries: the adapter still answers.
  for (const std::string& line : text_lines(shot("silent_unit")))
    EXPECT_EQ(line.find("unable to control Orvel converters"), std::string::npos) << line;
  leave_ssb();
}

INSTANTIATE_TEST_SUITE_P(Libusb, OrvelAdapterProgram, ::testing::Values("0", "1"),
                         [](const auto& info) { return std::string(info.param) == "1" ? "Libusb1" : "Libusb0"; });

}  // namespace
