// Auto-reset events and critical sections.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// An auto-reset event: one set releases one waiter, or the next one to wait.
// A closed event releases its waiters and does not block new ones.
struct Event {
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
  bool open = false;
  // Threads asleep in a wait on the event.
  int waiters = 0;
};

void event_open(Event& event);
void event_close(Event& event);
void event_set(Event& event);
// Returns true when the event's signal was taken; false when the event is
// closed or `give_up` turned true (checked whenever the waiter is woken).
bool event_wait(Event& event, const std::function<bool()>& give_up);
// As event_wait, and also looks at `give_up` every `poll_ms` milliseconds,
// for waiters whose stop nobody announces on the event.
bool event_wait_polling(Event& event, int poll_ms, const std::function<bool()>& give_up);
// Takes a waiting signal without blocking; false when there is none.
bool event_try_take(Event& event);
// Makes every waiter look at its give-up condition again.
void event_wake_waiters(Event& event);
// The threads asleep in a wait on the event just now.
int event_waiter_count(Event& event);

// Re-entrant, as the program's locking expects.
using CriticalSection = std::recursive_mutex;

}  // namespace platform
