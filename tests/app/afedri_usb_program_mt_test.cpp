// The Afedri USB in the whole program: its I/Q comes from an ALSA capture
// device of the test's own carrying two carriers, the unit is the fake
// hidapi's. The user chooses the sound card and radio type 7 by keys, runs
// the unit's set-up (the unit list, the VGA type, the LO error), saves, and
// starts SSB: the unit is tuned to the frequency box, a frequency typed into
// the box retunes it, and the wide graph shows both carriers around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/fake_log_reading.h"
#include "drivers/hardware.h"
#include "drivers/test_library_dir.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "carrier_capture.h"
#include "program_under_x.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr double STRONG_HZ = 6000, WEAK_HZ = -13000;

class AfedriUsbProgram : public ProgramOnDisplay {
 protected:
  Environment environment;
  std::unique_ptr<TestLibraryDir> libraries;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>("AfedriUsbProgramLibraries");
    libraries->add_fake("hidapi");
    environment = two_carrier_capture(dir, "tamrel_carriers", RATE, STRONG_HZ, WEAK_HZ, 90);
    environment.insert(environment.end(), {{"TAMREL_DLL_DIR", libraries->path()},
                                           {"FAKE_HID_DEVICES", "255d:0002:AF0001:AFEDRI-SDR"},
                                           {"FAKE_HID_LOG", dir + "hid.log"}});
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  // The frequencies the unit was sent, in order.
  std::vector<long> frequencies_sent() {
    std::vector<long> sent;
    for (const auto& bytes : logged_writes(read_file(dir + "hid.log")))
      if (bytes.size() >= 5 && bytes[0] == 3) sent.push_back(little_endian_word(bytes, 1));
    return sent;
  }

  bool sent_last(double mhz) {
    const std::vector<long> sent = frequencies_sent();
    return !sent.empty() && sent.back() == std::lround(mhz * 1e6);
  }
};

TEST_F(AfedriUsbProgram, TheUnitSetUpByKeysFollowsTheFrequencyBox) {
  run_program({build_dir + "tamrel"}, environment);
  await_window();
  ASSERT_TRUE(choose_sound_card_radio("tamrel_carriers", RATE, RADIO_AFEDRI_USB));
  keys("d");
  ASSERT_TRUE(shows("Unit autoselected.")) << log();
  ASSERT_TRUE(shows("Select VGA type by line number."));
  enter("1");
  ASSERT_TRUE(shows("LO frequency error in ppb =>"));
  enter("0");
  ASSERT_TRUE(shows("SOUNDCARD device   = tamrel_carriers"));
  UiParams saved{};
  ASSERT_TRUE(save_without_sound_output(saved));
  EXPECT_EQ(saved.rx_soundcard_radio, RADIO_AFEDRI_USB);
  EXPECT_TRUE(fs::exists(dir + "par_afedriusb"));

  ui = saved;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  keys("d");
  rx_mode = MODE_SSB;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
      << log();
  const double centre = fg_par.center_freq;
  EXPECT_TRUE(eventually([&] { return sent_last(centre); }, 10000)) << read_file(dir + "hid.log");
  expect_carriers_around(centre, {STRONG_HZ, WEAK_HZ});

  click((fg_par.xleft + fg_par.xright) / 2, (fg_par.ytop + fg_par.yborder) / 2);
  usleep(500000);
  enter("7.08");
  EXPECT_TRUE(eventually([&] { return sent_last(7.08); }, 10000)) << read_file(dir + "hid.log");
  expect_carriers_around(7.08, {STRONG_HZ, WEAK_HZ});

  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
}

}  // namespace
