// The parameter screens on SDL's offscreen window, driven by keys and mouse
// picks as a user gives them: every reason of the file check reaches the
// screen from a fixture file, the screens follow in their order, values are
// edited by a mouse pick, and the replay questions are answered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/mode_parameters.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "platform/window.h"
#include "support.h"
#include "wideband/rx_buffers.h"

namespace {

// The window and the frame buffer are both created with this size, so a line position means the
// same in each.
constexpr int W = 1024;
constexpr int H = 640;

// The screens block while they wait for input, so they run on the flow thread while the test
// thread plays the user. Each step waits for a text with expect_shows before it sends a key or a
// click, which keeps the two threads in step without fixed delays.
class ParameterScreens : public ::testing::Test {
 protected:
  std::filesystem::path previous_dir;
  std::thread flow;
  std::atomic<bool> done{false};

  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    // Must come before the window is created, because SDL chooses its video driver when video is
    // initialised.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::window_create(W, H, "parameters", nullptr));
    create_frame_buffer(W, H);
    select_font(1);
    reset_keyboard();
    kill_all_flag = 0;
    mouse_left_down = 0;
    mouse_y = 0;
    reset_mode_ui(0, 1, 48000);
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 48000;
    rx_mode = MODE_SSB;
    mode_exit_code = 0;
    replay_state = 0;
    // The replay tests stand just after the opening of a recording.
    replay_settings_due = 1;
    replay_is_wav = 0;
    alt_parfile_name.clear();
    // Both are present by default, so that a processor reason shows up only in the cases that
    // clear one of them.
    mmx_present = 1;
    simd_present = 1;
    set_genparm_defaults();
    // Set after the defaults, so that records copied from genparm pass the version check; the
    // "check" case shows what another value leads to.
    genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  }
  void TearDown() override {
    // The flow is joinable here only when a failed assertion ended the test early. It has to stop
    // before the window it draws in is destroyed.
    if (flow.joinable()) stop_flow();
    platform::window_destroy();
    std::filesystem::current_path(previous_dir);
    kill_all_flag = 0;
  }

  void start(std::function<void()> body) {
    done = false;
    flow = std::thread([this, body] {
      body();
      done = true;
    });
  }
  // The flag is lowered only after the join; lowered earlier, a screen that had not yet looked at
  // it would go on waiting.
  void stop_flow() {
    kill_all_flag = 1;
    flow.join();
    kill_all_flag = 0;
  }
  // The flow must end by itself once it has its keys.
  void expect_finished() {
    // A failed expectation does not return, so the thread is joined or stopped in either case and
    // the same test can call start again.
    bool ended = eventually([this] { return done.load(); }, 10000);
    EXPECT_TRUE(ended) << "the screens still wait";
    if (ended)
      flow.join();
    else
      stop_flow();
  }

  // The colour of the first ink pixel of a text line.
  static uint32_t ink_of(int32_t column, int32_t line) {
    // Background pixels are 0. The search goes row by row from the given column to the right edge,
    // skips the top pixel row of the line, and returns 0 when the line is blank.
    int32_t w, h;
    std::vector<uint32_t> picture = platform::window_picture(w, h);
    for (int32_t y = line * text_height + 1; y < (line + 1) * text_height; y++)
      for (int32_t x = column * text_width; x < w; x++)
        if (picture[y * w + x] != 0) return picture[y * w + x];
    return 0;
  }
  static void press(int32_t key) { store_key(key); }
  // Enter is not included, so a test can type a value and then confirm it with press(10).
  static void type(const std::string& keys) {
    for (char c : keys) store_key(c);
  }
  // A left click on a text line.
  static void click_line(int32_t line) {
    // The position, half a line down from the top edge, is set before the button, so a screen that
    // sees the button down also finds the right line.
    mouse_y = line * text_height + text_height / 2;
    mouse_left_down = 1;
    sleep_us(50000);  // held long enough for the screen's 10 ms polling to see it
    mouse_left_down = 0;
  }

  // A plain mode file has no header line, hence the null pointer; the files of a replay pass an
  // AltParfileHeader instead.
  static void write_par(const std::string& name, const GenparmRecord& record) {
    ASSERT_TRUE(write_genparm_file(name, record, nullptr, false));
  }

  // The replay's questions: the mode letter, the repeat and the two
  // corrections.
  static void answer_replay_questions(char mode, char repeat, const char* freq_ppb, const char* rate_ppb) {
    // Each question is awaited before its answer is stored, so a wrong order of the questions
    // fails here instead of feeding an answer to the wrong one.
    expect_shows(5, 14, "Select Rx mode");
    press(mode);
    expect_shows(5, 16, "Repeat recording endlessly (Y/N)?");
    press(repeat);
    expect_shows(5, 20, "Set center frequency correction in ppb:");
    type(freq_ppb);
    press(10);
    expect_shows(5, 22, "Set sampling rate correction in ppb:");
    type(rate_ppb);
    press(10);
  }

  // Enter through the screens of an SSB mode with its defaults.
  void walk_default_screens() {
    expect_shows(1, 3, "First FFT bandwidth (Hz) [");
    press(10);
    expect_shows(1, 3, "Enable AFC/SPUR/DECODE [0] ");
    press(10);
    expect_shows(1, 3, "First mixer bandwidth reduction in powers of 2 [");
    press(10);
  }
};

struct ReasonCase {
  const char* what;
  // Works on a copy of the good record, so one case cannot affect the next; null when the record
  // is written unchanged.
  std::function<void(GenparmRecord&)> change;  // of the record written
  // Runs after the record has been written, so it can remove or overwrite par_ssb. The processor
  // cases use it to clear a flag instead and leave the file alone.
  std::function<void()> file;                  // or a file of its own
  const char* reason;
  const char* detail = nullptr;                // the line below it
};

TEST_F(ParameterScreens, EveryReasonOfTheFileCheckIsShown) {
  // Copied before the first case, because each get_genparm run replaces genparm.
  GenparmRecord good = genparm;
  const ReasonCase cases[] = {
      {"missing", nullptr, [] { std::filesystem::remove("par_ssb"); }, "par_ssb file missing"},
      {"too long", nullptr, [] { std::ofstream("par_ssb") << std::string(4095, ' '); }, "Excessive file size"},
      {"wrong key", nullptr,
       [] { std::ofstream("par_ssb") << "First FFT bandwidth (Hz) [100]\nFirst FFT window [2]\n"; },
       "Error: First FFT window (power of sin)   Data error in file par_ssb",
       "line 2: \"First FFT window (power of sin)\" expected, found \"First FFT window [2]\""},
      {"cut short", nullptr, [] { std::ofstream("par_ssb") << "First FFT bandwidth (Hz) [100]\n"; },
       "Premature end of file Data error in file par_ssb",
       "line 2: the file ends before \"First FFT window (power of sin)\""},
      {"not a whole number", nullptr,
       [] { std::ofstream("par_ssb") << "First FFT bandwidth (Hz) [100]\n\nFirst FFT window (power of sin) [2e1]\n"; },
       "Error: First FFT window (power of sin)   Data error in file par_ssb",
       "line 3: the value \"2e1\" of \"First FFT window (power of sin)\" is not a whole number"},
      {"speed", [](GenparmRecord& g) { g[GENPARM_AD_SPEED] = 48100; }, nullptr,
       "Input sampling speed changed 48000  (old=48100)"},
      {"check", [](GenparmRecord& g) { g[GENPARM_CHECK_INDEX] = 414; }, nullptr, "GENPARM version changed"},
      {"morse", [](GenparmRecord& g) { g[GENPARM_ENABLE_MORSE_DECODING] = 1; }, nullptr,
       "Mode not compatible with morse decode"},
      {"limits", [](GenparmRecord& g) { g[GENPARM_FIRST_FFT_AMPLITUDE] = 0; }, nullptr,
       "Illegal value for First FFT amplitude: 0 (1 to 1000000)"},
      {"fft1 version", [](GenparmRecord& g) { g[GENPARM_FIRST_FFT_VERSION] = 5; }, nullptr,
       "FFT1 version incompatible with A/D mode"},
      {"simd", [](GenparmRecord& g) { g[GENPARM_FIRST_FFT_VERSION] = 3; }, [] { simd_present = 0; },
       "Parameters say use SIMD - not supported by computer!"},
      {"mmx",
       [](GenparmRecord& g) {
         // The second FFT is switched on together with the version under test, here and in the
         // cases below that are about the backward and second FFT.
         g[GENPARM_ENABLE_SECOND_FFT] = 1;
         g[GENPARM_FIRST_BACKWARD_FFT_VERSION] = 1;
       },
       [] { mmx_present = 0; }, "Parameters say use MMX - not supported by computer!"},
      {"backward version",
       [](GenparmRecord& g) {
         g[GENPARM_ENABLE_SECOND_FFT] = 1;
         g[GENPARM_FIRST_BACKWARD_FFT_VERSION] = 3;
       },
       nullptr, "Backwards FFT1 version incompatible with no of channels"},
      {"fft2 version",
       [](GenparmRecord& g) {
         g[GENPARM_ENABLE_SECOND_FFT] = 1;
         g[GENPARM_SECOND_FFT_VERSION] = 3;
       },
       nullptr, "FFT2 version incompatible with no of channels"},
      {"backward attenuation", [](GenparmRecord& g) { g[GENPARM_ENABLE_SECOND_FFT] = 1; }, nullptr,
       "Illegal value for First backward FFT att. N: 6 (2 to 99)"},
      {"fft2 attenuation",
       [](GenparmRecord& g) {
         g[GENPARM_ENABLE_SECOND_FFT] = 1;
         // The case above shows that the default 6 is refused once the second FFT is on. With 2
         // the check gets past this parameter and reaches the second forward one.
         g[GENPARM_FIRST_BACKWARD_FFT_ATT] = 2;
         g[GENPARM_SECOND_FFT_ATT] = 16;
       },
       nullptr, "Illegal value for Second forward FFT att. N: 16 (2 to 16)"},
      {"output speed", [](GenparmRecord& g) { g[GENPARM_OUTPUT_SPEED] = 96000; }, nullptr,
       "Output sampling speed out of range 96000  (8000 to 48000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A key left over from the case before would dismiss the first screen before its text is
    // checked.
    reset_keyboard();
    mmx_present = 1;
    simd_present = 1;
    GenparmRecord record = good;
    if (c.change) c.change(record);
    write_par("par_ssb", record);
    if (c.file) c.file();
    start([] { get_genparm(0); });
    expect_shows(5, 8, "You are prompted to the parameter selection screens");
    expect_shows(15, 10, "for the following reason:");
    expect_shows(5, 13, c.reason);
    if (c.detail) expect_shows(5, 14, c.detail);
    expect_shows(20, 16, "Press any key");
    press(' ');
    walk_default_screens();
    expect_finished();
    // The defaults were written and read back without a reason.
    mmx_present = 1;
    simd_present = 1;
    ParText file;
    // Read back from disk rather than from genparm, to show that the flow replaced the faulty file
    // with one that parses, has no fault and holds the SSB default bandwidth.
    ASSERT_EQ(load_par_text("par_ssb", file, 1081), 0);
    GenparmRecord back{};
    EXPECT_EQ(parse_genparm_text(file.data.get(), back), "");
    EXPECT_EQ(genparm_fault(back), "");
    EXPECT_EQ(back[GENPARM_FIRST_FFT_BANDWIDTH], genparm_defaults[MODE_SSB][0]);
  }
}

TEST_F(ParameterScreens, GoodFileShowsNoScreen) {
  write_par("par_ssb", genparm);
  // No key is stored, so a screen that waited for one would keep the flow from finishing.
  start([] { get_genparm(0); });
  expect_finished();
  EXPECT_EQ(genparm[GENPARM_OUTPUT_MODE], 1);
}

TEST_F(ParameterScreens, NewcomerSkipsTheAfcScreens) {
  // With this skill the first Enter leads straight to the mixer screen, so two Enters finish what
  // takes three in walk_default_screens.
  ui.operator_skill = 1;
  start([] { check_storage_times("SSB"); });
  expect_shows(5, 1, "SSB: Rx channels=1");
  expect_shows(1, 3, "First FFT bandwidth (Hz) [");
  // Keys a newcomer is expected to change are ordinary text, others dim.
  EXPECT_EQ(ink_of(1, 3), ink_of(1, 12));  // key 0 and CONTINUE
  EXPECT_NE(ink_of(1, 4), ink_of(1, 3));
  press(10);
  expect_shows(1, 3, "First mixer bandwidth reduction in powers of 2 [");
  press(10);
  expect_finished();
}

TEST_F(ParameterScreens, XEndsTheSequence) {
  // Leaving with x on the first screen must skip the later ones and leave every parameter as it
  // was, so the whole record is compared.
  GenparmRecord before = genparm;
  start([] { check_storage_times("SSB"); });
  expect_shows(1, 12, "CONTINUE");
  press('x');
  expect_finished();
  EXPECT_EQ(genparm, before);
}

TEST_F(ParameterScreens, AMousePickEditsAValue) {
  start([] { edit_parameters("Edit", 0, 8); });
  expect_shows(1, 7, "First FFT storage time (s) [1] ");
  expect_shows(1, 14, "Use left mouse button to select line");
  // The pick opens the edit box for that line. Once the value is entered the list is drawn again,
  // and the test waits for the new value before it clicks CONTINUE.
  click_line(7);
  expect_shows(5, 3, "Old value = 1");
  expect_shows(5, 4, "Enter new value for:");
  expect_shows(5, 5, " First FFT storage time (s) (0 to 2000)");
  expect_shows(7, 6, "=>");
  type("37");
  press(10);
  expect_shows(1, 7, "First FFT storage time (s) [37] ");
  click_line(12);  // CONTINUE
  expect_finished();
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_STORAGE_TIME], 37);
}

TEST_F(ParameterScreens, EnteredValuesAreHeldWithinTheLimits) {
  start([] { edit_parameters("Edit", 23, 32); });
  expect_shows(1, 8, "Output sampling speed (Hz) [48000] ");
  click_line(8);
  expect_shows(5, 5, " Output sampling speed (Hz) (8000 to 48000)");
  type("99999");  // above the maximum: shown and taken as 48000
  press(10);
  // The value was 48000 before the edit as well, so this line shows that 99999 was not taken as
  // typed.
  expect_shows(1, 8, "Output sampling speed (Hz) [48000] ");
  click_line(9);
  expect_shows(5, 5, " Default output mode (0 to 200)");
  type("3");
  press(10);
  expect_shows(1, 9, "Default output mode [3] ");
  press('x');
  expect_finished();
}

TEST_F(ParameterScreens, MorseWarningAndItsLimit) {
  rx_mode = MODE_WCW;
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;  // without it the sizing clears Morse
  genparm[GENPARM_ENABLE_MORSE_DECODING] = 1;
  start([] { edit_parameters("Morse", 17, 22); });
  expect_shows(1, 14, "WARNING: The Morse decode routines are incomplete.");
  expect_shows(1, 18, "with the coherent graph oscilloscope.");
  press(10);
  expect_finished();
  // Modes after C cannot decode Morse.
  rx_mode = MODE_SSB;
  // The test does not clear the Morse parameter between the two runs, so the 0 on the screen comes
  // from the limit of this mode.
  start([] { edit_parameters("Morse", 17, 22); });
  expect_shows(1, 6, "Enable Morse decoding [0] ");
  press(10);
  expect_finished();
}

TEST_F(ParameterScreens, ProblemsOfTheTrialAllocationAreExplained) {
  // The result of the trial allocation reaches the screens through this code: 2 means out of
  // memory and -2, further down, fft1 storage too short for spur removal. The first run also shows
  // that it is set back to 0.
  mode_exit_code = 2;
  start([] { check_storage_times("SSB"); });
  expect_shows(5, 5, "Out of memory !!!");
  expect_shows(10, 10, "Storage times are set to minimum.");
  expect_shows(5, 13, "Check memory allocations in waterfall window");
  expect_shows(10, 17, "Press ESC to quit, any other key to continue");
  press(' ');
  expect_shows(1, 12, "CONTINUE");
  press('x');
  expect_finished();
  EXPECT_EQ(mode_exit_code, 0);
  EXPECT_EQ(genparm[GENPARM_FIRST_FFT_STORAGE_TIME], 0);
  EXPECT_EQ(genparm[GENPARM_SECOND_FFT_STORAGE_TIME], 0);
  EXPECT_EQ(genparm[GENPARM_BASEBAND_STORAGE_TIME], 2);

  mode_exit_code = -2;
  // Starts above zero, so that the 0 at the end proves that spur removal was switched off.
  genparm[GENPARM_MAX_SPURS] = 5;
  start([] { check_storage_times("SSB"); });
  expect_shows(7, 7, "fft1 storage time too short for spur removal");
  expect_shows(7, 8, "Spur removal disabled");
  press(' ');
  expect_shows(1, 12, "CONTINUE");
  press('x');
  expect_finished();
  EXPECT_EQ(genparm[GENPARM_MAX_SPURS], 0);
}

TEST_F(ParameterScreens, ReplayWithoutAHeaderAsksTheMode) {
  GenparmRecord good = genparm;
  write_par("par_ssb", good);
  replay_state = 2;
  // Differs from the mode chosen below, so the final check shows that the answer D set it. The
  // file par_ssb is written beforehand because it belongs to that mode.
  rx_mode = MODE_WCW;
  start([] { get_genparm(0); });
  expect_shows(5, 2, "A=Weak signal CW");
  expect_shows(5, 12, "K=RADAR");
  expect_shows(5, 14, "Select Rx mode");
  // The letters offered end at K, so q must be passed over and the question must stay open for the
  // d that follows.
  press('q');  // not a mode
  answer_replay_questions('d', 'y', "12", "-500");
  expect_finished();
  EXPECT_EQ(rx_mode, MODE_SSB);
  EXPECT_EQ(replay_loop, 1);
  EXPECT_EQ(replay_freq_ppb, 12);
  EXPECT_EQ(replay_rate_ppb, -500);
  // 48000 x 500 / 10^9 is 0.024 Hz, far below half a hertz.
  EXPECT_EQ(ui.rx_ad_speed, 48000);  // 500 ppb of 48 kHz rounds to nothing
}

TEST_F(ParameterScreens, AlternativeFileWithAValidHeaderSetsTheMode) {
  alt_parfile_name = "my_replay_parms";
  replay_state = 2;
  rx_mode = MODE_WCW;
  // The last field is the sampling rate correction. -900000 is the lowest value the questions
  // allow, so the header also tests that the limit itself is accepted.
  AltParfileHeader header{MODE_SSB, 0, 0, 0, 0, -900000};
  ASSERT_TRUE(write_genparm_file(alt_parfile_name, genparm, &header, false));
  start([] { get_genparm(0); });
  expect_finished();
  EXPECT_EQ(rx_mode, MODE_SSB);
  EXPECT_EQ(replay_rate_ppb, -900000);
  // 48000 x 900000 / 10^9 is 43.2, rounded to 43; a negative correction raises the speed.
  EXPECT_EQ(ui.rx_ad_speed, 48000 + 43);  // the rate correction applied, rounded
}

// A replay's parameter file that is there but cannot be used says why
// before the replay's questions; the file is then written anew.
TEST_F(ParameterScreens, UnusableAlternativeFileIsSaidSo) {
  // A complete and correct parameter text, so that the header line put before it is the only thing
  // wrong in the cases that use it.
  std::ostringstream keys;
  for (int i = 0; i < GENPARM_COUNT; i++) keys << genparm_keys[i] << " [" << genparm[i] << "]\n";
  struct {
    const char* what;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"empty", "", "line 1: the file is empty"},
      {"corrections beyond the questions' limits", "B1 [2000000000 2000000000]\n" + keys.str(),
       "line 1: the centre frequency correction 2000000000 ppb is outside -900000 to 900000"},
      {"a whole billion", "B1 [0 1000000000]\n" + keys.str(),
       "line 1: the sampling rate correction 1000000000 ppb is outside -900000 to 900000"},
      {"no mode letter", "Z1\n" + keys.str(), "line 1: it does not begin with a mode letter A to K"},
  };
  // The questions are answered with D, so the parameters come from the file of the SSB mode once
  // par_demo has been refused.
  write_par("par_ssb", genparm);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_keyboard();
    alt_parfile_name = "par_demo";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the flow starts. Binary mode keeps them exactly as listed.
    std::ofstream("par_demo", std::ios::binary) << c.bytes;
    replay_state = 2;
    // The case before has already answered the questions, so the settings are marked as due again
    // for this one.
    replay_settings_due = 1;
    ui.rx_ad_speed = 48000;
    start([] { get_genparm(0); });
    expect_shows(5, 8, "The parameter file par_demo is not used:");
    expect_shows(5, 10, c.why);
    press(' ');
    answer_replay_questions('d', 'y', "0", "0");
    expect_finished();
    EXPECT_EQ(rx_mode, MODE_SSB);
    EXPECT_EQ(ui.rx_ad_speed, 48000);
    ParText file;
    ASSERT_EQ(load_par_text("par_demo", file, 1081), 0);
    // The new header holds the answers: D for the mode, 1 for repeat and two zero corrections,
    // nine bytes with the newline.
    EXPECT_EQ(std::string(file.data.get(), 9), "D1 [0 0]\n");
  }
}

TEST_F(ParameterScreens, MissingAlternativeFileIsWrittenAfresh) {
  // Only the name is set and no such file is created. Unlike an unusable file, a missing one
  // brings no message to dismiss, so the questions are answered without a key press before them.
  alt_parfile_name = "new_replay_parms";
  write_par("par_ssb", genparm);
  replay_state = 2;
  start([] { get_genparm(0); });
  answer_replay_questions('d', 'n', "0", "0");
  expect_finished();
  ParText file;
  ASSERT_EQ(load_par_text("new_replay_parms", file, 1081), 0);
  // The answer n for the repeat appears as the 0 after the mode letter, where y gives 1.
  EXPECT_EQ(std::string(file.data.get(), 9), "D0 [0 0]\n");
}

}  // namespace
