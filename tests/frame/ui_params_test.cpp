// par_userint: reading, the checks, the writer and the first-start dialogue
// driven from a scripted console input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "drivers/orvel.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "support.h"

namespace {

// Builds one known good set of settings and breaks it in controlled ways, to pin down what the
// reader, the range checks, the writer and the dialogue do with it. A test either passes a
// UiParams of its own to read_userint_file and ui_params_valid, or lets read_par_userint fill the
// global ui from the file or, failing that, from the answers on stdin. File names are relative, so
// the fixture must have moved to its scratch directory before a file is written. A script must be
// installed before the dialogue is started.
UiParams valid_params() {
  UiParams p{};
  p.screen_width_factor = 80;
  p.screen_height_factor = 70;
  p.font_scale = 2;
  p.process_priority = 1;
  p.operator_skill = 2;
  p.rx_soundcard_radio = 3;
  p.rx_ad_speed = 96000;
  p.check = UI_CHECK_VALUE;
  return p;
}

// Puts the keys in the order of ui_keys, one per line, because the reader expects them in that
// order. The closing note that write_par_userint adds after the check line is left out, and the
// reader accepts the text without it.
std::string userint_text(const UiParams& p) {
  std::string text;
  char line[100];
  for (int32_t k = 0; k < UI_FIELD_COUNT; k++) {
    snprintf(line, sizeof line, "%s [%d]\n", ui_keys[k], ui_field(p, k));
    text += line;
  }
  return text;
}

// Gives each test an empty ui, one processor and a scratch directory as current directory. The
// globals outlive a test, so a value left over from the one before could otherwise hide a missing
// assignment.
class UiParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    ui = UiParams{};
    ui_not_saved = 0;
    no_of_processors = 1;
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    // The rest of a script may still be unread. Pointing stdin at /dev/null makes a later read
    // meet the end of input instead of old answers.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    no_of_processors = 1;
  }
  // The console input of the dialogue.
  void script(const std::string& answers) {
    write_file("answers", answers);
    // freopen keeps the same stdin object, so code that reads stdin gets the answers without
    // knowing of the test. The file has to exist by then, hence the write first.
    ASSERT_NE(freopen("answers", "r", stdin), nullptr);
  }
  std::filesystem::path home;
};

TEST_F(UiParamsTest, WrittenFileIsReadBack) {
  ui = valid_params();
  // A negative number and one beyond 16 bits (0x80010 is 524304) have to survive the way through
  // decimal text.
  ui.tx_da_device_no = -1;
  ui.network_flag = 0x80010;
  write_par_userint();
  std::string text = read_file(USERINT_FILE);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(text.rfind("vga mode [0]\nScreen width (%) [80]\n", 0), 0u);
  EXPECT_NE(text.find("\ncheck [2230408]\n\nChange only"), std::string::npos);
  UiParams expected = ui;
  // ui is emptied and the flag set to the opposite of the expected result, so that both later
  // checks depend on what the read did.
  ui = UiParams{};
  ui_not_saved = 1;
  read_par_userint();
  EXPECT_EQ(memcmp(&ui, &expected, sizeof ui), 0);
  EXPECT_EQ(ui_not_saved, 0);
}

// Sends each case down two paths that must agree: ui_params_valid on the struct, and the reader on
// the same values as text, which answers 100 when the checks refuse them. Sizes are percentages
// from 25 to 100 when positive and pixel counts when negative, at least 500 wide and 400 high. For
// the oversized pair, 70000 times 70000 is 4900000000, more than 32 bits hold, so a wrapped
// product must not let it through.
TEST_F(UiParamsTest, ValuesOutsideTheirRangesAreRejected) {
  struct {
    const char* what;
    void (*change)(UiParams&);
    bool valid;
  } cases[] = {
      {"as made", [](UiParams&) {}, true},
      {"100 and 24 percent", [](UiParams& p) { p.screen_width_factor = 100; p.screen_height_factor = 24; }, false},
      {"25 and 100 percent", [](UiParams& p) { p.screen_width_factor = 25; p.screen_height_factor = 100; }, true},
      {"-500 and -400 pixels", [](UiParams& p) { p.screen_width_factor = -500; p.screen_height_factor = -400; }, true},
      {"-499 pixels wide", [](UiParams& p) { p.screen_width_factor = -499; p.screen_height_factor = -400; }, false},
      {"-10001 pixels high", [](UiParams& p) { p.screen_width_factor = -600; p.screen_height_factor = -10001; }, false},
      {"50 and -50", [](UiParams& p) { p.screen_width_factor = 50; p.screen_height_factor = -50; }, false},
      {"zero width", [](UiParams& p) { p.screen_width_factor = 0; }, false},
      {"product beyond 32 bits", [](UiParams& p) { p.screen_width_factor = -70000; p.screen_height_factor = -70000; }, false},
      {"check 2230407", [](UiParams& p) { p.check = 2230407; }, false},
      {"font scale 6", [](UiParams& p) { p.font_scale = 6; }, false},
      {"font scale 0", [](UiParams& p) { p.font_scale = 0; }, true},
      {"priority 4", [](UiParams& p) { p.process_priority = 4; }, false},
      {"operator 0", [](UiParams& p) { p.operator_skill = 0; }, false},
      {"operator 4", [](UiParams& p) { p.operator_skill = 4; }, false},
      {"radio 8", [](UiParams& p) { p.rx_soundcard_radio = 8; }, false},
      {"radio -1", [](UiParams& p) { p.rx_soundcard_radio = -1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UiParams p = valid_params();
    // The change is made to a fresh valid set, so a refusal can only come from the fields the case
    // touches.
    c.change(p);
    EXPECT_EQ(ui_params_valid(p), c.valid);
    write_file("par_try", userint_text(p));
    UiParams read{};
    EXPECT_EQ(read_userint_file("par_try", read), c.valid ? 0 : 100);
  }
}

TEST_F(UiParamsTest, ReaderFollowsTheSettingsFileRules) {
  std::string good = userint_text(valid_params());
  UiParams read{};
  // Letters for a number keep the field as it was; the checks then decide.
  std::string letters = good;
  // The 19 is the length of the text searched for: 12 characters of key and blank, and 7 of
  // bracketed number.
  letters.replace(letters.find("Rx ad speed [96000]"), 19, "Rx ad speed [fast]");
  // 1234 occurs nowhere in the file, so finding it after the read shows that the field was left
  // alone.
  read.rx_ad_speed = 1234;
  // The file is not written until the next line; -1 is the answer for one that cannot be opened.
  EXPECT_EQ(read_userint_file("par_letters", read), -1);
  write_file("par_letters", letters);
  EXPECT_EQ(read_userint_file("par_letters", read), 0);
  EXPECT_EQ(read.rx_ad_speed, 1234);
  // The operator key spelled with a double l matches as a prefix.
  std::string skill = good;
  skill.replace(skill.find("Operator skil "), 14, "Operator skill ");
  write_file("par_skill", skill);
  EXPECT_EQ(read_userint_file("par_skill", read), 0);
  EXPECT_EQ(read.operator_skill, 2);
  // A file cut in the middle of the list fails on the key it lacks.
  write_file("par_cut", good.substr(0, good.find("Tx enable")));
  // The result is the number of the line where the missing key was due: 35 lines are present, so
  // it is 36.
  EXPECT_EQ(read_userint_file("par_cut", read), 36);
  // Blanks after a good list fill the file to exactly 4095 bytes, the first length that is
  // refused, with -2.
  write_file("par_long", good + std::string(4095 - good.size(), ' '));
  EXPECT_EQ(read_userint_file("par_long", read), -2);
}

TEST_F(UiParamsTest, FaultsSayWhichLineAndWhy) {
  const std::string good = userint_text(valid_params());
  // The text to replace has to occur in the good file, because replace throws when find returns
  // npos. Just the first occurrence is changed.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {replaced("font scale [2]", "font scale [9]"), "line 4: \"font scale\" value 9 outside 0 to 5"},
      {replaced("Screen height (%) [70]", "Screen height (%) [-70]"),
       "line 2: \"Screen width (%)\" and \"Screen height (%)\" must both be percentages or both pixel counts"},
      {replaced("Operator skil [2]", "Operator skil [0]"), "line 40: \"Operator skil\" value 0 outside 1 to 3"},
      {replaced("check [2230408]", "check [2230407]"),
       "line 54: \"check\" value 2230407 is not the check value 2230408"},
      {replaced("Rx ad speed [96000]", "Rx ad speed [96e3]"),
       "line 12: the value \"96e3\" of \"Rx ad speed\" is not a whole number"},
      {replaced("Rx ad speed [96000]", "Rx ad sped [96000]"),
       "line 12: \"Rx ad speed\" expected, found \"Rx ad sped [96000]\""},
      {good.substr(0, good.find("Tx enable")), "line 36: the file ends before \"Tx enable\""},
      {good + std::string(4095 - good.size(), ' '), "the file is 4095 bytes or longer"},
  };
  for (const auto& c : cases) {
    write_file("par_try", c.bytes);
    UiParams read{};
    std::string why;
    // Just a nonzero result is asked for, since the code depends on the kind of fault: the tests
    // above get 36 for the cut file and -2 for the long one.
    EXPECT_NE(read_userint_file("par_try", read, &why), 0);
    EXPECT_EQ(why, c.why);
  }
}

TEST_F(UiParamsTest, WriterThatCannotCreateItsFileIsFatal) {
  TmverrRecorder recorder;
  // A directory under the file's name makes opening it for writing fail, whatever rights the user
  // running the test has. The recorder has to exist before the write, so that error 1029 is
  // collected and the test goes on.
  std::filesystem::create_directory(USERINT_FILE);
  write_par_userint();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1029});
}

// A maximum of 5 or 6000 is replaced by 300, while 5000 is still accepted. The minimum never ends
// above the maximum: 25 under 20 becomes 20. A minimum of 600 under 500 becomes 30, and 9 under 20
// ends at 20, which fits a default of 30 held at the maximum.
TEST_F(UiParamsTest, DmaRateLimits) {
  struct {
    int32_t max_in, min_in, max_out, min_out;
  } cases[] = {
      {300, 30, 300, 30}, {5, 30, 300, 30},   {6000, 30, 300, 30}, {20, 25, 20, 20},
      {20, 9, 20, 20},    {500, 600, 500, 30}, {5000, 10, 5000, 10},
  };
  for (const auto& c : cases) {
    ui.max_dma_rate = c.max_in;
    ui.min_dma_rate = c.min_in;
    limit_dma_rates();
    EXPECT_EQ(ui.max_dma_rate, c.max_out) << c.max_in << " " << c.min_in;
    EXPECT_EQ(ui.min_dma_rate, c.min_out) << c.max_in << " " << c.min_in;
  }
}

// The settings the first start leaves, beyond what the answers chose.
void expect_first_start_defaults() {
  EXPECT_EQ(ui.rx_input_mode, -1);
  EXPECT_EQ(ui.tx_da_device_no, -1);
  EXPECT_EQ(ui.rx_da_device_no, -1);
  EXPECT_EQ(ui.rx_ad_device_no, -1);
  EXPECT_EQ(ui.max_dma_rate, 300);
  EXPECT_EQ(ui.min_dma_rate, 30);
  EXPECT_EQ(ui.vga_mode, 12);
  EXPECT_EQ(ui.mouse_speed, 8);
  // The check value is still missing after the dialogue and ui_not_saved is 1: the settings are in
  // use but not yet on disk, and ui_params_valid would refuse them as they stand.
  EXPECT_EQ(ui.check, 0);
  EXPECT_EQ(ui_not_saved, 1);
}

TEST_F(UiParamsTest, NewcomerIsAskedOnlyTheScreenSize) {
  ui.rx_ad_speed = 48000;  // nothing of what was there is kept
  orvel_par[ORVEL_PARPORT] = 888;
  orvel_par[ORVEL_PARPORT_PIN] = 13;
  // Answers in order: n is taken in lower case, x is no answer to Y/N, N chooses percentages. 20
  // is below 25 and asked again, 50 is the width. The empty line and 101 are passed over, and 60
  // is the height.
  script("n\nx\nN\n20\n50\n\n101\n60\n");
  ::testing::internal::CaptureStdout();
  read_par_userint();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WELCOME TO TAMREL"), std::string::npos);
  EXPECT_NE(out.find("Setup file par_userint missing."), std::string::npos);
  EXPECT_NE(out.find("\n'N' for NEWCOMER mode."), std::string::npos);
  EXPECT_EQ(out.find("font scale"), std::string::npos);
  EXPECT_EQ(out.find("priority"), std::string::npos);
  EXPECT_NE(out.find("pixels or N for sizes as % (Y/N)=>"), std::string::npos);
  EXPECT_EQ(ui.operator_skill, 1);
  EXPECT_EQ(ui.process_priority, 1);
  EXPECT_EQ(ui.font_scale, 2);
  EXPECT_EQ(ui.max_blocked_cpus, 0);
  EXPECT_EQ(ui.screen_width_factor, 50);
  EXPECT_EQ(ui.screen_height_factor, 60);
  EXPECT_EQ(ui.rx_ad_speed, 0);
  EXPECT_EQ(orvel_par[ORVEL_PARPORT], 0);
  EXPECT_EQ(orvel_par[ORVEL_PARPORT_PIN], 0);
  expect_first_start_defaults();
}

TEST_F(UiParamsTest, NormalOperatorIsAskedFontPriorityProcessorsAndSize) {
  no_of_processors = 4;
  write_file(USERINT_FILE, "vga mode [12]\n");  // rejected: the dialogue follows
  // Font scale 7 is refused and 3 taken. Priority 3 is beyond this operator's limit of 2; the
  // first 2 is withdrawn with n, the second confirmed with y. For the processors, lots is no
  // number and 9 is cut to 4. With pixels chosen, 300 is under the least height of 400, so 800 is
  // used, and both sizes are stored negative.
  script("S\n7\n3\n3\n2\nn\n2\ny\nlots\n9\ny\n1200\n300\n800\n");
  ::testing::internal::CaptureStdout();
  read_par_userint();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Setup file par_userint has errors\nline 2: the file ends before \"Screen width (%)\""),
            std::string::npos);
  EXPECT_NE(out.find("\nEnter font scale (1 to 5), 0 for Windows fonts, then press Enter: "),
            std::string::npos);
  EXPECT_NE(out.find("Set process priority (0=NORMAL to 2=HIGH), then press Enter: "),
            std::string::npos);
  EXPECT_NE(out.find("\nAre you sure? (Y/N)\n=>"), std::string::npos);
  EXPECT_NE(out.find("This system has  4 processors."), std::string::npos);
  EXPECT_EQ(out.find("timer resolution"), std::string::npos);
  EXPECT_EQ(ui.operator_skill, 2);
  EXPECT_EQ(ui.font_scale, 3);
  EXPECT_EQ(ui.process_priority, 2);
  EXPECT_EQ(ui.max_blocked_cpus, 4);  // 9 is held at the processor count
  EXPECT_EQ(ui.screen_width_factor, -1200);
  EXPECT_EQ(ui.screen_height_factor, -800);
  expect_first_start_defaults();
}

TEST_F(UiParamsTest, ExpertIsAskedEverything) {
  no_of_processors = 2;
  // After font scale 3, n is no priority and is asked again; 3 is allowed to an expert but needs
  // the y. Then come 0 blocked processors, a timer value of 1000 refused and 5 taken, q refused
  // and d stored as a capital D, and the size in percent at its limits, 100 and 25.
  script("e\n3\nn\n3\ny\n0\n1000\n5\nq\nd\nN\n100\n25\n");
  ::testing::internal::CaptureStdout();
  read_par_userint();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("(0=NORMAL to 3=REALTIME)"), std::string::npos);
  EXPECT_NE(out.find("\nHmmm, you are the expert so you know what might happen....\n=>"),
            std::string::npos);
  EXPECT_NE(out.find("\nSet timer resolution in 1 to 999 ms (0 to use default)\n=>"),
            std::string::npos);
  EXPECT_NE(out.find("\nSet autostart: Z=none,A=WCW,B=CW,C=MS,D=SSB,E=FM,F=AM,G=QRSS\n=>"),
            std::string::npos);
  EXPECT_NE(out.find("Do not forget to save your parameters with 'W' in the main menu"),
            std::string::npos);
  EXPECT_EQ(ui.operator_skill, 3);
  EXPECT_EQ(ui.process_priority, 3);
  EXPECT_EQ(ui.max_blocked_cpus, 0);
  EXPECT_EQ(ui.timer_resolution, 5);
  EXPECT_EQ(ui.autostart, 'D');
  EXPECT_EQ(ui.screen_width_factor, 100);
  EXPECT_EQ(ui.screen_height_factor, 25);
  expect_first_start_defaults();
}

TEST_F(UiParamsTest, ExpertMayChooseNoAutostartAndDefaultTimer) {
  // With one processor there is no processor question, and priority 0 needs no confirmation, so
  // the second 0 is already the timer resolution. The z stands for no autostart and is stored as
  // 0.
  script("E\n1\n0\n0\nz\ny\n500\n400\n");
  ::testing::internal::CaptureStdout();
  read_par_userint();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ui.font_scale, 1);
  EXPECT_EQ(ui.process_priority, 0);
  EXPECT_EQ(ui.timer_resolution, 0);
  EXPECT_EQ(ui.autostart, 0);
  EXPECT_EQ(ui.screen_width_factor, -500);
}

using UiParamsDeathTest = UiParamsTest;

TEST_F(UiParamsDeathTest, RefusalAndEndOfInputEndTheProgramQuietly) {
  // The threadsafe style starts the test program afresh for each child, so the fixture is set up
  // again there and no thread state is carried over by a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* scripts[] = {
      "",                // no input at all
      "x\n",             // no operator level
      "\n",              // an empty line, then the end
      "S\n3\n",          // input ends at the priority question
      "N\nN\n50\n\n\n",  // input ends at the height question
  };
  for (const char* answers : scripts) {
    SCOPED_TRACE(answers);
    // The statement runs in a child process, so its stdin and settings are separate from those of
    // the test. Exit code 0 is required, and the empty pattern accepts whatever is on stderr.
    EXPECT_EXIT(
        {
          script(answers);
          read_par_userint();
          std::_Exit(3);  // the dialogue must not come back
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
