// Threads, priorities, processor count, sleeping and yielding.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

enum class Priority { normal, highest, time_critical };

struct Thread;
// Kept after the thread has ended, so its processor time stays readable.
using ThreadHandle = std::shared_ptr<Thread>;

// Starts `routine` on a new thread; null when the system refuses.
ThreadHandle thread_create(std::function<int()> routine);
// Tests set this to make that many of the next creations fail.
extern std::atomic<int> thread_create_failures;
// Waits without time-out until the thread has ended.
void thread_join(const ThreadHandle& thread);
bool thread_finished(const ThreadHandle& thread);
// Processor seconds (kernel and user) used by the thread, also after its end.
double thread_cpu_seconds(const ThreadHandle& thread);

// Best effort: false when the system refuses the change.
bool set_current_thread_priority(Priority priority);
// Raises the priority of the calling thread and of every thread it starts
// later: 1 above normal, 2 high, 3 the highest. 0 when the system took it,
// else the system's error number.
int set_process_priority(int level);

// Processors this process may run on.
int processor_count();

void yield();
void sleep_ms(int milliseconds);

}  // namespace platform
