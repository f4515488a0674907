// Thread Sys and its command channel, with routines of the tests' own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "support.h"

namespace {

// Puts recording routines into the table of thread Sys and drives its one command slot from the
// test and from other threads. A command is posted while Sys is idle, taken, run, marked done and
// kept until its owner acknowledges it, after which Sys is idle again. The routines share the hold
// and held flags with the tests, which lets a test freeze Sys in the middle of a command. SetUp
// installs the routines before the thread starts, and TearDown puts the old ones back after it has
// stopped.
std::atomic<int> runs[SYSCMD_COUNT];
std::atomic<int> inside;       // routines running at this moment
std::atomic<int> most_inside;  // the most that ever ran at once
std::atomic<bool> hold;        // a held routine waits while this is set
std::atomic<bool> held;        // ... and shows here that it has begun

void record(int32_t code) {
  int now = ++inside;
  int seen = most_inside;
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends when the
  // value is in or another thread has stored one at least as high.
  while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
  }
  held = true;
  // eventually has a time limit, so a hold that stays set cannot block Sys for good.
  eventually([] { return !hold; });
  runs[code - SYSCMD_FIRST]++;
  inside--;
}

template <int32_t CODE>
void recorder() {
  record(CODE);
}

// Entry i receives the recorder for code SYSCMD_FIRST + i. The table's routines take no argument,
// so the code has to be a template argument, and the fold expression writes one entry per code.
template <int32_t... CODES>
void install_recorders(SysRoutine* table, std::integer_sequence<int32_t, CODES...>) {
  ((table[CODES] = recorder<SYSCMD_FIRST + CODES>), ...);
}

int32_t sys_status() { return thread_status[THREAD_SYS]; }
int32_t sys_word() { return thread_command[THREAD_SYS]; }

class SysChannel : public ::testing::Test {
 protected:
  SysRoutine saved[SYSCMD_COUNT];
  void SetUp() override {
    clear_global_state();
    for (int i = 0; i < SYSCMD_COUNT; i++) {
      saved[i] = sys_routines[i];
      runs[i] = 0;
    }
    install_recorders(sys_routines, std::make_integer_sequence<int32_t, SYSCMD_COUNT>{});
    inside = 0;
    most_inside = 0;
    hold = false;
    held = false;
    create_event(EVENT_SYS);
    create_event(EVENT_KILL);
    start_thread(THREAD_SYS);
    ASSERT_TRUE(eventually([] { return sys_status() == SYS_IDLE; }));
  }
  void TearDown() override {
    // The hold goes first, or Sys would stay in its routine while stop_thread waits for it.
    hold = false;
    kill_all_flag = 1;  // every caller still polling lets go
    if (thread_command[THREAD_SYS] != THRCMD_NONE) stop_thread(THREAD_SYS);
    for (int i = 0; i < SYSCMD_COUNT; i++) sys_routines[i] = saved[i];
    close_event(EVENT_SYS);
    close_event(EVENT_KILL);
    clear_global_state();
  }
  int ran(int32_t code) { return runs[code - SYSCMD_FIRST]; }
};

TEST_F(SysChannel, EveryCommandRunsItsOwnRoutine) {
  for (int32_t code = SYSCMD_FIRST; code < SYSCMD_FIRST + SYSCMD_COUNT; code++) {
    sys_command(code);
    EXPECT_EQ(ran(code), 1) << code;
    ASSERT_TRUE(eventually([] { return sys_status() == SYS_IDLE; })) << code;
  }
  // A second look at the counts catches a later command that also ran an earlier routine.
  for (int32_t code = SYSCMD_FIRST; code < SYSCMD_FIRST + SYSCMD_COUNT; code++)
    EXPECT_EQ(ran(code), 1) << code;
}

TEST_F(SysChannel, PostedCommandGoesThroughTakenDoneAcknowledged) {
  hold = true;
  ASSERT_EQ(post_sys_command(SYSCMD_SDRIP_GAIN), 1);
  ASSERT_TRUE(eventually([] { return held.load(); }));
  EXPECT_EQ(sys_status(), SYS_TAKEN);
  EXPECT_EQ(sys_word(), SYSCMD_SDRIP_GAIN);
  EXPECT_EQ(check_sys_command(SYSCMD_SDRIP_GAIN), 0) << "not done yet";

  // A post while Sys is busy changes nothing.
  EXPECT_EQ(post_sys_command(SYSCMD_SDRIP_FREQ), 0);
  EXPECT_EQ(sys_word(), SYSCMD_SDRIP_GAIN);

  hold = false;
  ASSERT_TRUE(eventually([] { return sys_status() == SYS_DONE; }));
  // Someone else's finished command stays for its owner.
  EXPECT_EQ(check_sys_command(SYSCMD_SDRIP_FREQ), 0);
  EXPECT_EQ(sys_status(), SYS_DONE);
  EXPECT_EQ(sys_word(), SYSCMD_SDRIP_GAIN);

  // The owner's check both reports success and frees the slot; Sys goes idle afterwards in its own
  // time, so the status is polled.
  EXPECT_EQ(check_sys_command(SYSCMD_SDRIP_GAIN), 1);
  EXPECT_EQ(sys_word(), SYS_NO_COMMAND);
  ASSERT_TRUE(eventually([] { return sys_status() == SYS_IDLE; }));
  EXPECT_EQ(ran(SYSCMD_SDRIP_GAIN), 1);
  EXPECT_EQ(ran(SYSCMD_SDRIP_FREQ), 0);
}

TEST_F(SysChannel, ConcurrentCallersAreServedOneAtATime) {
  constexpr int callers = 6, rounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < callers; t++)
    threads.emplace_back([t, &finished] {
      // Callers 0 and 4 share a code, as do 1 and 5, so equal commands compete as well as
      // different ones.
      for (int r = 0; r < rounds; r++) sys_command(SYSCMD_OPEN_RXAD + (t % 4));
      finished++;
    });
  bool all = eventually([&finished] { return finished == callers; }, 20000);
  // The flag makes callers that are still polling give up, so that the joins end. The assertion
  // waits until after them, since destroying an unjoined thread ends the program.
  if (!all) kill_all_flag = 1;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(most_inside, 1);
  int total = 0;
  for (int i = 0; i < SYSCMD_COUNT; i++) total += runs[i];
  EXPECT_EQ(total, callers * rounds);
}

TEST_F(SysChannel, StopWhileIdleEndsAtOnce) {
  stop_thread(THREAD_SYS);
  EXPECT_EQ(thread_status[THREAD_SYS], THRSTAT_NONE);
  EXPECT_EQ(thread_command[THREAD_SYS], THRCMD_NONE);
}

TEST_F(SysChannel, StopWithAFinishedCommandWaitingEnds) {
  ASSERT_EQ(post_sys_command(SYSCMD_CLOUDIQ_GAIN), 1);
  ASSERT_TRUE(eventually([] { return sys_status() == SYS_DONE; }));
  // Nobody acknowledges this result, so stop_thread has to break Sys out of that wait.
  stop_thread(THREAD_SYS);
  EXPECT_EQ(thread_status[THREAD_SYS], THRSTAT_NONE);
}

TEST_F(SysChannel, CallerGivesUpWhenTheStopBegins) {
  hold = true;
  ASSERT_EQ(post_sys_command(SYSCMD_SETUP_RX_IO), 1);
  ASSERT_TRUE(eventually([] { return held.load(); }));
  std::atomic<bool> returned{false};
  std::thread caller([&returned] {
    sys_command(SYSCMD_CLOSE_RXDA);
    returned = true;
  });
  platform::sleep_ms(20);
  EXPECT_FALSE(returned) << "the channel is busy";
  kill_all_flag = 1;
  // The hold is still set here, so the caller can return only by noticing the flag.
  EXPECT_TRUE(eventually([&returned] { return returned.load(); }));
  caller.join();
  EXPECT_EQ(ran(SYSCMD_CLOSE_RXDA), 0);
}

TEST_F(SysChannel, UnknownCodeIsRefusedAndTheChannelStaysFree) {
  TmverrRecorder recorder;
  sys_command(99);
  EXPECT_EQ(post_sys_command(119), 0);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{234178, 234178}));
  EXPECT_EQ(sys_status(), SYS_IDLE);
  sys_command(SYSCMD_OPEN_TXDA);
  EXPECT_EQ(ran(SYSCMD_OPEN_TXDA), 1);
}

TEST_F(SysChannel, ClosingCommandRunsAfterTheStopBegan) {
  // The flag that makes a waiting sys_command give up must not keep the closing command from
  // running.
  kill_all_flag = 1;
  sys_closing_command(SYSCMD_TERMINATE_PORTAUDIO);
  EXPECT_EQ(ran(SYSCMD_TERMINATE_PORTAUDIO), 1);
  stop_thread(THREAD_SYS);
  EXPECT_EQ(thread_status[THREAD_SYS], THRSTAT_NONE);
}

TEST_F(SysChannel, ClosingCommandWaitsForABusySysAndReleasesAnAbandonedResult) {
  // A set-up screen that its caller gave up on at the stop: Sys finishes it
  // and then waits for an acknowledgement that nobody will give.
  hold = true;
  ASSERT_EQ(post_sys_command(SYSCMD_SETUP_TX), 1);
  ASSERT_TRUE(eventually([] { return held.load(); }));
  kill_all_flag = 1;
  // The test's own thread is about to block in sys_closing_command, so another one has to lift the
  // hold.
  std::thread release([] {
    platform::sleep_ms(30);
    hold = false;
  });
  sys_closing_command(SYSCMD_TERMINATE_PORTAUDIO);
  release.join();
  EXPECT_EQ(ran(SYSCMD_SETUP_TX), 1);
  EXPECT_EQ(ran(SYSCMD_TERMINATE_PORTAUDIO), 1);
}

TEST_F(SysChannel, ClosingCommandGivesUpAfterItsLimit) {
  double saved_wait = sys_closing_wait;
  sys_closing_wait = 0.05;
  // The hold is kept past the limit of 0.05, so Sys does not become free and the closing routine
  // must not run.
  hold = true;
  ASSERT_EQ(post_sys_command(SYSCMD_SETUP_RX_IO), 1);
  ASSERT_TRUE(eventually([] { return held.load(); }));
  kill_all_flag = 1;
  sys_closing_command(SYSCMD_TERMINATE_PORTAUDIO);
  EXPECT_EQ(ran(SYSCMD_TERMINATE_PORTAUDIO), 0);
  sys_closing_wait = saved_wait;
}

// An input thread that posts a command and is stopped before it checks it.
std::atomic<bool> posted;
void posting_body() {
  int32_t n = current_thread_number();
  thread_body_begin(n);
  posted = post_sys_command(SYSCMD_SDRIP_FREQ) == 1;
  while (thread_body_running(n)) sleep_us(1000);
  // Comes before thread_body_end so that the slot is settled when stop_thread returns. Without it
  // Sys would keep waiting for an acknowledgement and the next caller would find the channel busy.
  settle_sys_command(SYSCMD_SDRIP_FREQ);
  thread_body_end(n);
}

TEST_F(SysChannel, StoppedPosterLeavesTheChannelFree) {
  ThreadBody saved_body = thread_bodies[THREAD_SRIP];
  thread_bodies[THREAD_SRIP] = posting_body;
  posted = false;
  hold = true;
  start_thread(THREAD_SRIP);
  // Sys may start the command before post_sys_command has returned.
  ASSERT_TRUE(eventually([] { return held.load() && posted.load(); }));
  std::thread release([] {
    platform::sleep_ms(20);
    hold = false;
  });
  stop_thread(THREAD_SRIP);
  release.join();
  thread_bodies[THREAD_SRIP] = saved_body;
  EXPECT_EQ(ran(SYSCMD_SDRIP_FREQ), 1);
  ASSERT_TRUE(eventually([] { return sys_status() == SYS_IDLE; }));

  std::atomic<bool> returned{false};
  std::thread caller([&returned] {
    sys_command(SYSCMD_OPEN_RXDA);
    returned = true;
  });
  bool done = eventually([&returned] { return returned.load(); });
  if (!done) kill_all_flag = 1;
  caller.join();
  EXPECT_TRUE(done) << "the next caller must not hang";
}

TEST_F(SysChannel, SettleLeavesAnotherCallersCommandAlone) {
  ASSERT_EQ(post_sys_command(SYSCMD_SDRIP_GAIN), 1);
  ASSERT_TRUE(eventually([] { return sys_status() == SYS_DONE; }));
  // The code does not match the finished command, so the result must stay for its owner to
  // collect.
  settle_sys_command(SYSCMD_SDRIP_FREQ);
  EXPECT_EQ(sys_status(), SYS_DONE);
  EXPECT_EQ(check_sys_command(SYSCMD_SDRIP_GAIN), 1);
}

}  // namespace
