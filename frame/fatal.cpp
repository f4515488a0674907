/*
 * Turns an error number from any thread into one orderly stop of the program. The failing thread
 * stores its code, signals the kill event and sleeps, while a watcher thread wakes on that event,
 * raises the global kill flag and stops the workers. The watcher has to be started first; until
 * its event exists an error ends the process directly. Workers that do not end in time lead to an
 * abort.
 */
#include "frame/fatal.h"

#include <cstdio>
#include <cstdlib>

#include "frame/events.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "platform/console.h"
#include "platform/thread.h"

std::atomic<int32_t> tmverr_code{0};
std::atomic<int32_t> kill_all_flag{0};
TmverrHook tmverr_hook = nullptr;
void (*kill_all_closing)();
int32_t kill_abort_wait_steps = 501;

static platform::ThreadHandle kill_watcher;

int exit_status_of(int32_t code) {
  if (code == 0) return 0;
  int low = code & 0xff;
  // The low byte alone could turn an error into 0: 1035 gives 11, but 1024 gives 0 and is reported
  // as 255.
  return low != 0 ? low : 255;
}

int tmverr(int32_t code) {
  if (tmverr_hook) {
    tmverr_hook(code);
    return 0;
  }
  // Once the stop has begun, a further error neither replaces the stored code nor waits.
  if (kill_all_flag) return 0;
  tmverr_code = code;
  if (!event_exists(EVENT_KILL)) {
    // Too early for an orderly stop: end here rather than sleep forever.
    platform::console_error("Fatal error %d before the program was started.\n", code);
    fflush(nullptr);
    std::_Exit(exit_status_of(code));
  }
  set_event(EVENT_KILL);
  while (!kill_all_flag) sleep_us(10000);
  return 0;
}

static bool self_ending(int32_t n) { return thread_events[n] == ENDS_BY_ITSELF; }

static void command_stop(int32_t n) {
  // The command is stored before the event is set, so the woken thread finds it. A negative entry
  // in thread_events means there is no event to set.
  thread_command[n] = THRCMD_STOP;
  if (thread_events[n] >= 0) set_event(thread_events[n]);
  if (n == THREAD_RXDA) set_event(EVENT_BASEB_DATA);
}

void kill_all() {
  fflush(nullptr);
  kill_all_flag = 1;
  // The flag must be up before the waiters are woken, or they would test it and go back to sleep.
  wake_event_waiters();
  sleep_us(300000);
  if (kill_all_closing) kill_all_closing();
  int commanded = 0;
  for (int32_t n = 0; n < THREAD_COUNT; n++) {
    yield_thread();
    // Threads that end by themselves get no command here, but the rounds below still wait for
    // them.
    if (n == THREAD_SYS || thread_command[n] == THRCMD_NONE || self_ending(n)) continue;
    command_stop(n);
    sleep_us(0);
    commanded++;
  }
  if (commanded != 0) {
    platform::console_error("\n");
    bool remaining = true;
    // There are 105 rounds of 10 ms, about a second in all, and the first five print no number.
    // The stop is repeated in each round because an auto-reset signal may already have been used
    // up.
    for (int round = -4; round <= 100 && remaining; round++) {
      if (round > 0) platform::console_error("%d ", round);
      fflush(nullptr);
      sleep_us(10000);
      remaining = false;
      for (int32_t n = 0; n < THREAD_COUNT; n++) {
        if (n == THREAD_SYS) continue;
        int32_t status = thread_status[n];
        if (status == THRSTAT_RETURNED || status == THRSTAT_NONE) {
          thread_command[n] = THRCMD_NONE;
        } else if (thread_command[n] != THRCMD_NONE) {
          remaining = true;
          if (!self_ending(n)) command_stop(n);
        }
      }
    }
    if (remaining) {
      show_internal_error(2);
      refresh_screen();
      for (int i = 0; i < kill_abort_wait_steps; i++) sleep_us(10000);
      std::abort();
    }
  }
  fflush(nullptr);
}

void run_kill_watcher() {
  wait_event(EVENT_KILL);
  kill_all();
}

void start_kill_watcher() {
  create_event(EVENT_KILL);
  kill_watcher = platform::thread_create([] {
    run_kill_watcher();
    return 100;
  });
  if (!kill_watcher) {
    // Closing the event first makes tmverr find no watcher to wait for and end the process at
    // once, with status 177 for 1201.
    close_event(EVENT_KILL);
    tmverr(1201);
  }
}

void join_kill_watcher() { platform::thread_join(kill_watcher); }
