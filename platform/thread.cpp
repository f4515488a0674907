/*
 * Runs routines on std::thread and sets priorities, sleeps and counts processors through Linux
 * calls. The creator and the running thread share one record, in which the thread leaves its
 * processor time before it marks itself finished. Readers depend on that order when they switch
 * from the live clock to the stored time.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace platform {

struct Thread {
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<double> final_cpu_seconds{0.0};
  // A joinable std::thread ends the program when destroyed, so a thread nobody joined is detached.
  ~Thread() {
    if (thread.joinable()) thread.detach();
  }
};

static double seconds_of(const timespec& ts) { return ts.tv_sec + ts.tv_nsec * 1e-9; }

std::atomic<int> thread_create_failures{0};

ThreadHandle thread_create(std::function<int()> routine) {
  // The second test decides on the value before the decrement, so two creations at once cannot
  // both use up the last failure.
  if (thread_create_failures > 0 && thread_create_failures-- > 0) return nullptr;
  auto handle = std::make_shared<Thread>();
  Thread* raw = handle.get();
  try {
    // The routine's thread holds a reference too: the record outlives both sides.
    raw->thread = std::thread([raw, keep = handle, routine = std::move(routine)]() mutable {
      routine();
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      raw->final_cpu_seconds = seconds_of(ts);
      raw->finished = true;
      keep.reset();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return handle;
}

void thread_join(const ThreadHandle& thread) {
  // A thread that joined itself would wait forever, so that call does nothing.
  if (thread && thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id())
    thread->thread.join();
}

bool thread_finished(const ThreadHandle& thread) { return !thread || thread->finished; }

double thread_cpu_seconds(const ThreadHandle& thread) {
  if (!thread) return 0;
  // The thread may end while its clock is read; the second look at `finished` then discards the
  // reading in favour of the stored time.
  if (!thread->finished && thread->thread.joinable()) {
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread->thread.native_handle(), &clock) == 0 &&
        clock_gettime(clock, &ts) == 0 && !thread->finished)
      return seconds_of(ts);
  }
  return thread->final_cpu_seconds;
}

bool set_current_thread_priority(Priority priority) {
  int nice_value = 0;
  switch (priority) {
    // No system call is made, so the thread keeps the nice value it has.
    case Priority::normal: return true;
    case Priority::highest: nice_value = -10; break;
    case Priority::time_critical: nice_value = -15; break;
  }
  // Linux keeps a nice value per thread; an ordinary user may not lower it.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice_value) == 0;
}

int set_process_priority(int level) {
  static const int nice_values[4] = {0, -5, -10, -20};
  if (level < 1 || level > 3) return 0;
  // The nice value of this thread, which threads started later inherit.
  id_t self = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, self, nice_values[level]) != 0) return errno;
  // getpriority can return -1 as a real nice value, so only errno tells an error apart.
  errno = 0;
  int now = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return errno;
  return now == nice_values[level] ? 0 : EPERM;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

void yield() { sched_yield(); }

void sleep_ms(int milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return;
  }
  timespec ts{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // An interrupted sleep leaves the remaining time in ts, and the loop sleeps just that.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace platform
