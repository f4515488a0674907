/*
 * Three kinds of waiting: events whose signal is used up by one waiter, manual events that stay
 * set until reset, and named mutexes that also exclude other processes. The event kinds change
 * their state under the event's own lock and notify afterwards, and waiters test that state again
 * after every wake-up. Waiting for the first of several manual events adds a per-call waiter that
 * each event tells when it is set. A named mutex combines a recursive lock for threads with a file
 * lock for processes.
 */
#include "platform/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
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
  // Every waiter has to leave when the event closes, unlike a signal, which serves just one.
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
    // Clearing the signal under the same lock that tested it ensures that one event_set releases
    // one waiter at most.
    event.signalled = false;
    return true;
  }
  // Asked only when no signal waits, so a signal already there is taken even by a waiter about to
  // give up. It runs with the event's lock held and should be quick.
  if (give_up && give_up()) return false;
  return std::nullopt;
}

bool event_wait(Event& event, const std::function<bool()>& give_up) {
  std::unique_lock lock(event.mutex);
  for (;;) {
    if (auto outcome = wait_outcome(event, give_up)) return *outcome;
    // Counted just around the sleep, under the lock, so event_waiter_count reports waiters that
    // have really gone to sleep.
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
    // The result is ignored: timeout or wake-up, the loop looks again, so give_up is asked at
    // least about every poll_ms without anyone calling event_wake_waiters.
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

namespace platform {

// Lives on the stack of one manual_event_wait_first call while the events hold pointers to it. The
// woken flag remembers a set that comes before the waiter sleeps.
struct ManualEventWaiter {
  std::mutex mutex;
  std::condition_variable condition;
  bool woken = false;
};

void manual_event_set(ManualEvent& event) {
  std::vector<ManualEventWaiter*> watchers;
  {
    std::lock_guard lock(event.mutex);
    event.signalled = true;
    watchers = event.watchers;
    // Watchers unregister under the event's lock, so each one lives until
    // it has been told.
    for (ManualEventWaiter* watcher : watchers) {
      std::lock_guard watcher_lock(watcher->mutex);
      watcher->woken = true;
      watcher->condition.notify_all();
    }
  }
  event.condition.notify_all();
}

void manual_event_reset(ManualEvent& event) {
  std::lock_guard lock(event.mutex);
  event.signalled = false;
}

bool manual_event_is_set(ManualEvent& event) {
  std::lock_guard lock(event.mutex);
  return event.signalled;
}

// A negative timeout waits without limit and zero just tests. The signal stays set, so several
// waiters can pass on one set.
bool manual_event_wait(ManualEvent& event, int timeout_ms) {
  std::unique_lock lock(event.mutex);
  if (timeout_ms < 0) {
    event.condition.wait(lock, [&] { return event.signalled; });
    return true;
  }
  return event.condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return event.signalled; });
}

// When several events are set, the lowest index wins.
static int first_set(ManualEvent* const* events, int count) {
  for (int i = 0; i < count; ++i)
    if (manual_event_is_set(*events[i])) return i;
  return -1;
}

int manual_event_wait_first(ManualEvent* const* events, int count, int timeout_ms) {
  ManualEventWaiter waiter;
  // Registration comes before the first look at the events; a set that falls between that look and
  // the sleep then leaves woken true, and the sleep is skipped.
  for (int i = 0; i < count; ++i) {
    std::lock_guard lock(events[i]->mutex);
    events[i]->watchers.push_back(&waiter);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int found;
  while ((found = first_set(events, count)) < 0) {
    std::unique_lock lock(waiter.mutex);
    if (!waiter.woken) {
      if (timeout_ms < 0) {
        waiter.condition.wait(lock, [&] { return waiter.woken; });
      } else if (!waiter.condition.wait_until(lock, deadline, [&] { return waiter.woken; })) {
        // manual_event_set takes the event's lock and then the waiter's, so the waiter's must be
        // released before the events are locked, or the two could deadlock. This last look catches
        // a set that arrived right at the deadline.
        lock.unlock();
        found = first_set(events, count);
        break;
      }
    }
    waiter.woken = false;
  }
  for (int i = 0; i < count; ++i) {
    std::lock_guard lock(events[i]->mutex);
    // Must happen before returning, since the waiter is about to go out of scope. It removes every
    // copy of the pointer, so an event listed twice is cleaned up too.
    std::erase(events[i]->watchers, &waiter);
  }
  return found;
}

namespace {

// depth and fd are touched only by the thread that holds in_process.
struct NamedMutex {
  std::recursive_mutex in_process;
  int depth = 0;
  int fd = -1;
};

std::mutex named_mutexes_lock;
std::map<std::string, std::unique_ptr<NamedMutex>> named_mutexes;

// Entries are never removed, so the reference stays valid after the map's lock is released.
NamedMutex& named_mutex(const std::string& name) {
  std::lock_guard lock(named_mutexes_lock);
  auto& entry = named_mutexes[name];
  if (!entry) entry = std::make_unique<NamedMutex>();
  return *entry;
}

std::string runtime_directory() {
  for (const char* variable : {"TAMREL_RUNTIME_DIR", "XDG_RUNTIME_DIR"})
    if (const char* dir = getenv(variable); dir && *dir) return std::string(dir) + "/";
  return "/tmp/";
}

}  // namespace

std::string named_mutex_file(const std::string& name) { return runtime_directory() + name + ".lock"; }

bool named_mutex_lock(const std::string& name) {
  NamedMutex& mutex = named_mutex(name);
  mutex.in_process.lock();
  // Only the outermost lock opens the file. A nested one on the same thread just raises depth,
  // because a second flock through a new descriptor would wait for the first.
  if (mutex.depth == 0) {
    int fd = open(named_mutex_file(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      mutex.in_process.unlock();
      return false;
    }
    // A signal handler can interrupt the wait, which is then started again.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    mutex.fd = fd;
  }
  ++mutex.depth;
  return true;
}

// Must be called by the thread that locked, once per successful lock: after two locks, the first
// unlock lowers depth to 1 and keeps the file lock. The file itself stays on disk for the next
// user.
void named_mutex_unlock(const std::string& name) {
  NamedMutex& mutex = named_mutex(name);
  if (--mutex.depth == 0) {
    close(mutex.fd);  // frees the flock
    mutex.fd = -1;
  }
  mutex.in_process.unlock();
}

}  // namespace platform
