// The main menu on its own thread, driven through the keyboard ring, with
// mode runners and device commands of the tests' own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "app/main_menu.h"
#include "frame/par_files.h"
#include "frame/screen_support.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/raw_header.h"
#include "io/replay.h"
#include "io/wav_files.h"
#include "platform/window.h"
#include "support.h"
#include "wideband/calibration_menu.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

std::mutex log_mutex;
std::vector<char> modes_run;  // the letters whose runner ran, in order
// What the last runner found of the settings and the receive chain; the
// runners look on the menu's own thread.
struct Seen {
  int32_t network_flag;
  int32_t not_saved;
  bool chain_left;
  int32_t ad_speed;
} seen;
std::vector<int32_t> exit_codes;  // what the fake runners leave, one per run
std::atomic<int> setups_rx, setups_tx;

void fake_runner() {
  std::lock_guard lock(log_mutex);
  modes_run.push_back(static_cast<char>('A' + rx_mode));
  seen.network_flag = ui.network_flag;
  seen.not_saved = ui_not_saved;
  seen.ad_speed = ui.rx_ad_speed;
  if (exit_codes.empty()) {
    mode_exit_code = 1;  // straight back to the main menu
  } else {
    mode_exit_code = exit_codes.front();
    exit_codes.erase(exit_codes.begin());
  }
}

// A runner that sizes and allocates the receive chain as a receive mode
// does; the sizing refuses to run while an earlier chain is still held.
void allocating_runner() {
  seen.chain_left = fft1_block != nullptr;
  compute_rx_buffer_sizes();
  if (fft1_block == nullptr) allocate_rx_buffers(1);
  fake_runner();
}

std::vector<char> recorded_modes() {
  std::lock_guard lock(log_mutex);
  return modes_run;
}

Seen last_seen() {
  std::lock_guard lock(log_mutex);
  return seen;
}

// par_network with the defaults (RAW16 received) and the send line given.
std::string network_settings(const std::string& send_fft1) {
  return "send group [0]\nreceive group [0]\nport [50000]\nsend_raw [0]\nsend_fft1 [" +
         (send_fft1.empty() ? "0" : send_fft1) +
         "]\nsend_fft2 [0]\nsend_timf2 [0]\nsend_baseb16 [0]\nsend_baseb24 [0]\n"
         "receive_raw [65536]\nreceive_fft1 [0]\nreceive_baseb16 [0]\nreceive_baseb24 [0]\n"
         "receive_timf2 [0]\ncheck [2231122]\n";
}

class MainMenu : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  ModeRunner saved_runners[MODE_COUNT];
  SysRoutine saved_rx, saved_tx;
  std::thread menu;

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(
        make_scratch_dir(running_test_name()));
    clear_global_state();
    reset_keyboard();
    create_frame_buffer(640, 480);
    select_font(1);
    create_event(EVENT_KEYBOARD);
    create_event(EVENT_SYS);
    for (int m = 0; m < MODE_COUNT; m++) {
      saved_runners[m] = mode_runners[m];
      mode_runners[m] = fake_runner;
    }
    saved_rx = sys_routines[SYSCMD_SETUP_RX_IO - SYSCMD_FIRST];
    saved_tx = sys_routines[SYSCMD_SETUP_TX - SYSCMD_FIRST];
    sys_routines[SYSCMD_SETUP_RX_IO - SYSCMD_FIRST] = [] { setups_rx++; };
    sys_routines[SYSCMD_SETUP_TX - SYSCMD_FIRST] = [] { setups_tx++; };
    setups_rx = 0;
    setups_tx = 0;
    modes_run.clear();
    exit_codes.clear();
    seen = Seen{};
    reset_mode_ui(0, 1, 48000);
    ui.screen_width_factor = 50;
    ui.screen_height_factor = 50;
    ui.font_scale = 1;
    ui.rx_da_device_no = 0;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 96000;
    ui.tx_da_device_no = -1;
    ui.check = UI_CHECK_VALUE;
    // A network input with its receive format: the mode start then reads
    // no parameter file of its own.
    ui.rx_ad_device_no = RXDEV_NETWORK;
    ui.network_flag = 0x10000;
    write_file("par_network", network_settings(""));
    ui_not_saved = 0;
  }

  void TearDown() override {
    stop_menu();
    for (int m = 0; m < MODE_COUNT; m++) mode_runners[m] = saved_runners[m];
    sys_routines[SYSCMD_SETUP_RX_IO - SYSCMD_FIRST] = saved_rx;
    sys_routines[SYSCMD_SETUP_TX - SYSCMD_FIRST] = saved_tx;
    free_rx_buffers();
    close_event(EVENT_KEYBOARD);
    close_event(EVENT_SYS);
    clear_global_state();
    std::filesystem::current_path(previous_dir);
  }

  void start_menu() { menu = std::thread(run_main_menu); }

  void stop_menu() {
    if (!menu.joinable()) return;
    kill_all_flag = 1;
    wake_event_waiters();
    menu.join();
    // The menu's last act asks the main thread to leave its loop.
    platform::WindowMessage left;
    while (platform::window_poll_message(left)) EXPECT_EQ(left.code, 99);
  }

  void type(const std::vector<int32_t>& keys) {
    for (int32_t key : keys) store_key(key);
  }

  // Types the keys and then "B", a mode every operator may start, and
  // waits until the menu has run it: every key before it has been handled.
  std::vector<char> modes_after(const std::vector<int32_t>& keys) {
    size_t before = recorded_modes().size();
    type(keys);
    type({'B'});
    bool back = eventually([before] {
      std::vector<char> m = recorded_modes();
      return m.size() > before && m.back() == 'B';
    });
    EXPECT_TRUE(back) << "the menu did not come back to its keys";
    if (!back) return {};
    std::vector<char> m = recorded_modes();
    return std::vector<char>(m.begin() + static_cast<long>(before), m.end() - 1);
  }
};

std::vector<int32_t> letters(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(MainMenu, ModeLettersPerOperatorLevel) {
  struct Level {
    int32_t skill;
    std::string allowed;
  };
  for (const Level& level : {Level{1, "BDEF"}, Level{2, "ABCDEFGHIK"}, Level{3, "ABCDEFGHIJK"}}) {
    SCOPED_TRACE(level.skill);
    ui.operator_skill = level.skill;
    start_menu();
    // G also makes a screen dump first; Enter skips its file name.
    std::vector<int32_t> keys = letters("ABCDEFG");
    keys.push_back(13);
    for (int32_t k : letters("HIJK")) keys.push_back(k);
    std::vector<char> run = modes_after(keys);
    EXPECT_EQ(std::string(run.begin(), run.end()), level.allowed);
    stop_menu();
    clear_global_state();
    modes_run.clear();
  }
}

TEST_F(MainMenu, NewcomerKeysThatAreIgnored) {
  ui.operator_skill = 1;
  int32_t network = ui.network_flag;
  start_menu();
  EXPECT_TRUE(modes_after({'M', 'N', 'T', 'V', 'Z', '5', KEY_F1 + 7, KEY_F9}).empty());
  EXPECT_EQ(last_seen().network_flag, network);
  EXPECT_EQ(setups_tx, 0);
  EXPECT_EQ(last_seen().not_saved, 0);
  // U is every operator's.
  modes_after({'U'});
  EXPECT_EQ(setups_rx, 1);
  EXPECT_EQ(last_seen().not_saved, 1);
}

TEST_F(MainMenu, SetUpKeysOfOtherLevels) {
  ui.operator_skill = 2;
  start_menu();
  modes_after({'V'});
  EXPECT_EQ(setups_tx, 0) << "the TX set-up is for experts";
  stop_menu();

  clear_global_state();
  ui.operator_skill = 3;
  start_menu();
  modes_after({'V'});
  EXPECT_EQ(setups_tx, 1);
  EXPECT_EQ(last_seen().not_saved, 1);
}

TEST_F(MainMenu, ExpertAutostartRunsTheModeWithoutAKey) {
  ui.operator_skill = 3;
  ui.autostart = 'C';
  start_menu();
  EXPECT_EQ(modes_after({}), std::vector<char>{'C'});
  // Only the first pass starts it.
  EXPECT_TRUE(modes_after({}).empty());
}

TEST_F(MainMenu, KeyOnTheSaveScreenIsTheNextCommand) {
  start_menu();
  EXPECT_EQ(modes_after({'W', 'A'}), std::vector<char>{'A'});
  EXPECT_EQ(last_seen().not_saved, 0);
  stop_menu();
  UiParams read{};
  EXPECT_EQ(read_userint_file("par_userint", read), 0);
}

TEST_F(MainMenu, ModeLetterWithoutAnRxInputRunsTheRxSetUp) {
  ui.rx_ad_device_no = -1;
  start_menu();
  type({'A'});
  EXPECT_TRUE(eventually([] { return setups_rx == 1; }));
  EXPECT_TRUE(recorded_modes().empty());
}

TEST_F(MainMenu, ModeEndsByExitCode) {
  start_menu();
  // -6 starts the same mode again at once; -12 goes straight back.
  exit_codes = {-6, -6, 1};
  EXPECT_EQ(modes_after({'D'}), (std::vector<char>{'D', 'D', 'D'}));
  exit_codes = {-12};
  EXPECT_EQ(modes_after({'E'}), std::vector<char>{'E'});
  // 0 leads to the mode's own menu: B runs the mode again, X leaves.
  exit_codes = {0, 1};
  EXPECT_EQ(modes_after({'F', 'B'}), (std::vector<char>{'F', 'F'}));
  exit_codes = {0};
  EXPECT_EQ(modes_after({'F', 'Q', 'X'}), std::vector<char>{'F'});
}

// The parameter file of a mode, with its defaults for the input of the
// fixture, so that the mode start reads it without a question.
void write_mode_parameters(int32_t mode) {
  GenparmRecord record{};
  for (int i = 0; i < GENPARM_TUNABLES; i++) record[i] = genparm_defaults[mode][i];
  record[GENPARM_AD_SPEED] = ui.rx_ad_speed;
  record[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  ASSERT_TRUE(write_genparm_file(mode_par_file_names[mode], record, nullptr, false));
}

TEST_F(MainMenu, ModeEndingWithMinus12ReleasesTheReceiveChain) {
  TmverrRecorder recorder;
  ui.rx_ad_device_no = 0;
  ui.network_flag = 0;  // the runners size the chain themselves
  mode_runners[MODE_SSB] = allocating_runner;
  mode_runners[MODE_CW] = allocating_runner;
  exit_codes = {-12, 1};
  write_mode_parameters(MODE_SSB);
  write_mode_parameters(MODE_CW);
  start_menu();
  type({'D'});
  ASSERT_TRUE(eventually([] { return recorded_modes().size() == 1; }));
  type({'B'});
  ASSERT_TRUE(eventually([] { return recorded_modes().size() == 2; }));
  EXPECT_FALSE(last_seen().chain_left) << "the next mode start must find no chain left";
  EXPECT_TRUE(recorded_errors().empty());
}

// A recording of 48 kHz in a list of its own, with no parameter file named:
// the replay questions come once, though the mode start reads the mode's
// parameters twice, and the rate correction is applied once.
TEST_F(MainMenu, EachReplayQuestionIsAskedOnce) {
  ui.rx_ad_device_no = 0;
  ui.network_flag = 0;
  write_mode_parameters(MODE_SSB);
  std::vector<uint8_t> wav(WAV_HEADER_BYTES + 4096);
  make_wav_header(wav.data(), 2, 48000, 2, RAWFILE_LIVE, nullptr, static_cast<uint32_t>(wav.size()));
  RawFileHeader raw{};
  raw.marker = RAWFILE_LIVE;
  raw.direction = 1;
  raw.rf_channels = 1;
  raw.ad_channels = 1;
  raw.ad_rate = 48000;
  FILE* f = fopen("rec.raw", "wb");
  ASSERT_TRUE(write_raw_header(f, raw));
  fclose(f);
  f = fopen("rec.wav", "wb");
  fwrite(wav.data(), 1, wav.size(), f);
  fclose(f);
  std::ofstream("adwav") << "rec.wav\n";
  std::ofstream("adfile") << "rec.raw\n";
  struct Question {
    int32_t line;
    const char* text;
    const char* answer;
  };
  const struct {
    int32_t key;
    std::vector<Question> questions;
  } cases[] = {
      {'2',
       {{14, "Select Rx mode", "D"},
        {16, "Repeat recording endlessly (Y/N)?", "N"},
        {17, "Stereo recording. Interpret as I/Q data (Y/N) ?", "Y"},
        {18, "Invert frequency scale (Y/N) ?", "N"},
        {20, "Set center frequency correction in ppb:", "0\n"},
        {22, "Set sampling rate correction in ppb:", "-100000\n"}}},
      {'1',
       {{14, "Select Rx mode", "D"},
        {16, "Repeat recording endlessly (Y/N)?", "N"},
        {20, "Set center frequency correction in ppb:", "0\n"},
        {22, "Set sampling rate correction in ppb:", "-100000\n"}}},
  };
  start_menu();
  for (const auto& c : cases) {
    const size_t before = recorded_modes().size();
    type({c.key});
    for (const Question& q : c.questions) {
      ASSERT_TRUE(eventually([&q] { return shows_at(5, q.line, q.text); })) << q.text;
      type(letters(q.answer));
    }
    ASSERT_TRUE(eventually([before] { return recorded_modes().size() == before + 1; }))
        << "asked again after the answers to key " << static_cast<char>(c.key);
    EXPECT_EQ(recorded_modes().back(), 'D');
    // 100000 ppb below the recorded rate: 4.8 Hz, rounded.
    EXPECT_EQ(last_seen().ad_speed, 48005);
  }
}

// The menu in a window of SDL's offscreen driver, whose picture the test
// reads while the menu's thread draws.
class MainMenuOnScreen : public MainMenu {
 protected:
  void SetUp() override {
    MainMenu::SetUp();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::window_create(640, 480, "menu", nullptr));
    create_frame_buffer(640, 480);
    std::filesystem::copy_file(std::string(TAMREL_BINARY_DIR) + "/help.tmv", "help.tmv");
  }
  void TearDown() override {
    MainMenu::TearDown();
    platform::window_destroy();
  }
};

// N runs the network set-up screen, which writes par_network; T switches
// on the streams that it enables, and off again.
TEST_F(MainMenuOnScreen, NetworkKeys) {
  ui.operator_skill = 2;
  start_menu();
  expect_shows(30, 2, "T=Toggle network output");
  type({'N'});
  expect_shows(3, 3, "CURRENT NETWORK SETTINGS ARE:");
  type(letters("7\n0\n"));  // FFT1 send on, then leave
  expect_shows(30, 2, "T=Toggle network output");
  EXPECT_EQ(modes_after({}), std::vector<char>{});
  EXPECT_EQ(last_seen().network_flag, 0x10000) << "N leaves network transmit off";
  EXPECT_EQ(last_seen().not_saved, 1);
  EXPECT_EQ(read_par_network(), 1);
  EXPECT_EQ(network_parms.send_fft1, 8);
  modes_after({'T'});
  EXPECT_EQ(last_seen().network_flag, 0x10008);
  expect_shows(1, 0, "NETSEND");
  modes_after({'T'});
  EXPECT_EQ(last_seen().network_flag, 0x10000);
}

// C of the mode's menu opens the calibration menu of a real input; X skips
// it, everything it allocated is released and the main menu follows.
TEST_F(MainMenuOnScreen, CalibrationKeyOpensTheCalibrationMenu) {
  ui.rx_ad_device_no = 0;
  ui.network_flag = 0;
  write_mode_parameters(MODE_CW);
  start_menu();
  exit_codes = {0};
  type({'B'});
  expect_shows(12, 6, "X = Back to the main menu");
  type({'C'});
  expect_shows(10, 0, "Calibration routines for Normal CW. Press F1 or '!' for info.");
  expect_shows(5, 9, "A=> Calibrate frequency response");
  type({'X'});
  expect_shows(30, 2, "1=Process first file named in 'adfile'");
  EXPECT_EQ(cal_block, nullptr);
  EXPECT_EQ(fft1_block, nullptr);
  EXPECT_EQ(recorded_modes(), std::vector<char>{'B'});
}

TEST_F(MainMenuOnScreen, HelpKeyShowsTheMainMenuPage) {
  start_menu();
  type({KEY_F1});
  expect_shows(0, 0, "[2] MAIN MENU");
  // Its page leads on to the keyboard commands of a running mode.
  type({KEY_F1});
  expect_shows(0, 0, "[1] KEYBOARD COMMANDS");
  type({' '});
  EXPECT_EQ(modes_after({}), std::vector<char>{});
}

}  // namespace
