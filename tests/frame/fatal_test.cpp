// The stop of everything when a worker never returns, and exit statuses.
#include <gtest/gtest.h>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "platform/thread.h"

namespace {

void stubborn_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  for (;;) sleep_us(1000);  // never looks at its command
}

TEST(FatalStopDeathTest, WorkerThatNeverReturnsAbortsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        clear_global_state();
        create_mode_events();
        kill_abort_wait_steps = 1;
        thread_bodies[THREAD_TUNE] = stubborn_body;
        start_kill_watcher();
        start_thread(THREAD_TUNE);
        tmverr(555);
        for (;;) sleep_us(1000);  // the kill watcher must end the process
      },
      "100");  // the rounds were counted out on the error stream
}

TEST(FatalStopDeathTest, ErrorBeforeStartUpEndsWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        close_event(EVENT_KILL);
        tmverr(1201);
      },
      ::testing::ExitedWithCode(1201 & 0xff), "1201");
}

TEST(FatalStopDeathTest, KillWatcherThatCannotStartEndsWithItsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::thread_create_failures = 1;
        start_kill_watcher();
      },
      ::testing::ExitedWithCode(1201 & 0xff), "1201");
}

TEST(ExitStatus, ErrorsNeverReadAsSuccess) {
  EXPECT_EQ(exit_status_of(0), 0);
  EXPECT_EQ(exit_status_of(89), 89);
  EXPECT_EQ(exit_status_of(1224), 1224 & 0xff);
  EXPECT_EQ(exit_status_of(1024), 255);  // low byte 0
  EXPECT_EQ(exit_status_of(-1), 255);
}

}  // namespace
