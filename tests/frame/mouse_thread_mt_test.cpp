// The mouse thread: positions held inside the window, presses handed on
// while a mode's screen runs, and the wheel with the middle button.
#include <gtest/gtest.h>

#include <thread>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/par_files.h"
#include "graphs/screen_thread.h"
#include "platform/window.h"
#include "support.h"

namespace {

using platform::WindowMessage;

constexpr int W = 320;
constexpr int H = 200;

class MouseThread : public ::testing::Test {
 protected:
  std::thread mouse;
  void SetUp() override {
    clear_global_state();
    reset_mouse();
    platform::queue_clear(mouse_queue);
    create_mode_events();
    create_frame_buffer(W, H);
    no_of_screen_windows = 0;
    int32_t index = -1;
    register_screen_window(index, WINDOW_BG, 100, 199, 50, 149);
    mouse_x = 0;
    mouse_y = 0;
    thread_status[THREAD_SCRE] = THRSTAT_WAITING;  // a mode's screen runs
    mouse = std::thread(run_mouse_thread);
  }
  void TearDown() override {
    post_mouse_quit();
    mouse.join();
    thread_status[THREAD_SCRE] = THRSTAT_NONE;
    close_mode_events();
    bg_par.mouse_wheel_step = 0;
    genparm = GenparmRecord{};
  }
  static void send(int32_t kind, int32_t x = 0, int32_t y = 0, int32_t code = 0) {
    WindowMessage m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.code = code;
    post_mouse_message(m);
  }
  // The thread has taken every message posted so far.
  static bool settled() {
    std::lock_guard lock(mouse_queue.mutex);
    return mouse_queue.messages.empty();
  }
  static void move_to(int32_t x, int32_t y) {
    send(platform::MSG_MOUSE_MOVE, x, y);
    ASSERT_TRUE(eventually(settled));
    sleep_us(2000);  // the last message taken is being handled
  }
};

TEST_F(MouseThread, PositionsStayInsideTheWindow) {
  move_to(10, 20);
  EXPECT_EQ(mouse_x, 10);
  EXPECT_EQ(mouse_cursor_y, 20) << "handed on";
  // A drag out of the window to the left or top gives negative coordinates:
  // held at the near edge, not read as a far one.
  move_to(-30, -2);
  EXPECT_EQ(mouse_x, 0);
  EXPECT_EQ(mouse_y, 0);
  move_to(70000, 500);
  EXPECT_EQ(mouse_x, W - 1);
  EXPECT_EQ(mouse_y, H - 1);
  // Along the left edge nothing is handed on.
  move_to(0, 5);
  move_to(0, 9);
  EXPECT_EQ(mouse_y, 9);
  EXPECT_EQ(mouse_cursor_y, 5);
}

TEST_F(MouseThread, PressesReachTheWindowUnderThePointer) {
  move_to(150, 100);
  send(platform::MSG_LEFT_DOWN, 150, 100);
  ASSERT_TRUE(eventually([] { return pending_mouse_command == WINDOW_BG; }));
  EXPECT_EQ(mouse_left_press_x, 150);
  send(platform::MSG_LEFT_UP, 150, 100);
  ASSERT_TRUE(eventually([] { return mouse_left_down == 0; }));

  // Without a running mode's screen a press is kept but not handed on.
  reset_mouse();
  thread_status[THREAD_SCRE] = THRSTAT_NONE;
  send(platform::MSG_RIGHT_DOWN, 150, 100);
  ASSERT_TRUE(eventually([] { return mouse_right_down == 1; }));
  sleep_us(5000);
  EXPECT_EQ(pending_mouse_command, -1);
}

TEST_F(MouseThread, WheelWithTheMiddleButtonSetsTheStep) {
  // Waits until the mouse thread has handled everything sent before: it
  // takes a move only once it is done with the earlier messages (the wheel
  // also saves the bg settings, which the test then changes).
  auto wait_for_mouse_thread = [](int32_t x) {
    send(platform::MSG_MOUSE_MOVE, x, 7);
    ASSERT_TRUE(eventually([x] { return mouse_x == x; }));
  };
  send(platform::MSG_MIDDLE_DOWN);
  bg_par.mouse_wheel_step = 29;
  int32_t requests = screen_request[SCREQ_BG_WHEEL_STEP];
  for (int i = 0; i < 2; i++) send(platform::MSG_WHEEL, 0, 0, -120);  // toward the user
  ASSERT_TRUE(eventually([&] { return screen_request[SCREQ_BG_WHEEL_STEP] == requests + 2; }));
  wait_for_mouse_thread(11);
  EXPECT_EQ(bg_par.mouse_wheel_step, 30) << "at most 30";

  bg_par.mouse_wheel_step = 0;
  send(platform::MSG_WHEEL, 0, 0, 120);
  ASSERT_TRUE(eventually([&] { return screen_request[SCREQ_BG_WHEEL_STEP] == requests + 3; }));
  wait_for_mouse_thread(12);
  EXPECT_EQ(bg_par.mouse_wheel_step, 0) << "no negative step without AFC";

  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  genparm[GENPARM_AFC_LOCK_RANGE] = 150;
  bg_par.mouse_wheel_step = -30;
  send(platform::MSG_WHEEL, 0, 0, 120);
  ASSERT_TRUE(eventually([&] { return screen_request[SCREQ_BG_WHEEL_STEP] == requests + 4; }));
  wait_for_mouse_thread(13);
  EXPECT_EQ(bg_par.mouse_wheel_step, -30) << "at least -30";

  send(platform::MSG_MIDDLE_UP);
  send(platform::MSG_WHEEL, 0, 0, 120);  // tunes instead
  ASSERT_TRUE(eventually(settled));
  sleep_us(5000);
  EXPECT_EQ(screen_request[SCREQ_BG_WHEEL_STEP], requests + 4);
}

}  // namespace
