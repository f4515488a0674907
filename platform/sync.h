// Auto-reset and manual-reset events, critical sections and named mutexes.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

// A manual-reset event: set releases every waiter and stays set until reset.
struct ManualEvent;
struct ManualEventWaiter;
struct ManualEvent {
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
  // Waiters on several events at once, told of every set.
  std::vector<ManualEventWaiter*> watchers;
};

void manual_event_set(ManualEvent& event);
void manual_event_reset(ManualEvent& event);
bool manual_event_is_set(ManualEvent& event);
// Waits for the event; false when `timeout_ms` (negative: no limit) ran out.
bool manual_event_wait(ManualEvent& event, int timeout_ms);
// Waits until one of the events is set: the index of the first of them that
// is, or -1 when `timeout_ms` (negative: no limit) ran out.
int manual_event_wait_first(ManualEvent* const* events, int count, int timeout_ms);

// A mutex shared by every process of the machine that names it: flock on a
// lock file of that name in the runtime directory (TAMREL_RUNTIME_DIR, else
// XDG_RUNTIME_DIR, else /tmp). Re-entrant on the thread that holds it; a
// process that ends frees it. Lock waits without a time limit; false when
// the lock file cannot be made (errno tells why).
bool named_mutex_lock(const std::string& name);
void named_mutex_unlock(const std::string& name);
std::string named_mutex_file(const std::string& name);

// Re-entrant, as the program's locking expects.
using CriticalSection = std::recursive_mutex;

}  // namespace platform
