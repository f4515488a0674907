// The main window's procedure: the picture on an expose, keys, ESC with the
// newcomer's question, the close path; and the start-up's priority.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "app/startup.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "platform/window.h"

namespace {

platform::WindowMessage message(int32_t kind, int32_t code = 0) {
  platform::WindowMessage m;
  m.kind = kind;
  m.code = code;
  return m;
}

// The window procedure is called directly, so these tests need no real window and no message pump.
// Its return value is dropped.
void type_char(int32_t c) { main_window_proc(message(platform::MSG_CHAR, c)); }

// The keys in the ring, taken out.
std::vector<int32_t> keys_stored() {
  // Each successful take_key leaves its key in tmv_inkey. Draining empties the ring, so a second
  // call returns only keys typed since the first.
  std::vector<int32_t> keys;
  while (take_key()) keys.push_back(tmv_inkey);
  return keys;
}

// Polls on after a quit has been found, so the queue ends up empty. TearDown calls it for that
// effect alone, to keep a posted quit out of the next test.
bool quit_posted() {
  platform::WindowMessage m;
  bool quit = false;
  while (platform::window_poll_message(m)) quit = quit || m.kind == platform::MSG_QUIT;
  return quit;
}

class WindowProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    reset_keyboard();
    create_event(EVENT_KILL);
    create_event(EVENT_KEYBOARD);
    ui = UiParams{};
    // With skill 2 ESC ends the run at once; the newcomer's test overrides this with 1 to get the
    // question.
    ui.operator_skill = 2;
    esc_confirm_pending = 0;
    main_loop_end = 0;
  }
  void TearDown() override {
    close_event(EVENT_KILL);
    close_event(EVENT_KEYBOARD);
    quit_posted();
    // The exit question keeps its copy of the screen when the run ends;
    // the next test's screen may have another size.
    restore_screen();
    esc_confirm_pending = 0;
    main_loop_end = 0;
    reset_keyboard();
    clear_global_state();
  }
};

TEST_F(WindowProcedure, ExposeShowsThePictureEvenWhileTheScreenThreadRuns) {
  // SDL reads this variable when its video starts, so it must be set before window_create; no
  // display is then needed.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_TRUE(platform::window_create(320, 200, "paint", main_window_proc));
  create_frame_buffer(320, 200);
  // The states are written straight into thread_status; no screen thread is started.
  for (int32_t status : {THRSTAT_NONE, THRSTAT_RUNNING, THRSTAT_PAUSED, THRSTAT_WAITING}) {
    thread_status[THREAD_SCRE] = status;
    // The count runs on over the loop, so each pass compares against its own start: 200 more lines
    // is the full window height.
    int64_t before = platform::window_lines_shown();
    main_window_proc(message(platform::MSG_PAINT));
    EXPECT_EQ(platform::window_lines_shown() - before, 200) << "screen thread status " << status;
  }
  platform::window_destroy();
}

TEST_F(WindowProcedure, CharactersGoToTheKeyRing) {
  type_char('a');
  type_char(13);
  main_window_proc(message(platform::MSG_SYS_CHAR, 'x'));
  // Return (13) is stored as 10. A system character is raised to upper case and offset by 1000, so
  // 'x' gives 1000 + 88 = 1088.
  EXPECT_EQ(keys_stored(), (std::vector<int32_t>{'a', 10, 1000 + 'X'}));
}

TEST_F(WindowProcedure, EscEndsTheRunAtOnce) {
  type_char(27);
  EXPECT_TRUE(take_event(EVENT_KILL)) << "the kill watcher is woken";
  EXPECT_EQ(main_loop_end, 1);
  EXPECT_TRUE(quit_posted());
  EXPECT_TRUE(keys_stored().empty());
}

TEST_F(WindowProcedure, NewcomerAnswersTheQuestion) {
  ui.operator_skill = 1;
  type_char(27);
  EXPECT_EQ(esc_confirm_pending, 1);
  type_char('a');
  // A second ESC is no confirmation: while the question is open it is dropped like 'a'.
  type_char(27);
  EXPECT_EQ(esc_confirm_pending, 1) << "other keys keep the question";
  EXPECT_TRUE(keys_stored().empty()) << "and are dropped";
  type_char('n');
  EXPECT_EQ(esc_confirm_pending, 0);
  // The kill event is still unset after 'n', so the one taken further down can only come from 'y'.
  EXPECT_FALSE(take_event(EVENT_KILL));
  type_char(27);
  type_char('y');
  EXPECT_TRUE(take_event(EVENT_KILL));
  EXPECT_EQ(main_loop_end, 1);
}

TEST_F(WindowProcedure, ClosingDuringTheStopAnswersTheLastKeyWait) {
  kill_all_flag = 1;
  tmv_inkey = 0;
  main_window_proc(message(platform::MSG_CLOSE));
  EXPECT_TRUE(keys_stored().empty()) << "nobody waits for the last key yet";
  // A tmv_inkey of 1 during the stop marks the wait for the last key; closing then stores key 2
  // and does not signal the kill again.
  tmv_inkey = 1;
  main_window_proc(message(platform::MSG_CLOSE));
  EXPECT_EQ(keys_stored(), std::vector<int32_t>{2});
  EXPECT_FALSE(take_event(EVENT_KILL));
  EXPECT_EQ(main_loop_end, 0);
}

TEST(ProcessPriorityDeathTest, RefusedRaiseIsReportedAndTheProgramGoesOn) {
  // The threadsafe style runs the test binary anew for the child. The change of user and the exit
  // stay in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both the exit code 0 and the message on stderr must match. Code 3 tells a failed change of
  // user apart from a failed raise.
  EXPECT_EXIT(
      {
        // An ordinary user, as the program normally runs.
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(3);
        ui.process_priority = 1;
        raise_process_priority();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "Process priority 1 refused");
}

}  // namespace
