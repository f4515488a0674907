// The thread table's command/status protocol with bodies of the tests' own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "platform/thread.h"
#include "support.h"

namespace {

// Drives one slot of the thread table through start, pause, resume, stop and join, with small
// bodies in place of the real one. The control side writes thread_command, and the body answers in
// thread_status through thread_body_begin, thread_body_running and thread_body_end. Pause and stop
// have taken effect when they return, while start and resume may not have, so the tests poll after
// those two. A test that sets command and status by hand must put both back to their empty values,
// or TearDown would try to stop a thread that does not exist.
constexpr int32_t SLOT = THREAD_TUNE;  // a slot with a wake event (0)
std::atomic<int> work_rounds;

// Works in short rounds, as a body fed by a steady input does.
void protocol_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  // The loop has no pause code of its own: a paused body is held inside thread_body_running, so
  // work_rounds stands still.
  while (thread_body_running(n)) {
    work_rounds++;
    sleep_us(2000);
  }
  thread_body_end(n);
}

class ThreadTable : public ::testing::Test {
 protected:
  ThreadBody saved = nullptr;
  void SetUp() override {
    clear_global_state();
    create_mode_events();
    saved = thread_bodies[SLOT];
    thread_bodies[SLOT] = protocol_body;
    work_rounds = 0;
  }
  void TearDown() override {
    if (thread_command[SLOT] != THRCMD_NONE) stop_thread(SLOT);
    thread_bodies[SLOT] = saved;
    for (int n = 0; n < MODE_EVENT_COUNT; n++) close_event(n);
    kill_all_flag = 0;
  }
};

TEST_F(ThreadTable, StartPauseResumeStop) {
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  EXPECT_EQ(thread_command[SLOT], THRCMD_RUN);

  pause_thread(SLOT);
  EXPECT_EQ(thread_status[SLOT], THRSTAT_PAUSED);
  int rounds = work_rounds;
  // 20 ms would be enough for up to ten rounds of 2 ms, so an equal count means that the body is
  // held.
  platform::sleep_ms(20);
  EXPECT_EQ(work_rounds, rounds) << "a paused body must not work";

  resume_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  ASSERT_TRUE(eventually([rounds] { return work_rounds > rounds; }));

  stop_thread(SLOT);
  EXPECT_EQ(thread_status[SLOT], THRSTAT_NONE);
  EXPECT_EQ(thread_command[SLOT], THRCMD_NONE);
  EXPECT_TRUE(platform::thread_finished(thread_handles[SLOT]));

  // A slot whose status is back to 0 starts again.
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
}

TEST_F(ThreadTable, StopOfPausedThread) {
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  pause_thread(SLOT);
  ASSERT_EQ(thread_status[SLOT], THRSTAT_PAUSED);
  stop_thread(SLOT);
  EXPECT_EQ(thread_status[SLOT], THRSTAT_NONE);
}

// A handler that pauses the screen calls a routine that pauses it again:
// the inner pause must not wait for the outer one to end.
TEST_F(ThreadTable, PauseInsideTheCallersOwnPauseNests) {
  TmverrRecorder recorder;
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  pause_thread(SLOT);
  pause_thread(SLOT);
  // Two pauses need two resumes: after the first the command is still pause, after the second it
  // is run.
  resume_thread(SLOT);
  EXPECT_EQ(thread_command[SLOT], THRCMD_PAUSE) << "the outer pause still holds";
  resume_thread(SLOT);
  EXPECT_EQ(thread_command[SLOT], THRCMD_RUN);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  // Another thread's pause still waits for the holder's resume.
  pause_thread(SLOT);
  std::atomic<bool> paused{false};
  // Nesting holds for the pausing thread alone, so this pause blocks until the test resumes; the
  // new thread then resumes for itself to leave the slot running.
  std::thread other([&] {
    pause_thread(SLOT);
    paused = true;
    resume_thread(SLOT);
  });
  platform::sleep_ms(50);
  EXPECT_FALSE(paused);
  resume_thread(SLOT);
  other.join();
  EXPECT_TRUE(paused);
  EXPECT_EQ(thread_command[SLOT], THRCMD_RUN);
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(ThreadTable, ResumeOfRunningThreadChangesNothing) {
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  resume_thread(SLOT);
  EXPECT_EQ(thread_command[SLOT], THRCMD_RUN);
}

TEST_F(ThreadTable, PauseOfReturnedOrIdleSlotReturnsAtOnce) {
  TmverrRecorder recorder;
  pause_thread(SLOT);  // command 0
  EXPECT_EQ(thread_command[SLOT], THRCMD_NONE);
  // Imitates a thread that has returned by itself while its command still says run. Nobody would
  // answer a pause, so pause_thread must leave the command alone.
  thread_command[SLOT] = THRCMD_RUN;
  thread_status[SLOT] = THRSTAT_RETURNED;
  pause_thread(SLOT);
  EXPECT_EQ(thread_command[SLOT], THRCMD_RUN);
  thread_command[SLOT] = THRCMD_NONE;
  thread_status[SLOT] = THRSTAT_NONE;
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(ThreadTable, FatalErrorsOfTheControlOperations) {
  TmverrRecorder recorder;
  stop_thread(SLOT);  // not running
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{765934});

  // A pause that is still pending after 100 waits of 5 ms.
  thread_command[SLOT] = THRCMD_PAUSE;
  thread_status[SLOT] = THRSTAT_RUNNING;
  // No body is there to answer, and the pending pause is not this caller's own, so it does not
  // nest: the wait runs its 500 ms and ends in error 1224.
  pause_thread(SLOT);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{765934, 1224}));
  thread_command[SLOT] = THRCMD_NONE;
  thread_status[SLOT] = THRSTAT_NONE;

  // Makes the next thread creation fail, which start_thread reports as 9871201.
  platform::thread_create_failures = 1;
  start_thread(SLOT);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{765934, 1224, 9871201}));
  thread_command[SLOT] = THRCMD_NONE;
  thread_status[SLOT] = THRSTAT_NONE;
}

TEST_F(ThreadTable, StopOfEverythingSilencesTheErrors) {
  TmverrRecorder recorder;
  kill_all_flag = 1;
  stop_thread(SLOT);
  thread_command[SLOT] = THRCMD_PAUSE;
  thread_status[SLOT] = THRSTAT_RUNNING;
  pause_thread(SLOT);
  thread_command[SLOT] = THRCMD_NONE;
  thread_status[SLOT] = THRSTAT_NONE;
  EXPECT_TRUE(recorded_errors().empty());
}

std::atomic<bool> leave_now;
// Returns without waiting for a stop and without thread_body_end, so clearing the slot is left to
// join_thread.
void self_ending_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  while (!leave_now) sleep_us(1000);
}

TEST_F(ThreadTable, JoinOfSelfEndingThreadClearsTheSlot) {
  thread_bodies[SLOT] = self_ending_body;
  leave_now = false;
  start_thread(SLOT);
  ASSERT_TRUE(eventually([] { return thread_status[SLOT] == THRSTAT_RUNNING; }));
  leave_now = true;
  join_thread(SLOT);
  EXPECT_EQ(thread_command[SLOT], THRCMD_NONE);
  EXPECT_EQ(thread_status[SLOT], THRSTAT_NONE);
  join_thread(SLOT);  // command 0: nothing happens
}

TEST_F(ThreadTable, ProcessorTimeOfEndedThreadStaysReadable) {
  thread_bodies[SLOT] = [] {
    int32_t n = current_thread_number();
    thread_body_begin(n);
    // volatile keeps the compiler from dropping the loop, which has to burn processor time;
    // sleeping would add next to none.
    volatile double x = 0;
    double until = current_time() + 0.05;
    while (current_time() < until) x = x + 1;
    while (thread_body_running(n)) sleep_us(1000);
    thread_body_end(n);
  };
  start_thread(SLOT);
  // The bound is below the 0.05 of the busy loop, since the clock also runs while the thread is
  // not scheduled.
  ASSERT_TRUE(eventually([] { return thread_cpu_time(SLOT) > 0.02; }));
  stop_thread(SLOT);
  EXPECT_GT(thread_cpu_time(SLOT), 0.02);
}

// Reads the tables without starting a thread, so it needs no fixture. The six workers in the loop
// have consecutive events in the order of their threads.
TEST(ThreadTableLayout, TagsEventsAndUnusedSlots) {
  EXPECT_STREQ(thread_tags[THREAD_TF2], "Tf2 ");
  EXPECT_STREQ(thread_tags[THREAD_SYS], "Sys ");
  EXPECT_STREQ(thread_tags[THREAD_AIRSPYHF], "");
  EXPECT_EQ(thread_events[THREAD_AIRSPYHF], EVENT_SDR_DATA);
  EXPECT_EQ(thread_events[THREAD_RTLS], ENDS_BY_ITSELF);
  for (int k = 0; k < 6; k++) EXPECT_EQ(thread_events[THREAD_F1B1 + k], EVENT_FFT1_WORKER + k);
  EXPECT_EQ(thread_bodies[THREAD_ONYR], nullptr);
  EXPECT_EQ(thread_bodies[THREAD_HVXS], nullptr);
}

}  // namespace
