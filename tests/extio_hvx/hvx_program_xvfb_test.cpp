// The whole program on the HVX-R4 plug-in over the simulated receiver,
// under an X server: the user picks the 192 kHz build from the ExtIO list
// by keys, and a receive mode tunes the receiver and streams at its rate.
#include <gtest/gtest.h>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "tests/extio_hvx/plugin_harness.h"
#include "tests/extio_hvx/settings_dialog_reading.h"

namespace {

class Hvxr4Program : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    // Made before the test's own folder, so that its paths fit the screen's lines.
    libraries = std::make_unique<TestLibraryDir>("hvx");
    ProgramOnDisplay::SetUp();
    use_program_settings();
    write_par_userint();
    libraries->add_fake("hvxr4");
    for (const Hvxr4Build& build : hvxr4_builds) {
      const std::string file = std::string(build.name) + ".so";
      fs::copy_file(build_dir + "lib/" + file, libraries->path() + file);
    }
  }
  void TearDown() override {
    ProgramOnDisplay::TearDown();
    libraries.reset();
  }
  std::vector<std::string> requests() {
    std::ifstream file(dir + "hvx_requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The plug-in's settings window; empty when none is shown.
  std::string settings_window() {
    const std::string found = x("xdotool search --onlyvisible --name 'HVX-CP4 HW SETTINGS'");
    return found.substr(0, found.find('\n'));
  }
  PixelBlock settings_picture(const std::string& id, const std::string& name) {
    screenshot(id, dir + name + ".ppm");
    return ppm_pixels(dir + name + ".ppm");
  }
  std::unique_ptr<TestLibraryDir> libraries;
};

TEST_F(Hvxr4Program, TheChosenBuildTunesAndStreamsAtItsRate) {
  run_program({build_dir + "tamrel"},
              {{"TAMREL_DLL_DIR", libraries->path()},
               {"TAMREL_HVXR4_SIM", "unit 0610 HVX-R4 test unit; carrier 7120000 -30; carrier 7050000 -50; "
                                    "transcript " + dir + "hvx_requests.log"}});
  await_window();
  keys("u");
  ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
  keys("a");
  ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
  keys("f");
  ASSERT_TRUE(shows("Select ExtIO_xxx.dll file by line number:"));
  for (const Hvxr4Build& build : hvxr4_builds) EXPECT_TRUE(shows(std::string(build.name) + ".so", 1000));
  shot("extio_list");
  enter("1");
  ASSERT_TRUE(shows("Inverted spectrum? (Y/N):"));
  keys("n");
  EXPECT_TRUE(shows("Name:  HVX-R4"));
  shot("after_pick");
  keys("space");
  // The trial opens, starts, stops and closes the receiver.
  EXPECT_TRUE(eventually([&] { return !requests().empty(); }, 10000));
  ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX using ExtIO_ONYR_HVXR4_192k_V2_00", 20000));
  const std::vector<std::string> trial = requests();
  const size_t after_trial = trial.size();
  EXPECT_EQ(std::count(trial.begin(), trial.end(), "IN E9 0000 0000 1"), 1);
  UiParams saved{};
  ASSERT_TRUE(save_without_sound_output(saved));
  EXPECT_EQ(saved.rx_ad_device_no, RXDEV_EXTIO);
  ui = saved;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  rx_mode = MODE_SSB;
  // The frequency box opens at 7.1 MHz; it places itself.
  fg_par = FgParRecord{};
  fg_par.direction = 1;
  fg_par.gain_inc = 20;
  fg_par.fq_inc = 0.1;
  fg_par.center_freq = 7.1;
  save_window_pars(WINPAR_FG);

  keys("d");
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<std::string> sent = requests();
        return std::find(sent.begin() + after_trial, sent.end(), "IN F2 5555 1D95 1") != sent.end();
      },
      10000));
  for (const double mhz : {7.12, 7.05}) {
    SCOPED_TRACE(mhz);
    EXPECT_TRUE(shown_at_its_column(wide_graph_signal(mhz), 2)) << log();
  }
  // The receive mode shows the settings dialog; its attenuator box switches
  // the unit's attenuator and says so on the status line.
  const std::string dialog = settings_window();
  ASSERT_FALSE(dialog.empty());
  const PixelBlock shown = settings_picture(dialog, "settings_dialog");
  ASSERT_GT(shown.width, 0);
  const size_t before_click = requests().size();
  x("xdotool mousemove --window " + dialog + " " + std::to_string(units_to_pixels(14, shown.width, 200)) + " " +
    std::to_string(units_to_pixels(20, shown.height, 220)) + " click 1");
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<std::string> sent = requests();
        return std::find(sent.begin() + before_click, sent.end(), "IN F7 0001 0003 1") != sent.end();
      },
      10000));
  // Drawn here by the same layer, in memory.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  const StatusLine expected = drawn_status_line("20 dB Attenuator: ON - 2");
  ASSERT_FALSE(expected.block.pixels.empty());
  EXPECT_TRUE(eventually(
      [&] {
        const PixelBlock now = settings_picture(dialog, "attenuator_on");
        return part_of(now, expected.x, expected.y, expected.block.width, expected.block.height) == expected.block;
      },
      10000));

  // The delay box shows the measured input rate.
  keys("T");
  std::string rate;
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& line : text_lines(shot("delay_box"))) {
          // "A/D:<rate>Hz" opens its line; the DMA line names A/D too.
          const size_t at = line.find_first_not_of(' ');
          if (at != std::string::npos && line.compare(at, 4, "A/D:") == 0 && line.find("Hz", at) != std::string::npos) {
            rate = line.substr(at + 4, line.find("Hz", at) - at - 4);
            if (std::atof(rate.c_str()) > 0) return true;
          }
        }
        return false;
      },
      20000));
  EXPECT_NEAR(std::atof(rate.c_str()), 192000, 192);

  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  const size_t at_end = requests().size();
  usleep(300000);
  EXPECT_EQ(requests().size(), at_end);  // the receiver is closed: nothing more is sent
  EXPECT_EQ(settings_window(), "");
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
}

}  // namespace
