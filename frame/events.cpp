/*
 * Keeps a table of numbered events and four numbered locks, and puts the platform's clocks and
 * sleeps behind plain functions. The mode's events are opened and closed as a block, and the
 * blocking wait carries its own stop conditions, so a thread sleeps until it is signalled or told
 * to end. Counter readings are taken against a base set on first need, and a good reading also
 * refreshes the shared latest time. The random generator advances one shared seed.
 */
#include "frame/events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

static platform::Event event_table[EVENT_COUNT];
static platform::CriticalSection critical_sections[4];

std::atomic<double> recent_time;
uint64_t counter_frequency;
uint32_t counter_start_high;
uint32_t random_seed = 4711;
static FILE* debug_log = nullptr;

void create_event(int32_t n) { platform::event_open(event_table[n]); }

void set_event(int32_t n) { platform::event_set(event_table[n]); }

void wait_event(int32_t n) {
  int32_t slot = current_thread_number();
  // The test passed here tells the wait to give up. A thread without a slot has a negative number
  // and can only be stopped by the kill flag, and the slot check also keeps that number from
  // indexing thread_command.
  platform::event_wait(event_table[n], [slot] {
    if (kill_all_flag && slot != THREAD_SYS) return true;
    return slot >= 0 && thread_command[slot] == THRCMD_STOP;
  });
}

void close_event(int32_t n) { platform::event_close(event_table[n]); }

bool take_event(int32_t n) { return platform::event_try_take(event_table[n]); }

bool event_exists(int32_t n) {
  // The open flag is read under the event's own mutex. tmverr relies on the answer to choose
  // between an orderly stop and ending the process.
  std::lock_guard lock(event_table[n].mutex);
  return event_table[n].open;
}

void create_mode_events() {
  for (int n = 0; n < MODE_EVENT_COUNT; n++) create_event(n);
}

void close_mode_events() {
  // Two short sleeps let the stopped threads leave their waits first.
  sleep_us(50000);
  sleep_us(50000);
  for (int n = 0; n < MODE_EVENT_COUNT; n++) close_event(n);
}

// A change of kill_all_flag does not signal an event by itself, so kill_all calls this right after
// raising the flag.
void wake_event_waiters() {
  for (platform::Event& event : event_table) platform::event_wake_waiters(event);
}

int32_t event_waiters(int32_t n) { return platform::event_waiter_count(event_table[n]); }

// The index goes straight into the array, so it must be 0 to 3, and each enter needs its leave on
// the same thread.
void enter_critical(int index) { critical_sections[index].lock(); }
void leave_critical(int index) { critical_sections[index].unlock(); }

void init_clock_base() {
  uint64_t counts = 0;
  counter_frequency = platform::performance_frequency();
  if (counter_frequency == 0) tmverr(1215);
  if (!platform::read_performance_counter(counts)) tmverr(1216);
  counter_start_high = static_cast<uint32_t>(counts >> 32);
}

double current_time() {
  // A frequency of 0 marks a base that has not been set yet.
  if (counter_frequency == 0) init_clock_base();
  uint64_t counts = 0;
  if (!platform::read_performance_counter(counts)) {
    tmverr(10002);
    return 0;
  }
  // Only the high word of the start is taken off, so the first readings are
  // small positive numbers rather than 0.
  uint32_t high = static_cast<uint32_t>(counts >> 32);
  uint32_t low = static_cast<uint32_t>(counts);
  // The difference of the high words is unsigned and so survives a wrap. With a 10 MHz counter, a
  // start high word of 5 and a reading of high 6, low 0, the result is 4294967296 / 10000000,
  // about 429.5 s.
  double t = (static_cast<double>(high - counter_start_high) * 4294967296.0 + low) /
             static_cast<double>(counter_frequency);
  recent_time.store(t, std::memory_order_relaxed);
  return t;
}

int32_t get_ms_of_day() {
  platform::UtcTime t = platform::utc_now();
  return t.hour * 3600000 + t.minute * 60000 + t.second * 1000 + t.millisecond;
}

int32_t utc_seconds_of(int year, int month, int day, int hour, int minute, int second) {
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = day - 1;
  for (int m = 1; m < month; m++) days += month_days[m - 1];
  // 719050 is 1970 * 365, so 1 January 1970 gives day 0. The division adds a day for each leap
  // year already past: 1973 gives 1095 + 1 = 1096.
  int d = year * 365 + days + (year - 1969) / 4 - 719050;
  if (year % 4 == 0) {
    d++;
    // Before March the leap day of this year is still to come, so the day just added is taken
    // back.
    if (month <= 2) d--;
  }
  return d * 86400 + hour * 3600 + minute * 60 + second;
}

int32_t get_utc_seconds() {
  platform::UtcTime t = platform::utc_now();
  return utc_seconds_of(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

double thread_cpu_time(int32_t thread_number) {
  // Seconds as 100 ns units in two 32-bit halves, scaled as the load
  // display has always scaled them.
  double seconds = platform::thread_cpu_seconds(thread_handle(thread_number));
  uint64_t units = static_cast<uint64_t>(seconds * 1e7);
  double high = static_cast<double>(units >> 32);
  double low = static_cast<double>(units & 0xffffffffu);
  // 2^32 units of 100 ns last about 429.5 s, so 10 s of work gives 0 + 0.02328 in the bracket and
  // comes out as 10 again, within the rounding of the factor.
  return (high + low / 4294967296.0) * 429.5;
}

void process_cpu_times(double& process_seconds, double& available_seconds) {
  double seconds = 0;
  if (platform::process_cpu_seconds(seconds)) {
    process_seconds = seconds;
    // Elapsed counter time times the processors: 10 s on 4 processors make 40 s available.
    available_seconds = current_time() * no_of_processors;
  } else {
    process_seconds = 0;
    available_seconds = 0;
  }
}

std::atomic<int32_t> sleep_divisor{1};

void sleep_us(int32_t microseconds) {
  // A shortened sleep keeps its millisecond: polls counted against a limit
  // must still give other threads their time.
  int32_t ms = microseconds / sleep_divisor / 1000;
  // With a divisor of 100, a sleep of 10000 gives 10000 / 100 / 1000 = 0 and is raised to 1 ms.
  // Requests below 1000 pass 0 on.
  platform::sleep_ms(microseconds >= 1000 ? std::max(ms, 1) : 0);
}

void yield_thread() { platform::yield(); }

double random_uniform() {
  // The product needs 64 bits before the remainder is taken. The first call turns 4711 into
  // 79177777 and returns about 0.0369; results stay above 0 and below 1.
  random_seed = static_cast<uint32_t>((static_cast<uint64_t>(random_seed) * 16807u) % 2147483647u);
  return random_seed * (1.0 / 2147483648.0);
}

float gauss_noise(float level) {
  double u1 = random_uniform();
  double u2 = random_uniform();
  // ln(0) cannot come from the generator: its seed never reaches 0.
  return static_cast<float>(std::pow(2.0, level / 2.0) * std::sin(2 * M_PI * u1) *
                            std::sqrt(-2.0 * std::log(u2)));
}

void log_line(const char* text) {
  // No routine opens the debug log; without it a line goes nowhere.
  if (!debug_log) return;
  fprintf(debug_log, " %s\n", text);
  fflush(debug_log);
}
