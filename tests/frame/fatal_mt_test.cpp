// The fatal-error stop: tmverr, the kill watcher and kill_all.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "support.h"

namespace {

// Exercises the stop of all threads by putting small test bodies into the global thread table and
// then raising an error or setting the kill event. The kill watcher carries out the stop, so the
// tests join it before they judge the outcome. These four threads are the ones that merely wait;
// the failing one is started separately.
const int32_t workers[] = {THREAD_TUNE, THREAD_C_IN, THREAD_SERV, THREAD_HWAR};
std::atomic<int32_t> error_to_raise;

void waiting_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  while (thread_body_running(n)) {
    // A thread with an event sleeps until it is set, so a stop has to wake it before the loop can
    // see the changed command; one without an event looks again every 2 ms.
    if (thread_events[n] >= 0)
      wait_event(thread_events[n]);
    else
      sleep_us(2000);
  }
  thread_body_end(n);
}

void failing_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  // The pause gives the other workers time to get into their waits before the error is raised.
  sleep_us(20000);
  tmverr(error_to_raise);
  thread_body_end(n);
}

class FatalStop : public ::testing::Test {
 protected:
  // The table of bodies is global, so the original entries are kept here and put back after each
  // test.
  ThreadBody saved[THREAD_COUNT];
  void SetUp() override {
    clear_global_state();
    create_mode_events();
    for (int n = 0; n < THREAD_COUNT; n++) saved[n] = thread_bodies[n];
  }
  void TearDown() override {
    // The watcher is joined first, as it may still be using the events and thread state that the
    // next lines reset.
    join_kill_watcher();
    for (int n = 0; n < THREAD_COUNT; n++) thread_bodies[n] = saved[n];
    for (int n = 0; n < MODE_EVENT_COUNT; n++) close_event(n);
    close_event(EVENT_KILL);
    clear_global_state();
  }
};

TEST_F(FatalStop, ErrorInAWorkerStopsEveryWorker) {
  for (int32_t n : workers) thread_bodies[n] = waiting_body;
  thread_bodies[THREAD_RADR] = failing_body;
  error_to_raise = 4242;
  // The watcher and the waiting workers start before the failing thread, so the error finds
  // somebody to stop and somebody to do it.
  start_kill_watcher();
  for (int32_t n : workers) start_thread(n);
  start_thread(THREAD_RADR);

  ASSERT_TRUE(eventually([] { return kill_all_flag != 0; }));
  join_kill_watcher();
  EXPECT_EQ(tmverr_code, 4242);
  // An exit status has eight bits: 4242 - 16 * 256 = 146.
  EXPECT_EQ(exit_status_of(tmverr_code), 4242 & 0xff);
  for (int32_t n : workers) {
    EXPECT_TRUE(thread_status[n] == THRSTAT_RETURNED || thread_status[n] == THRSTAT_NONE) << n;
    EXPECT_EQ(thread_command[n], THRCMD_NONE) << n;
    EXPECT_TRUE(eventually([n] { return platform::thread_finished(thread_handles[n]); })) << n;
  }
  for (int32_t n : workers) platform::thread_join(thread_handles[n]);
  platform::thread_join(thread_handles[THREAD_RADR]);
}

TEST_F(FatalStop, LastCodeBeforeTheStopWins) {
  // Both errors arrive before the kill watcher runs.
  create_event(EVENT_KILL);
  std::thread first([] { tmverr(1201); });
  // Waiting for the first code before raising the second fixes their order; without it either
  // could be the last.
  ASSERT_TRUE(eventually([] { return tmverr_code == 1201; }));
  std::thread second([] { tmverr(1224); });
  ASSERT_TRUE(eventually([] { return tmverr_code == 1224; }));
  start_kill_watcher();
  // The joins come after the watcher's start, so a tmverr that holds its caller until the stop
  // cannot hang the test.
  first.join();
  second.join();
  EXPECT_EQ(tmverr_code, 1224);
  tmverr(77);  // after the stop began: ignored
  EXPECT_EQ(tmverr_code, 1224);
}

TEST_F(FatalStop, StopWithoutWorkersIsQuietAndQuick) {
  start_kill_watcher();
  ::testing::internal::CaptureStderr();
  double t0 = current_time();
  // Setting the event without tmverr makes this a stop with no error, which is why the code stays
  // 0.
  set_event(EVENT_KILL);
  join_kill_watcher();
  double elapsed = current_time() - t0;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(elapsed, 0.29);  // the pause that lets threads notice the flag
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(FatalStop, ReturnedWorkerEndsInTheFirstRound) {
  thread_bodies[THREAD_TUNE] = [] {
    int32_t n = current_thread_number();
    thread_body_begin(n);
    // Set by hand, without thread_body_end, so the thread counts as returned while it still waits
    // for its command to be cleared.
    thread_status[n] = THRSTAT_RETURNED;
    while (thread_command[n] != THRCMD_NONE) sleep_us(1000);  // waits for its command 0
  };
  start_kill_watcher();
  start_thread(THREAD_TUNE);
  // The stop must not begin earlier, or the watcher's first look could find the thread still
  // running.
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_TUNE] == THRSTAT_RETURNED; }));
  ::testing::internal::CaptureStderr();
  set_event(EVENT_KILL);
  join_kill_watcher();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("1 "), std::string::npos) << log;  // no positive round was needed
  EXPECT_TRUE(eventually([] { return platform::thread_finished(thread_handles[THREAD_TUNE]); }));
  platform::thread_join(thread_handles[THREAD_TUNE]);
}

TEST_F(FatalStop, SysIsLeftRunningForTheClosing) {
  thread_bodies[THREAD_SYS] = waiting_body;
  create_event(EVENT_SYS);
  start_kill_watcher();
  start_thread(THREAD_SYS);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SYS] == THRSTAT_RUNNING; }));
  set_event(EVENT_KILL);
  join_kill_watcher();
  // The watcher has finished, yet this thread's command is unchanged, so the test has to stop it
  // itself before its event is closed.
  EXPECT_EQ(thread_command[THREAD_SYS], THRCMD_RUN);
  stop_thread(THREAD_SYS);
  EXPECT_EQ(thread_status[THREAD_SYS], THRSTAT_NONE);
  close_event(EVENT_SYS);
}

}  // namespace
