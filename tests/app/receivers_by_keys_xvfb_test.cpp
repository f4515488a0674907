// The whole program on the fake receiver libraries and on network units
// played by a peer on 127.0.0.1: the user picks the receiver in "SELECT
// HARDWARE FOR RX", answers its set-up by keys and saves; the SSB mode
// then tunes the fake to the frequency box's frequency and shows its two
// carriers at their frequencies on the wide graph, and X ends the mode and
// the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "drivers/control_items.h"
#include "drivers/fakes/control_item_peer.h"
#include "drivers/test_library_dir.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"

namespace {

struct Receiver {
  const char* name;
  char letter;
  std::vector<std::string> fakes;  // "name" or "name:variant"
  const char* script;
  // The set-up's answers, as the keys are typed.
  const char* answers;
  int32_t device;
  // How the fake logs a tuning, before the frequency in Hz; none for a
  // fake without a call log.
  const char* tuned;
  // The wide graph's transform points a pixel that show the whole band,
  // where its first width at the rate leaves the carriers off it; 0 to
  // keep that width.
  int32_t points_per_pixel = 0;
  // A network unit: a peer on 127.0.0.1, whose address and port the
  // set-up is given first; then it shows this of the unit.
  const char* identity = nullptr;
};

const Receiver receivers[] = {
    {"AfedriNet", 'm', {}, "", "YEA260000\nX", RXDEV_NETAFEDRI, nullptr, 4, "ADC clock        = 80000000 Hz"},
    {"CloudIq", 'p', {}, "", "YA100\nX", RXDEV_CLOUDIQ, nullptr, 8, "Product ID [53][44][52][1]"},
    {"SdrIq", 'b', {"libftd2xx"}, "", "Y 10\n10\n4\n2\n0\n20\n", RXDEV_SDRIQ, nullptr, 4},
    {"Bladerf", 'j', {"libbladerf"}, "", "N800000\n1\nY1500\nY1\n0\nN", RXDEV_BLADERF, "set_frequency 0 "},
    {"Mirics", 'i', {"libmirisdr"}, "", "1\nADB1500000\n0\n", RXDEV_MIRICS, "set_center_freq "},
    {"Airspy", 'o', {"libusb1", "libairspy"}, "", "0\nNC1\n0\nN", RXDEV_AIRSPY, "set_freq 0 "},
    {"AirspyHf", 'q', {"libusb1", "libairspyhf"}, "", "1\n0\nYNYN", RXDEV_AIRSPYHF, "set_freq "},
};

// The X key names of the typed text.
std::string key_names(const std::string& text) {
  std::string names;
  for (const char c : text) {
    if (!names.empty()) names += " ";
    if (c == '\n')
      names += "Return";
    else if (c == ' ')
      names += "space";
    else if (c == '.')
      names += "period";
    else
      names += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return names;
}

class ReceiverByKeys : public ProgramOnDisplay, public ::testing::WithParamInterface<Receiver> {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    write_par_userint();
    libraries = std::make_unique<TestLibraryDir>(std::string("ReceiverByKeys_") + GetParam().name);
    for (const std::string& fake : GetParam().fakes) {
      const size_t colon = fake.find(':');
      if (colon == std::string::npos)
        libraries->add_fake(fake);
      else
        libraries->add_fake(fake.substr(0, colon), fake.substr(colon + 1));
    }
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }

  std::string calls() const { return read_file(dir + "fake_calls.log"); }

  void start_program() {
    run_program({build_dir + "tamrel"}, {{"TAMREL_DLL_DIR", libraries->path()},
                                         {"TAMREL_FAKE_LOG", dir + "fake_calls.log"},
                                         {"TAMREL_FAKE_SCRIPT", GetParam().script}});
    await_window();
  }

  // X ends the mode, X the menu's return, Escape the run.
  void end_the_mode() {
    keys("x");
    EXPECT_TRUE(shows("B = Back to SSB without change"));
    keys("x");
    EXPECT_TRUE(shows("D=SSB"));
    keys("Escape");
    EXPECT_EQ(end_of_run(20000), 0) << log();
  }

  std::unique_ptr<TestLibraryDir> libraries;
};

TEST_P(ReceiverByKeys, TheSetUpByKeysTunesTheFakeAndShowsBothCarriers) {
  const Receiver& r = GetParam();
  start_program();
  keys("u");
  ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
  keys("a");
  ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
  keys(std::string(1, r.letter));
  std::unique_ptr<ControlItemPeer> peer;
  if (r.identity) {
    peer = std::make_unique<ControlItemPeer>("PEER");
    keys(key_names("A127.0.0.1\nB" + std::to_string(peer->port()) + "\nC"));
    ASSERT_TRUE(shows(r.identity));
  }
  keys(key_names(r.answers));
  shot("set_up");
  // No sound output on a test machine.
  UiParams saved{};
  ASSERT_TRUE(save_without_sound_output(saved));
  EXPECT_EQ(saved.rx_ad_device_no, r.device);
  ASSERT_TRUE(start_ssb_on(saved));
  if (r.points_per_pixel != 0) {
    // The first mode made the wide graph's file; the next run takes the
    // graph over the whole band.
    end_the_mode();
    ASSERT_EQ(read_window_pars(WINPAR_WG), 1);
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = r.points_per_pixel;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    start_program();
    keys("d");
    ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_FG) == 1; }, 20000));
  }
  // Both carriers stand out at their columns in three shots running, so
  // that a spike of the noise cannot pass for one.
  const double centre = fg_par.center_freq;
  int32_t running = 0;
  GraphSignal strong, weak;
  eventually(
      [&] {
        const ScreenPicture picture = shot("wide_graph");
        strong = find_on_wide_graph(picture, centre + 0.03);
        weak = find_on_wide_graph(picture, centre - 0.07);
        running = shown_at_its_column(strong, 2) && shown_at_its_column(weak, 2) ? running + 1 : 0;
        return running == 3;
      },
      30000);
  EXPECT_TRUE(shown_at_its_column(strong, 2)) << "the strong carrier 30 kHz above the centre";
  EXPECT_TRUE(shown_at_its_column(weak, 2)) << "the weak carrier 70 kHz below it";
  EXPECT_EQ(running, 3);

  // The fake was tuned to the frequency box's frequency, and is tuned
  // again to one typed into the box.
  const auto expect_tuned_to = [&](double mhz) {
    if (peer) {
      uint8_t m[10];
      const auto hz = static_cast<uint32_t>(std::llround(mhz * 1e6));
      const ControlItemPeer::Bytes tuned(m, m + build_frequency(m, 1, hz, 0));
      EXPECT_TRUE(eventually([&] { return peer->received(tuned); }, 10000)) << "the tuning to " << mhz;
    }
    if (r.tuned) {
      const std::string tuned = r.tuned + std::to_string(std::llround(mhz * 1e6)) + "\n";
      EXPECT_TRUE(eventually([&] { return calls().find(tuned) != std::string::npos; }, 10000))
          << "no \"" << tuned << "\" in\n" << calls();
    }
  };
  expect_tuned_to(fg_par.center_freq);
  char typed[32];
  std::snprintf(typed, sizeof typed, "%.3f", std::round(fg_par.center_freq * 1000) / 1000 + 0.1);
  click((fg_par.xleft + fg_par.xright) / 2, (fg_par.ytop + fg_par.yborder) / 2);
  usleep(500000);
  enter(typed);
  expect_tuned_to(std::atof(typed));

  end_the_mode();
}

INSTANTIATE_TEST_SUITE_P(Receivers, ReceiverByKeys, ::testing::ValuesIn(receivers),
                         [](const ::testing::TestParamInfo<Receiver>& info) { return std::string(info.param.name); });

}  // namespace
