#include "frame/sys_thread.h"

#include <functional>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"

SysRoutine sys_routines[SYSCMD_COUNT];

double sys_closing_wait = 3.0;
double sys_settle_wait = 0.5;

static std::atomic<int32_t>& sys_status = thread_status[THREAD_SYS];
static std::atomic<int32_t>& sys_word = thread_command[THREAD_SYS];

static bool is_sys_command(int32_t code) {
  return code >= SYSCMD_FIRST && code < SYSCMD_FIRST + SYSCMD_COUNT;
}

static bool move_status(int32_t from, int32_t to) {
  return sys_status.compare_exchange_strong(from, to);
}

void run_sys_thread() {
  for (;;) {
    sys_status.exchange(SYS_IDLE);
    int32_t code;
    for (;;) {
      if (sys_word == THRCMD_STOP) {
        sys_status.exchange(THRSTAT_RETURNED);
        return;
      }
      wait_event(EVENT_SYS);
      code = sys_word;
      if (is_sys_command(code)) break;
    }
    sys_routines[code - SYSCMD_FIRST]();
    sys_status.exchange(SYS_DONE);
    // The acknowledgement, or a stop; the event also wakes for other
    // reasons, and the finished command must not run again then.
    while (sys_status == SYS_DONE && sys_word != THRCMD_STOP) wait_event(EVENT_SYS);
    int32_t done = code;
    sys_word.compare_exchange_strong(done, SYS_NO_COMMAND);
  }
}

// Polls `step` every 3 ms until it succeeds; false when `give_up` says so
// first.
static bool poll_sys(const std::function<bool()>& step, const std::function<bool()>& give_up) {
  while (!step()) {
    if (give_up()) return false;
    sleep_us(3000);
  }
  return true;
}

// An unknown code would take the channel and never be answered, so every
// later caller would wait for ever.
static bool refuse_unknown(int32_t code) {
  if (is_sys_command(code)) return false;
  tmverr(234178);
  return true;
}

static bool take_channel(int32_t code) {
  if (!move_status(SYS_IDLE, SYS_TAKEN)) return false;
  sys_word = code;
  set_event(EVENT_SYS);
  return true;
}

static bool acknowledge_done() {
  if (!move_status(SYS_DONE, SYS_ACKNOWLEDGED)) return false;
  set_event(EVENT_SYS);
  return true;
}

static void hand_over(int32_t code, const std::function<bool()>& give_up) {
  if (refuse_unknown(code)) return;
  if (!poll_sys([code] { return take_channel(code); }, give_up)) return;
  poll_sys(acknowledge_done, give_up);
}

void sys_command(int32_t code) {
  hand_over(code, [] { return kill_all_flag != 0; });
}

void sys_closing_command(int32_t code) {
  double limit = current_time() + sys_closing_wait;
  auto expired = [limit] { return current_time() > limit; };
  if (refuse_unknown(code)) return;
  // A caller that gave up at the stop leaves its finished command behind;
  // nobody else acknowledges it now.
  auto take_or_release = [code] {
    if (take_channel(code)) return true;
    acknowledge_done();
    return false;
  };
  if (!poll_sys(take_or_release, expired)) return;
  poll_sys(acknowledge_done, expired);
}

int post_sys_command(int32_t code) {
  if (refuse_unknown(code)) return 0;
  return take_channel(code) ? 1 : 0;
}

int check_sys_command(int32_t code) {
  if (!move_status(SYS_DONE, SYS_ACKNOWLEDGED)) return 0;
  if (sys_word != code) {
    // Another caller's command: leave it for its owner.
    sys_status.exchange(SYS_DONE);
    return 0;
  }
  sys_word = SYS_NO_COMMAND;
  set_event(EVENT_SYS);
  return 1;
}

void settle_sys_command(int32_t code) {
  double limit = current_time() + sys_settle_wait;
  poll_sys(
      [code] {
        if (check_sys_command(code)) return true;
        int32_t status = sys_status;
        bool outstanding = (status == SYS_TAKEN || status == SYS_DONE) && sys_word == code;
        return !outstanding;
      },
      [limit] { return current_time() > limit; });
}
