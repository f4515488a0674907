/*
 * Checks, with real threads, an event that stays set until it is reset and a mutex shared by name.
 * The event tests release waiting threads and then read the state with short timeouts. A timeout
 * of -1 waits without limit, so a lost wake-up shows as a hang rather than a failed check. The
 * mutex test balances locks against unlocks while a second thread tries to enter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"

TEST(ManualEvent, SetReleasesEveryWaiterAndStaysSet) {
  platform::ManualEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (platform::manual_event_wait(event, -1)) ++released;
    });
  platform::manual_event_set(event);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 3);
  EXPECT_TRUE(platform::manual_event_wait(event, 0));
  platform::manual_event_reset(event);
  EXPECT_FALSE(platform::manual_event_wait(event, 10));
}

TEST(ManualEvent, WaitForTheFirstOfSeveral) {
  platform::ManualEvent events[3];
  platform::ManualEvent* all[3] = {&events[0], &events[1], &events[2]};
  EXPECT_EQ(platform::manual_event_wait_first(all, 3, 10), -1);
  platform::manual_event_set(events[2]);
  EXPECT_EQ(platform::manual_event_wait_first(all, 3, 0), 2);
  // Events 1 and 2 are now both set and the lower index wins, although 2 was set first.
  platform::manual_event_set(events[1]);
  EXPECT_EQ(platform::manual_event_wait_first(all, 3, -1), 1);
  platform::manual_event_reset(events[1]);
  platform::manual_event_reset(events[2]);
  std::thread setter([&] { platform::manual_event_set(events[0]); });
  EXPECT_EQ(platform::manual_event_wait_first(all, 3, -1), 0);
  setter.join();
}

// A process-wide mutex is re-entrant on the thread that holds it and keeps
// the other threads out.
TEST(NamedMutex, ReentrantOnItsThreadOnly) {
  const std::string name = "tamrel_named_mutex_test";
  ASSERT_TRUE(platform::named_mutex_lock(name));
  ASSERT_TRUE(platform::named_mutex_lock(name));
  std::atomic<bool> taken{false};
  std::thread other([&] {
    platform::named_mutex_lock(name);
    taken = true;
    platform::named_mutex_unlock(name);
  });
  // Two locks need two unlocks: this one leaves the mutex held once, so the other thread must
  // still be waiting after the pause.
  platform::named_mutex_unlock(name);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  platform::named_mutex_unlock(name);
  other.join();
  EXPECT_TRUE(taken);
}
