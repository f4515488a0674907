#include "platform/sync.h"

#include <chrono>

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

bool event_wait(Event& event, const std::function<bool()>& give_up) {
  std::unique_lock lock(event.mutex);
  for (;;) {
    if (!event.open) return false;
    if (event.signalled) {
      event.signalled = false;
      return true;
    }
    if (give_up && give_up()) return false;
    event.condition.wait(lock);
  }
}

bool event_wait_polling(Event& event, int poll_ms, const std::function<bool()>& give_up) {
  std::unique_lock lock(event.mutex);
  for (;;) {
    if (!event.open) return false;
    if (event.signalled) {
      event.signalled = false;
      return true;
    }
    if (give_up && give_up()) return false;
    event.condition.wait_for(lock, std::chrono::milliseconds(poll_ms));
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

}  // namespace platform
