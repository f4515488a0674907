// The whole program in an X server of its own: the window's size, keys
// through the main menu and the parameter screens, the ways a run ends and
// the exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/main_menu.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

const std::string build_dir = std::string(TAMREL_BINARY_DIR) + "/";

// Starts a program with its output in `log`, no input, and the display.
pid_t spawn(const std::vector<std::string>& args, const std::string& directory,
            const std::string& display, const std::string& log,
            const std::string& dll_dir = "") {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  setenv("DISPLAY", display.c_str(), 1);
  if (!dll_dir.empty()) setenv("TAMREL_DLL_DIR", dll_dir.c_str(), 1);
  // The X and D-Bus client libraries keep allocations until exit.
  setenv("LSAN_OPTIONS", ("suppressions=" + std::string(TAMREL_SOURCE_DIR) +
                          "/tests/lsan_suppressions.txt").c_str(), 1);
  if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(log.c_str(), "w", stdout) ||
      dup2(fileno(stdout), fileno(stderr)) < 0)
    _exit(126);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// The output of a shell command; empty when it failed.
std::string output_of(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pclose(pipe) != 0) text.clear();
  return text;
}

bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The exit status of the child; -1 when it did not end within the limit
// (it is then killed).
int exit_status(pid_t pid, int limit_ms) {
  int status = 0;
  bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProgramUnderX : public ::testing::Test {
 protected:
  pid_t server = -1;
  pid_t tamrel = -1;
  std::string display;
  std::string dir;
  std::string window;
  fs::path previous_dir;

  void SetUp() override {
    dir = make_scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const char* name : {"help.tmv", "errors.tmv"}) fs::copy_file(build_dir + name, dir + name);
    start_server();
    previous_dir = fs::current_path();
    fs::current_path(dir);
    ui = UiParams{};
    ui.vga_mode = 12;
    ui.screen_width_factor = 50;
    ui.screen_height_factor = 50;
    ui.font_scale = 2;
    ui.mouse_speed = 8;
    ui.max_dma_rate = 300;
    ui.min_dma_rate = 30;
    ui.rx_input_mode = -1;
    ui.rx_ad_device_no = -1;
    ui.rx_da_device_no = -1;
    ui.tx_da_device_no = -1;
    ui.operator_skill = 2;
  }

  void start_server() {
    for (int n = 100 + getpid() % 400, tries = 0; tries < 50 && server < 0; n++, tries++) {
      std::string number = std::to_string(n);
      if (fs::exists("/tmp/.X11-unix/X" + number) || fs::exists("/tmp/.X" + number + "-lock"))
        continue;
      display = ":" + number;
      server = spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, "",
                     display, dir + "xvfb.log");
      bool up = eventually([&] { return !running(server) || !x("xwininfo -root").empty(); }, 5000);
      // Another test may have taken the same number a moment earlier.
      if (up && running(server)) {
        usleep(200000);
        if (running(server)) return;
      }
      if (running(server)) kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
      server = -1;
    }
    FAIL() << "no X server could be started";
  }

  void TearDown() override {
    fs::current_path(previous_dir);
    if (tamrel > 0) exit_status(tamrel, 1);
    if (server > 0) {
      kill(server, SIGTERM);
      exit_status(server, 3000);
    }
  }

  std::string x(const std::string& command) {
    return output_of("DISPLAY=" + display + " " + command + " 2>/dev/null");
  }

  void launch(const std::string& dll_dir = "", const std::string& program = "tamrel") {
    write_par_userint();
    tamrel = spawn({build_dir + program}, dir, display, dir + "tamrel.log", dll_dir);
  }

  void start(const std::string& program = "tamrel") {
    launch("", program);
    window = x("timeout 20 xdotool search --sync --onlyvisible --name Tamrel");
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << "no window; the program wrote:\n" << log();
    x("xdotool windowfocus --sync " + window);
    // The menu is drawn once the program waits for its first key.
    usleep(500000);
  }

  std::string log() {
    std::ifstream file(dir + "tamrel.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Keys by their X names, each handled before the next one comes.
  void keys(const std::string& names) {
    for (size_t at = 0; at < names.size();) {
      size_t end = names.find(' ', at);
      if (end == std::string::npos) end = names.size();
      x("xdotool key " + names.substr(at, end - at));
      usleep(250000);
      at = end + 1;
    }
  }

  int window_size(const char* what) {
    std::string info = x("xwininfo -id " + window);
    size_t at = info.find(what);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + std::string(what).size()));
  }

  int end_of_run(int limit_ms = 10000) {
    int status = exit_status(tamrel, limit_ms);
    tamrel = -1;
    return status;
  }

  // The picture as ImageMagick sees it, kept beside the test's files.
  void screenshot(const std::string& name) {
    x("import -window root " + dir + name + ".png");
  }

  // The window's picture from a screenshot, 0xRRGGBB per pixel.
  std::vector<uint32_t> picture(int32_t width, int32_t height) {
    std::string raw = dir + "picture.rgb";
    x("import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) +
      "+0+0 -depth 8 rgb:" + raw);
    std::ifstream file(raw, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(file), {});
    std::vector<uint32_t> pixels;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
      pixels.push_back(uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]));
    return pixels;
  }

  // What the frame buffer of this process shows, in the same form.
  static std::vector<uint32_t> frame_buffer_picture() {
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < screen_height; y++)
      for (int32_t x = 0; x < screen_width; x++) {
        const uint8_t* rgb = screen_palette[screen_buffer[x + (screen_height - y) * screen_width]];
        pixels.push_back(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
      }
    return pixels;
  }
};

TEST_F(ProgramUnderX, WindowHasTheSizeTheSettingsAskForAndEscEndsTheRun) {
  start();
  EXPECT_EQ(window_size("Width:"), 960);
  EXPECT_EQ(window_size("Height:"), 540);
  screenshot("main_menu");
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
  ui.rx_ad_device_no = 0;
  ui.rx_input_mode = 0;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 1;
  ui.rx_ad_speed = 48000;
  ui.rx_da_device_no = 0;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  start();
  // SSB has no parameter file yet: the reason, then the parameter screens,
  // each left with Enter; then the mode's own menu, and X back.
  keys("d");
  screenshot("reason");
  keys("space");
  screenshot("parameters");
  keys("Return Return Return Return Return Return Return Return");
  screenshot("mode_menu");
  EXPECT_TRUE(fs::exists(dir + "par_ssb")) << "the screens write the mode's parameter file";
  keys("x");
  screenshot("back_in_the_menu");
  EXPECT_TRUE(running(tamrel));
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, NewcomerConfirmsTheEnd) {
  ui.operator_skill = 1;
  start();
  std::vector<uint32_t> menu = picture(960, 540);
  keys("Escape");
  screenshot("question");
  std::vector<uint32_t> question = picture(960, 540);
  EXPECT_NE(question, menu) << "ESC shows the question";
  keys("a");
  EXPECT_TRUE(running(tamrel));
  EXPECT_EQ(picture(960, 540), question) << "another key keeps the question";
  keys("n");
  EXPECT_TRUE(running(tamrel));
  EXPECT_EQ(picture(960, 540), menu) << "N takes it away";
  keys("Escape");
  EXPECT_EQ(picture(960, 540), question) << "ESC asks again";
  keys("y");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(ProgramUnderX, FatalErrorEndsWithItsCodeAfterTheErrorScreen) {
  start();
  // The settings file can no longer be created: saving is fatal error 1029.
  fs::remove(dir + "par_userint");
  fs::create_directory(dir + "par_userint");
  keys("w");
  // The screen the program must show: the number and its text from
  // errors.tmv, drawn here by the same routines.
  create_frame_buffer(960, 540);
  select_font(2);
  tmverr_code = 1029;
  show_internal_error(1);
  tmverr_code = 0;
  std::vector<uint32_t> expected = frame_buffer_picture();
  EXPECT_TRUE(eventually([&] { return picture(960, 540) == expected; }, 5000))
      << "the error screen differs from what it should show";
  screenshot("internal_error");
  EXPECT_TRUE(running(tamrel)) << "the error stays on the screen until a key";
  keys("space");
  EXPECT_EQ(end_of_run(), exit_status_of(1029)) << log();
}

// The program with the synthetic input in the sound-card input's slot: D
// starts the SSB mode on it, X ends the mode and then its menu, ESC the run.
TEST_F(ProgramUnderX, ReceiveModeOnTheSyntheticInputEndsWithX) {
  ui.rx_ad_device_no = 0;
  ui.rx_input_mode = IQ_DATA;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_speed = 48000;
  ui.rx_da_device_no = 0;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  // The mode's parameter file, so that no parameter screen comes first.
  GenparmRecord ssb{};
  for (int i = 0; i < GENPARM_TUNABLES; i++) ssb[i] = genparm_defaults[MODE_SSB][i];
  ssb[GENPARM_AD_SPEED] = ui.rx_ad_speed;
  ssb[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", ssb, nullptr, false));
  start("tamrel_synthetic");
  keys("d");
  usleep(1500000);
  screenshot("receive_mode");
  EXPECT_TRUE(running(tamrel));
  EXPECT_NE(log().find("synthetic input started"), std::string::npos) << log();
  keys("x");
  screenshot("mode_menu");
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
  const std::string text = log();
  const size_t at = text.find("stopped after ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GT(std::stoll(text.substr(at + 14)), 10) << text;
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
