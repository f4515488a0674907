// Numbered auto-reset events, the numbered critical sections, clocks,
// sleeping, the random generator and the debug log.
#pragma once

#include <atomic>
#include <cstdint>

enum EventNumber : int32_t {
  EVENT_TIMF1_DATA = 0,
  EVENT_FFT_DATA = 1,
  EVENT_DA_START = 2,
  EVENT_BASEB_DATA = 3,
  EVENT_TIMF2_WORK = 4,
  EVENT_FFT2_DATA = 5,
  EVENT_SCREEN = 6,
  EVENT_PERS = 7,
  EVENT_FFT1_CORRECT = 8,
  EVENT_FFT1_WORKER = 9,  // 9..14, one per fft1 worker
  EVENT_ONYR = 15,
  EVENT_NET_SEND = 16,
  EVENT_RXDB = 17,
  EVENT_RX_SOUND = 18,
  EVENT_WRAW = 19,
  EVENT_SYS = 20,
  EVENT_KILL = 21,
  EVENT_TX_DATA = 23,
  EVENT_KEYBOARD = 24,
  EVENT_EXTIO_DATA = 25,
  EVENT_SDR_DATA = 27,
  EVENT_TX_SOUND = 29,
};
constexpr int EVENT_COUNT = 30;
// Events 0..16 live while a mode runs.
constexpr int MODE_EVENT_COUNT = 17;

void create_event(int32_t n);
void set_event(int32_t n);
// Waits without time-out for the event. Also returns, without taking the
// signal, when the event is closed, when the stop of everything begins
// (except for thread Sys, which serves the closing) and when the calling
// thread's slot is told to stop.
void wait_event(int32_t n);
void close_event(int32_t n);
// Takes a pending signal without waiting; false when none was pending.
bool take_event(int32_t n);
bool event_exists(int32_t n);
void create_mode_events();
void close_mode_events();
// Lets every waiter look at its stop conditions again.
void wake_event_waiters();
// The threads asleep in `wait_event` on the event just now.
int32_t event_waiters(int32_t n);

// 0 the parallel-port unit and TX PTT state, 1 the fft1 power sums,
// 2 the Si570 USB device, 3 the S-meter reading and its file.
void enter_critical(int index);
void leave_critical(int index);

// Sets the counter base; start-up calls it once (current_time does it too
// when nobody has).
void init_clock_base();
// Seconds from the high-resolution counter; also kept in `recent_time`.
double current_time();
int32_t get_ms_of_day();
int32_t get_utc_seconds();
// The UTC formula alone, for a given calendar time.
int32_t utc_seconds_of(int year, int month, int day, int hour, int minute, int second);
double thread_cpu_time(int32_t thread_number);
void process_cpu_times(double& process_seconds, double& available_seconds);
void sleep_us(int32_t microseconds);
// The tests' clock: every sleep_us lasts its time divided by this (but at
// least 1 ms when it was asked for one), so that waits with long limits
// reach them quickly. 1 in the program.
extern std::atomic<int32_t> sleep_divisor;
void yield_thread();

double random_uniform();
float gauss_noise(float level);

void log_line(const char* text);

// Every thread that reads the clock writes it.
extern std::atomic<double> recent_time;
extern uint64_t counter_frequency;
extern uint32_t counter_start_high;
extern uint32_t random_seed;
