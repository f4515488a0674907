// The whole program in an X server of its own: the window's size, keys
// through the main menu and the parameter screens, the ways a run ends and
// the exit codes, and what the screens show, read back from screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "program_under_x.h"

namespace {

// The lines of an entry of frame/texts/errors.tmv as the error screen
// shows them: from its tag "[n]" to the next opening bracket.
std::vector<std::string> error_entry(int32_t number) {
  std::ifstream file(std::string(TAMREL_SOURCE_DIR) + "/frame/texts/errors.tmv");
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const size_t start = text.find("[" + std::to_string(number) + "]");
  if (start == std::string::npos) return {};
  std::istringstream entry(text.substr(start, text.find('[', start + 1) - start));
  std::vector<std::string> lines;
  for (std::string line; std::getline(entry, line);) lines.push_back(line);
  return lines;
}

std::string strip_texts(const FrequencyScale& scale) {
  std::string all;
  for (const PlacedText& t : scale.texts) all += "\"" + t.text + "\" ";
  return all;
}

class ProgramUnderX : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
  }

  void launch(const std::string& dll_dir = "", const std::string& program = "tamrel") {
    write_par_userint();
    Environment environment;
    if (!dll_dir.empty()) environment.emplace_back("TAMREL_DLL_DIR", dll_dir);
    run_program({build_dir + program}, environment);
  }

  void start(const std::string& program = "tamrel") {
    launch("", program);
    await_window();
  }

  // The picture of the whole window.
  std::vector<int16_t> picture() { return shot("picture").colours; }
};

TEST_F(ProgramUnderX, WindowHasTheSizeTheSettingsAskForAndEscEndsTheRun) {
  start();
  EXPECT_EQ(window_size("Width:"), 960);
  EXPECT_EQ(window_size("Height:"), 540);
  shot("main_menu");
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, PixelSizeLargerThanTheDesktopIsCutToIt) {
  ui.screen_width_factor = -3000;
  ui.screen_height_factor = -2000;
  start();
  EXPECT_EQ(window_size("Width:"), 1920);
  EXPECT_EQ(window_size("Height:"), 1080);
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, KeysLeadThroughTheMenuAndTheParameterScreens) {
  // A sound card for input and output, so that a mode letter starts the mode.
  use_sound_card(0);
  start();
  EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
  EXPECT_TRUE(shows("D=SSB"));
  EXPECT_TRUE(shows("ESC=Quit program"));
  // SSB has no parameter file yet: the reason, then the parameter screens,
  // each left with Enter, start the mode; X ends it with the mode's own
  // menu, and X again leads back to the main menu.
  keys("d");
  EXPECT_TRUE(shows("par_ssb file missing"));
  EXPECT_TRUE(shows("Press any key"));
  keys("space");
  EXPECT_TRUE(shows("First FFT bandwidth (Hz) ["));
  EXPECT_TRUE(shows("CONTINUE"));
  keys("Return Return Return Return Return Return Return Return");
  EXPECT_TRUE(eventually([&] { return fs::exists(dir + "par_ssb_wg"); })) << "the mode runs with its wide graph";
  EXPECT_TRUE(fs::exists(dir + "par_ssb")) << "the screens write the mode's parameter file";
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  EXPECT_TRUE(shows("Current parameters (file: par_ssb)"));
  keys("x");
  EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
  EXPECT_TRUE(running(tamrel));
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, NewcomerConfirmsTheEnd) {
  ui.operator_skill = 1;
  start();
  std::vector<int16_t> menu = picture();
  keys("Escape");
  std::vector<int16_t> question = picture();
  EXPECT_NE(question, menu) << "ESC shows the question";
  keys("a");
  EXPECT_TRUE(running(tamrel));
  EXPECT_EQ(picture(), question) << "another key keeps the question";
  keys("n");
  EXPECT_TRUE(running(tamrel));
  EXPECT_EQ(picture(), menu) << "N takes it away";
  keys("Escape");
  EXPECT_EQ(picture(), question) << "ESC asks again";
  keys("y");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, FatalErrorEndsWithItsCodeAfterTheErrorScreen) {
  start();
  // The settings file can no longer be created: saving is fatal error 1029.
  fs::remove(dir + "par_userint");
  fs::create_directory(dir + "par_userint");
  keys("w");
  // The screen must show the number on line 2 and the entry of errors.tmv,
  // its tag first, from line 3 on, and nothing else.
  const std::vector<std::string> entry = error_entry(1029);
  ASSERT_GT(entry.size(), 1u);
  std::vector<std::string> expected = {"", "", "INTERNAL ERROR: 1029"};
  expected.insert(expected.end(), entry.begin(), entry.end());
  std::vector<std::string> lines;
  EXPECT_TRUE(eventually(
      [&] {
        lines = text_lines(shot("internal_error"));
        expected.resize(std::max(expected.size(), lines.size()));
        return lines == expected;
      },
      5000))
      << "the window shows:\n" << joined_lines(lines) << "and should show:\n" << joined_lines(expected);
  EXPECT_TRUE(running(tamrel)) << "the error stays on the screen until a key";
  keys("space");
  EXPECT_EQ(end_of_run(), exit_status_of(1029)) << log();
}

// The program with the synthetic input in the sound-card input's slot: D
// starts the SSB mode on it, X ends the mode and then its menu, ESC the run.
TEST_F(ProgramUnderX, ReceiveModeOnTheSyntheticInputEndsWithX) {
  use_sound_card(IQ_DATA);
  // The mode's parameter file, so that no parameter screen comes first.
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  start("tamrel_synthetic");
  keys("d");
  // The wide graph where the mode put it, and the synthetic tone 5 kHz
  // above the centre of the input on its scale.
  rx_mode = MODE_SSB;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 10000));
  const double tone_mhz = fg_par.center_freq + 5000e-6;
  ScreenPicture picture;
  GraphSignal tone;
  eventually(
      [&] {
        picture = shot("receive_mode");
        tone = find_on_wide_graph(picture, tone_mhz);
        return tone.stands_out;
      },
      10000);
  EXPECT_TRUE(shown_at_its_column(tone, 2)) << "the synthetic tone on the wide graph";
  EXPECT_TRUE(running(tamrel));
  EXPECT_NE(log().find("synthetic input started"), std::string::npos) << log();
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
  const std::string text = log();
  const size_t at = text.find("stopped after ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GT(std::stoll(text.substr(at + 14)), 10) << text;

  // The labels of the scale are all whole: nothing is drawn over them.
  EXPECT_EQ(tone.scale.texts.size(), tone.scale.label_values.size()) << "texts in the strip: " << strip_texts(tone.scale);
}

TEST_F(ProgramUnderX, MissingParallelPortLibraryEndsTheStartUp) {
  std::string empty = dir + "no_libraries/";
  fs::create_directory(empty);
  launch(empty);
  EXPECT_EQ(end_of_run(), 1) << log();
  EXPECT_NE(log().find("Could not find " + empty + "libinpout32.so"), std::string::npos) << log();
  EXPECT_NE(log().find("Press any key"), std::string::npos);
}

}  // namespace
