#include "platform/sync.h"

#include <chrono>
#include <optional>

namespace platform {

void event_open(Event& event) {
  std::lock_guard lock(event.mutex);
  // Opening an open event keeps a signal that is already waiting.
  if (!event.open) event.signalled = false;
  event.open = true;
}

void event_close(Event& event) {
  {
    std::lock_guard lock(event.mutex);
    event.open = false;
    event.signalled = false;
  }
  event.condition.notify_all();
}

void event_set(Event& event) {
  {
    std::lock_guard lock(event.mutex);
    if (!event.open) return;
    event.signalled = true;
  }
  event.condition.notify_one();
}

// One look of a waiter holding the lock: true when the signal was taken,
// false when the event closed or the waiter gives up, nothing while it waits on.
static std::optional<bool> wait_outcome(Event& event, const std::function<bool()>& give_up) {
  if (!event.open) return false;
  if (event.signalled) {
    event.signalled = false;
    return true;
  }
  if (give_up && give_up()) return false;
  return std::nullopt;
}

bool event_wait(Event& event, const std::function<bool()>& give_up) {
  std::unique_lock lock(event.mutex);
  for (;;) {
    if (auto outcome = wait_outcome(event, give_up)) return *outcome;
    event.waiters++;
    event.condition.wait(lock);
    event.waiters--;
  }
}

bool event_wait_polling(Event& event, int poll_ms, const std::function<bool()>& give_up) {
  std::unique_lock lock(event.mutex);
  for (;;) {
    if (auto outcome = wait_outcome(event, give_up)) return *outcome;
    event.waiters++;
    event.condition.wait_for(lock, std::chrono::milliseconds(poll_ms));
    event.waiters--;
  }
}

bool event_try_take(Event& event) {
  std::lock_guard lock(event.mutex);
  bool taken = event.signalled;
  event.signalled = false;
  return taken;
}

void event_wake_waiters(Event& event) {
  // Taking the lock orders this wake-up after a waiter's give-up check.
  { std::lock_guard lock(event.mutex); }
  event.condition.notify_all();
}

int event_waiter_count(Event& event) {
  std::lock_guard lock(event.mutex);
  return event.waiters;
}

}  // namespace platform
