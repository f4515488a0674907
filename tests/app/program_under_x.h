// The whole program, as its executable, in an X server of the test's own:
// started with the test's environment, typed to and clicked at with
// xdotool, its window read back from screenshots, its end awaited.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "played_sound.h"
#include "screen_reading.h"
#include "support.h"
#include "xvfb_display.h"

namespace fs = std::filesystem;

inline const std::string build_dir = std::string(TAMREL_BINARY_DIR) + "/";

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a program in `directory` with its output in `log`, no input, and
// the environment's entries added to the test's.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& directory, const std::string& log,
                   const Environment& environment = {}) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
  // The X and D-Bus client libraries keep allocations until exit.
  setenv("LSAN_OPTIONS", ("suppressions=" + std::string(TAMREL_SOURCE_DIR) + "/tests/lsan_suppressions.txt").c_str(), 1);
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
inline std::string output_of(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pclose(pipe) != 0) text.clear();
  return text;
}

inline bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The exit status of the child; -1 when it did not end within the limit
// (it is then killed).
inline int exit_status(pid_t pid, int limit_ms) {
  int status = 0;
  bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit_ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProgramOnDisplay : public ::testing::Test {
 protected:
  XvfbDisplay display;
  // The test's own directory, and the one the program runs in.
  std::string dir;
  std::string run_dir;
  std::string window;
  pid_t tamrel = -1;
  fs::path previous_dir;

  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
    run_dir = dir;
    ASSERT_TRUE(display.start("1920x1080x24")) << "no X server could be started";
    previous_dir = fs::current_path();
    fs::current_path(dir);
    // The palette through which the screenshots are read.
    create_frame_buffer(8, 8);
  }

  void TearDown() override {
    fs::current_path(previous_dir);
    if (tamrel > 0) exit_status(tamrel, 1);
  }

  // The texts the program shows, and the settings of a run in a window of
  // a quarter of the screen with no sound device chosen.
  void use_program_settings() {
    for (const char* name : {"help.tmv", "errors.tmv"}) fs::copy_file(build_dir + name, dir + name);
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

  // The first sound card as a 48 kHz input of `rf_channels` RF channels in
  // the given format; no sound output, as on a test machine.
  static void use_sound_card(int32_t input_mode, int32_t rf_channels = 1) {
    ui.rx_ad_device_no = 0;
    set_mode_input(input_mode, rf_channels, 48000);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 96000;
  }

  // The polarization file of a mode with two RF channels, in the test's
  // directory, so that the mode starts without its set-up screen: the
  // first antenna's polarization, fixed.
  static void write_fixed_polarization(int32_t mode) {
    rx_mode = mode;
    pg_par = PgParRecord{};
    pg_par.adapt = 1;
    pg_par.avg = 8;
    pg_par.c1 = 1;
    pg_par.check = PG_PAR_CHECK;
    save_window_pars(WINPAR_PG);
  }

  // A command on the test's display; empty when it failed.
  static std::string x(const std::string& command) { return output_of(command + " 2>/dev/null"); }

  // Starts the program, in the run directory unless told otherwise.
  void run_program(const std::vector<std::string>& args, const Environment& environment = {},
                   const std::string& directory = "") {
    tamrel = spawn(args, directory.empty() ? run_dir : directory, dir + "tamrel.log", environment);
  }

  // The program's window, with the keyboard. `ui` holds the settings the
  // program read, so that its screens are read with the font it draws in.
  void await_window() {
    select_font(ui.font_scale);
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

  // Digits typed into a number prompt, and ENTER.
  // The number a device list shows before the device's name; empty when
  // the list does not show it.
  std::string listed_number(const std::string& name) {
    std::string number;
    eventually(
        [&] {
          for (const std::string& line : text_lines(shot("list"))) {
            const size_t at = line.find("  " + name);
            if (at != std::string::npos && at > 0) number = line.substr(line.find_first_not_of(' '), at);
          }
          return !number.empty();
        },
        10000);
    return number;
  }

  // Main menu U, A, A: the ALSA capture device `device` as an I/Q input of
  // one RF channel at `rate`, radio `radio` behind it; ends on the RX
  // set-up screen.
  ::testing::AssertionResult choose_sound_card_radio(const std::string& device, int32_t rate, int32_t radio) {
    keys("u");
    if (auto shown = shows("CURRENT A/D and D/A SETUP FOR RX"); !shown) return shown;
    keys("a");
    if (auto shown = shows("SELECT HARDWARE FOR RX"); !shown) return shown;
    keys("a");
    if (auto shown = shows("Use Portaudio for rx input? (Y/N) =>"); !shown) return shown;
    keys("n");
    if (auto shown = shows("Select SOUNDCARD device for RX input from list"); !shown) return shown;
    const std::string input = listed_number(device);
    if (input.empty()) return ::testing::AssertionFailure() << device << " is not listed";
    enter(input);
    if (auto shown = shows("Do you need more channels from the same soundcard ? (Y/N)"); !shown) return shown;
    keys("n");
    if (auto shown = shows("Use extended format (WAVEFORMATEXTENSIBLE) ? (Y/N)"); !shown) return shown;
    keys("n");
    if (auto shown = shows("Sampling speed (Hz)>"); !shown) return shown;
    enter(std::to_string(rate));
    if (auto shown = shows("Select radio interface>"); !shown) return shown;
    keys("2");
    if (auto shown = shows("Number of points to time shift between I and Q? (-4 to +4)"); !shown) return shown;
    enter("0");
    if (auto shown = shows("Select receiver hardware to use with soundcard."); !shown) return shown;
    enter(std::to_string(radio));
    return shows("SOUNDCARD device   = " + device);
  }

  // Types the text (digits, '.' and '-') and Return.
  void enter(const std::string& text) {
    std::string names;
    for (char c : text)
      names += (c == '.' ? std::string("period") : c == '-' ? std::string("minus") : std::string(1, c)) + " ";
    keys(names + "Return");
  }

  // From the RX set-up screen of a chosen input: no sound output (a test
  // machine has none), back to the main menu and W; the saved settings.
  ::testing::AssertionResult save_without_sound_output(UiParams& saved) {
    keys("z x");
    if (auto shown = shows("(Do not forget to save with W on the main menu)"); !shown) return shown;
    keys("space");
    if (auto shown = shows("U=A/D and D/A set up for RX"); !shown) return shown;
    keys("w");
    if (auto shown = shows("User interface setup saved"); !shown) return shown;
    if (read_userint_file((dir + USERINT_FILE).c_str(), saved) != 0)
      return ::testing::AssertionFailure() << "the saved settings do not read";
    return ::testing::AssertionSuccess();
  }

  // SSB with its default parameters on the settings `saved`, started by key
  // D on the main menu, once the mode wrote its graphs' files.
  ::testing::AssertionResult start_ssb_on(const UiParams& saved) {
    ui = saved;
    use_mode_defaults(MODE_SSB);
    if (!write_genparm_file(dir + "par_ssb", genparm, nullptr, false))
      return ::testing::AssertionFailure() << "par_ssb cannot be written";
    keys("d");
    rx_mode = MODE_SSB;
    if (!eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
      return ::testing::AssertionFailure() << "the mode wrote no graph files; the program wrote:\n" << log();
    return ::testing::AssertionSuccess();
  }

  void click(int32_t x_px, int32_t y_px) {
    x("xdotool mousemove --window " + window + " " + std::to_string(x_px) + " " + std::to_string(y_px) +
      " click 1");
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

  // The window's picture, kept beside the test's files as <name>.ppm.
  ScreenPicture shot(const std::string& name) { return screenshot(window, dir + name + ".ppm"); }

  // The signal at `mhz` on the wide graph once it stands out there (or the
  // last look when the limit passed first).
  GraphSignal wide_graph_signal(double mhz, int limit_ms = 20000) {
    GraphSignal signal;
    eventually(
        [&] {
          signal = find_on_wide_graph(shot("wide_graph"), mhz);
          return signal.stands_out;
        },
        limit_ms);
    return signal;
  }

  // The carriers `offsets_hz` from the centre stand at their columns of the
  // wide graph; the signal of the first.
  GraphSignal expect_carriers_around(double centre_mhz, const std::vector<double>& offsets_hz) {
    GraphSignal first;
    for (size_t k = 0; k < offsets_hz.size(); k++) {
      SCOPED_TRACE(offsets_hz[k]);
      const GraphSignal carrier = wide_graph_signal(centre_mhz + offsets_hz[k] * 1e-6);
      EXPECT_TRUE(shown_at_its_column(carrier, 2)) << "the carrier on the wide graph";
      if (k == 0) first = carrier;
    }
    return first;
  }

  // A click at the signal's peak on the wide graph picks it: the baseband
  // graph shows it at its column, and below it the BFO frequency, which is
  // returned (NaN when the graph shows none).
  double pick_signal(const GraphSignal& signal, double mhz) {
    click(signal.peak, (wg_par.yborder + wg_par.ybottom) / 2);
    if (!eventually([] { return read_window_pars(WINPAR_BG) == 1; }, 10000)) return NAN;
    GraphSignal picked;
    std::string bfo;
    eventually(
        [&] {
          const ScreenPicture picture = shot("baseband");
          picked = find_on_baseband_graph(picture, mhz);
          for (const PlacedText& t : baseband_bottom_texts(picture))
            if (t.text.rfind("BFO:", 0) == 0) bfo = t.text.substr(4);
          return picked.stands_out;
        },
        20000);
    EXPECT_TRUE(shown_at_its_column(picked, 3)) << "the signal on the baseband graph";
    return bfo.empty() ? NAN : std::stod(bfo);
  }

  // What the sound card writes into `file` while `bytes` more come, from
  // now on: the byte range of the file.
  std::pair<size_t, size_t> played_from_now(const std::string& file, size_t bytes) {
    const size_t from = file_size(file);
    EXPECT_TRUE(eventually([&] { return file_size(file) > from + bytes; }, 30000))
        << "the sound card plays " << file_size(file) - from << " bytes";
    return {from, file_size(file)};
  }

  // Waits until a text line of the window holds `text`.
  ::testing::AssertionResult shows(const std::string& text, int limit_ms = 10000) {
    std::vector<std::string> lines;
    const bool shown = eventually(
        [&] {
          lines = text_lines(shot("shown"));
          for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
          return false;
        },
        limit_ms);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window does not show \"" << text << "\"; its lines read:\n"
                                         << joined_lines(lines);
  }
};
