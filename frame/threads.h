// The thread table: 53 numbered slots, each with a tag, a body, a priority,
// a wake event and the command and status words through which a controller
// and the thread talk.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread.h"

enum ThreadNumber : int32_t {
  THREAD_RXAD = 0,
  THREAD_RXRN = 1,
  THREAD_RXFN = 2,
  THREAD_RXFI = 3,
  THREAD_SR14 = 4,
  THREAD_RXDA = 5,
  THREAD_SCRE = 6,
  THREAD_TXAD = 7,
  THREAD_TXDA = 8,
  THREAD_WDSP = 9,
  THREAD_NDSP = 10,
  THREAD_CMDS = 11,
  THREAD_TXTE = 12,
  THREAD_POWT = 13,
  THREAD_ADTE = 14,
  THREAD_C_IQ = 15,
  THREAD_C_IN = 16,
  THREAD_C_FI = 17,
  THREAD_TUNE = 18,
  THREAD_SERV = 19,
  THREAD_PERS = 20,
  THREAD_RADR = 21,
  THREAD_FFT2 = 22,
  THREAD_TF2 = 23,
  THREAD_RXDB = 24,
  THREAD_SYS = 25,
  THREAD_SRIP = 26,
  THREAD_KEST = 27,
  THREAD_HWAR = 28,
  THREAD_EXIO = 29,
  THREAD_WRAW = 30,
  THREAD_RTL = 31,
  THREAD_RTLS = 32,
  THREAD_MIRI = 33,
  THREAD_BLAD = 34,
  THREAD_9842 = 35,
  THREAD_HPSD = 36,
  THREAD_MIRS = 37,
  THREAD_BL_S = 38,
  THREAD_AFED = 39,
  THREAD_F1C1 = 40,
  THREAD_F1B1 = 41,
  THREAD_F1B2 = 42,
  THREAD_F1B3 = 43,
  THREAD_F1B4 = 44,
  THREAD_F1B5 = 45,
  THREAD_F1B6 = 46,
  THREAD_ONYR = 47,
  THREAD_HVXS = 48,
  THREAD_AIR = 49,
  THREAD_CLIQ = 50,
  THREAD_SEND = 51,
  THREAD_AIRSPYHF = 52,
};
constexpr int THREAD_COUNT = 53;

enum ThreadCommand : int32_t {
  THRCMD_NONE = 0,
  THRCMD_RUN = 2,
  THRCMD_PAUSE = 4,
  THRCMD_IDLE = 11,
  THRCMD_STOP = -1,
};

enum ThreadStatus : int32_t {
  THRSTAT_NONE = 0,
  THRSTAT_STARTED = 1,
  THRSTAT_RUNNING = 2,
  THRSTAT_PAUSED = 4,
  THRSTAT_WAITING = 7,
  THRSTAT_IDLE = 11,
  THRSTAT_RETURNED = 12,
  THRSTAT_WAIT_INPUT = 13,  // narrowband thread waiting for input before the RX output starts
};

// No wake event; or a thread that ends by itself when the thread driving it
// stops, which the stop of everything leaves alone.
constexpr int32_t NO_WAKE_EVENT = -1;
constexpr int32_t ENDS_BY_ITSELF = -2;

using ThreadBody = void (*)();
enum class ThreadPriority { normal, highest, time_critical, own };

extern const char* const thread_tags[THREAD_COUNT];
extern const ThreadPriority thread_priorities[THREAD_COUNT];
extern const int32_t thread_events[THREAD_COUNT];
// The body each slot runs; null for the slots that are never started.
// app/ fills the table at start-up; tests put bodies of their own here.
extern ThreadBody thread_bodies[THREAD_COUNT];
// An input thread may be blocked inside its device library: while a
// receiver is open (`rx_device_state`), a stop that has polled the slot
// `polls` times closes the device once, which releases the read. app/
// fills the table; a null `close` has none.
struct StopDeviceClose {
  int32_t polls;
  void (*close)();
};
extern StopDeviceClose stop_device_close[THREAD_COUNT];
extern std::atomic<int32_t> thread_command[THREAD_COUNT];
extern std::atomic<int32_t> thread_status[THREAD_COUNT];
extern platform::ThreadHandle thread_handles[THREAD_COUNT];
// The slot's handle, for threads other than its controller.
platform::ThreadHandle thread_handle(int32_t n);

void start_thread(int32_t n);
void stop_thread(int32_t n);
void pause_thread(int32_t n);
void resume_thread(int32_t n);
void pause_screen();
// Sets EVENT_SCREEN; with two or more processors it also restarts the
// input side's countdown to the next wake-up.
void wake_screen_thread();
// Every input thread sets both to max(1, trunc(0.1 x interrupt rate)) at its
// start; the screen is woken every `screen_wake_blocks` blocks.
extern std::atomic<int32_t> screen_wake_countdown;
extern std::atomic<int32_t> screen_wake_blocks;
void join_thread(int32_t n);
void clear_global_state();

// The slot whose body runs on the calling thread, or -1 outside the table.
int32_t current_thread_number();

// Helpers for bodies: the protocol's entry and exit steps.
// Sets status 2.
void thread_body_begin(int32_t n);
// True while the body should work: command 2 and no stop of everything. On
// command 4 it shows status 4 and sleeps until the command changes.
bool thread_body_running(int32_t n);
// Status 12, then waits for command 0 (or the stop of everything).
void thread_body_end(int32_t n);

// A body with nothing to do: follows the protocol, waiting on its wake event,
// until it is stopped. Holds the place of bodies not written yet.
void thread_body_idle(int32_t n);
