// Numbered events, clocks, sleeps and the noise generators.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "support.h"

namespace {

// Checks the numbered events with real threads, then the clocks, the noise sources and the log
// call. The event tests share this one event number, so each closes it before ending and leaves no
// signal or waiter to the next. They wait for event_waiters to reach a count before acting, since
// a started thread is not yet a waiting one.
constexpr int32_t EV = EVENT_TX_SOUND;

TEST(Events, OneSetReleasesOneWaiter) {
  create_event(EV);
  std::atomic<int> released{0};
  std::thread a([&] { wait_event(EV); released++; });
  std::thread b([&] { wait_event(EV); released++; });
  // Both threads must be asleep first; otherwise the set could be kept for a late one and would
  // not show that a single waiter is chosen.
  ASSERT_TRUE(eventually([] { return event_waiters(EV) == 2; }));
  set_event(EV);
  ASSERT_TRUE(eventually([&] { return released == 1; }));
  EXPECT_EQ(event_waiters(EV), 1) << "the other one waits on";
  EXPECT_EQ(released, 1);
  set_event(EV);
  ASSERT_TRUE(eventually([&] { return released == 2; }));
  a.join();
  b.join();
  close_event(EV);
}

TEST(Events, SetBeforeTheWaitIsKept) {
  create_event(EV);
  set_event(EV);
  set_event(EV);  // auto-reset: two sets before a wait are one signal
  std::atomic<bool> done{false};
  std::thread t([&] { wait_event(EV); done = true; });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  t.join();
  std::atomic<bool> second{false};
  std::thread u([&] { wait_event(EV); second = true; });
  // The first thread used up the only signal, so this one has to sleep. Had both sets been
  // counted, it would pass straight through and never be seen waiting.
  ASSERT_TRUE(eventually([] { return event_waiters(EV) == 1; }));
  EXPECT_FALSE(second);
  close_event(EV);  // closing releases the waiter
  ASSERT_TRUE(eventually([&] { return second.load(); }));
  u.join();
}

TEST(Events, ClosedEventDoesNotBlock) {
  // Closes whatever may exist under this number, so the wait below meets an event that is not
  // there and must return by itself.
  close_event(EV);
  std::atomic<bool> done{false};
  std::thread t([&] { wait_event(EV); done = true; });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  t.join();
  EXPECT_FALSE(event_exists(EV));
}

TEST(Events, StopOfEverythingReleasesWaiters) {
  create_event(EV);
  std::atomic<bool> done{false};
  std::thread t([&] { wait_event(EV); done = true; });
  // The stop must find the thread asleep in its wait, not before it.
  ASSERT_TRUE(eventually([] { return event_waiters(EV) == 1; }));
  // The flag goes up before the wake, so a woken waiter that checks it finds the stop already
  // declared.
  kill_all_flag = 1;
  wake_event_waiters();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  t.join();
  // The flag is global and would otherwise carry the stop into the tests that follow.
  kill_all_flag = 0;
  close_event(EV);
}

TEST(Clocks, CurrentTimeAdvancesFromSmallPositiveValues) {
  init_clock_base();
  double t0 = current_time();
  EXPECT_GE(t0, 0);
  EXPECT_LT(t0, 4.3);  // at most 2^32 ns after the origin
  sleep_us(3000);
  double t1 = current_time();
  EXPECT_GE(t1 - t0, 0.0029);
  // Exact equality holds because recent_time keeps the very value that the latest current_time
  // call returned.
  EXPECT_EQ(recent_time, t1);
}

TEST(Clocks, UtcSecondsFormula) {
  struct Case {
    int year, month, day, hour, minute, second;
    int32_t expected;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {1972, 3, 1, 0, 0, 0, 790 * 86400},
      {1972, 2, 29, 0, 0, 0, 789 * 86400},
      {2000, 3, 1, 0, 0, 0, 951868800},
      {2000, 2, 28, 23, 59, 59, 951782399},
      {2026, 12, 21, 18, 30, 15, 1797877815},
  };
  // The cases straddle leap days: 1 March 1972 is day 730 + 31 + 29 = 790, and 28 February 2000 at
  // 23:59:59 lies a day and a second before 1 March.
  for (const Case& c : cases)
    EXPECT_EQ(utc_seconds_of(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  int32_t now = get_utc_seconds();
  EXPECT_NEAR(now, static_cast<double>(time(nullptr)), 2);
  int32_t ms = get_ms_of_day();
  EXPECT_NEAR(ms / 1000, time(nullptr) % 86400, 2);
}

TEST(Noise, UniformAndGaussianSources) {
  random_seed = 4711;
  // One generator step: 4711 * 16807 = 79177777 is still below 2^31, so no reduction applies and
  // the result is about 0.0369.
  EXPECT_DOUBLE_EQ(random_uniform(), 4711.0 * 16807.0 / 2147483648.0);
  for (float level : {0.0f, 20.0f}) {
    double sum = 0, sum2 = 0;
    const int n = 200000;
    for (int i = 0; i < n; i++) {
      double v = gauss_noise(level);
      sum += v;
      sum2 += v * v;
    }
    double sigma = std::sqrt(sum2 / n - (sum / n) * (sum / n));
    // The deviation doubles for every 2 units of level: level 0 gives 1 and level 20 gives 1024.
    // Over 200000 samples its statistical error is near 0.16 %, well inside the 1 % allowed.
    EXPECT_NEAR(sigma, std::pow(2.0, level / 2), 0.01 * std::pow(2.0, level / 2));
  }
}

TEST(DebugLog, SilentWithoutALog) {
  TmverrRecorder recorder;
  log_line("nothing happens");
  EXPECT_TRUE(recorded_errors().empty());
}

}  // namespace
