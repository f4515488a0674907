/*
 * Runs the program's threads as numbered slots, each steered by two atomics: the controller writes
 * thread_command and the body answers in thread_status. start_thread sets both and creates the
 * thread, pause_thread and resume_thread hold and release it, and stop_thread or join_thread waits
 * for its end and sets both back to NONE. A body follows the pattern of thread_body_idle, passing
 * through thread_body_running at every turn, where it learns of a pause or stop. kill_all_flag
 * makes that call return false and ends the waits of pausing.
 */
#include "frame/threads.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "platform/console.h"

using P = ThreadPriority;

// The position is the slot number, here and in the priority and event tables, so entries must be
// added or moved in all of them together.
const char* const thread_tags[THREAD_COUNT] = {
    "RxAD", "Rxrn", "Rxfn", "Rxfi", "SR14", "RxDA", "Scre", "TxAD", "TxDA", "Wdsp", "Ndsp",
    "Cmds", "TxTe", "PowT", "ADte", "C_IQ", "C_in", "C_fi", "Tune", "Serv", "Pers", "Radr",
    "fft2", "Tf2 ", "RxDB", "Sys ", "SRIP", "Kest", "Hwar", "ExIO", "WRAW", "RTL ", "RTLs",
    "Miri", "Blad", "9842", "HPSD", "MIRs", "Bl_s", "Afed", "F1c1", "F1b1", "F1b2", "F1b3",
    "F1b4", "F1b5", "F1b6", "Onyr", "HVXs", "AIR ", "ClIQ", "Send", "",
};

const ThreadPriority thread_priorities[THREAD_COUNT] = {
    P::own,           P::time_critical, P::time_critical, P::time_critical, P::time_critical,
    P::time_critical, P::normal,        P::time_critical, P::time_critical, P::highest,
    P::highest,       P::normal,        P::highest,       P::normal,        P::normal,
    P::normal,        P::normal,        P::normal,        P::normal,        P::normal,
    P::time_critical, P::highest,       P::highest,       P::highest,       P::time_critical,
    P::normal,        P::time_critical, P::time_critical, P::normal,        P::time_critical,
    P::normal,        P::time_critical, P::normal,        P::time_critical, P::time_critical,
    P::time_critical, P::time_critical, P::normal,        P::normal,        P::time_critical,
    P::highest,       P::highest,       P::highest,       P::highest,       P::highest,
    P::highest,       P::highest,       P::normal,        P::normal,        P::time_critical,
    P::time_critical, P::normal,        P::time_critical,
};

// The Airspy HF+ input waits on the SDR data event like the other streaming
// drivers; a stop must wake it, not the wideband thread.
const int32_t thread_events[THREAD_COUNT] = {
    -1, -1, -1, -1, -1, 2,  6,  -1, 23, 0,  1,  24, 1,  1,  0,  1,  0,  1,
    0,  -1, 7,  1,  5,  4,  17, 20, -1, -1, -1, 25, 19, 27, -2, 27, 27, 27,
    -1, -2, -2, -1, 8,  9,  10, 11, 12, 13, 14, 15, -2, 27, -1, 16, 27,
};

ThreadBody thread_bodies[THREAD_COUNT];
StopDeviceClose stop_device_close[THREAD_COUNT];

std::atomic<int32_t> thread_command[THREAD_COUNT];
std::atomic<int32_t> thread_status[THREAD_COUNT];
platform::ThreadHandle thread_handles[THREAD_COUNT];
// Other threads than the slot's controller read the handles (the load
// figures of every slot); a handle is replaced at a start.
static std::mutex thread_handle_mutex;

platform::ThreadHandle thread_handle(int32_t n) {
  std::lock_guard lock(thread_handle_mutex);
  return thread_handles[n];
}

// Stays -1 on threads that did not start through run_slot.
static thread_local int32_t running_slot = -1;

int32_t current_thread_number() { return running_slot; }

static void raise_priority(ThreadPriority priority) {
  static std::atomic<bool> refusal_reported{false};
  platform::Priority wanted = priority == P::time_critical ? platform::Priority::time_critical
                                                          : platform::Priority::highest;
  if (!platform::set_current_thread_priority(wanted) && !refusal_reported.exchange(true))
    platform::console_print("Raised thread priority refused by the system; running at normal priority.\n");
}

static int run_slot(int32_t n) {
  running_slot = n;
  // Raised from inside the new thread, since set_current_thread_priority acts on the calling
  // thread; own and normal are left as they are.
  if (thread_priorities[n] == P::highest || thread_priorities[n] == P::time_critical)
    raise_priority(thread_priorities[n]);
  if (thread_bodies[n]) thread_bodies[n]();
  return 100;
}

static bool has_wake_event(int32_t n) { return thread_events[n] >= 0; }

static void wake_slot(int32_t n) {
  if (has_wake_event(n)) set_event(thread_events[n]);
  if (n == THREAD_RXDA) set_event(EVENT_BASEB_DATA);
}

void start_thread(int32_t n) {
  // Both words are set before the thread exists; set later, they could overwrite what the body has
  // already reported.
  thread_status[n] = THRSTAT_STARTED;
  thread_command[n] = THRCMD_RUN;
  sleep_us(20000);
  platform::ThreadHandle handle = platform::thread_create([n] { return run_slot(n); });
  {
    std::lock_guard lock(thread_handle_mutex);
    thread_handles[n] = handle;
  }
  if (!handle) tmverr(9871201);
}

void stop_thread(int32_t n) {
  if (thread_command[n] == THRCMD_NONE) {
    if (!kill_all_flag) tmverr(765934);
    return;
  }
  thread_command[n] = THRCMD_STOP;
  wake_slot(n);
  wake_event_waiters();
  yield_thread();
  int polls = 0;
  bool device_closed = false;
  while (thread_status[n] != THRSTAT_RETURNED) {
    // Repeated at each poll, because the body may have gone back to waiting after an earlier wake.
    if (has_wake_event(n)) set_event(thread_events[n]);
    sleep_us(3000);
    polls++;
    const StopDeviceClose& release = stop_device_close[n];
    // If the thread has not returned after release.polls rounds of at least 3 ms, its device is
    // closed, once: with polls at 100, after about 0.3 s.
    if (!device_closed && rx_device_state != -1 && release.close && polls >= release.polls) {
      release.close();
      device_closed = true;
    }
  }
  // Must come before the join: thread_body_end holds the thread until the command is NONE, so
  // joining first could wait for ever.
  thread_command[n] = THRCMD_NONE;
  platform::thread_join(thread_handles[n]);
  thread_status[n] = THRSTAT_NONE;
}

// The thread that holds each slot paused, and the pauses it took again
// inside its own: such a pause must not wait for itself to resume.
static std::atomic<std::thread::id> pause_holder[THREAD_COUNT];
static std::atomic<int32_t> nested_pauses[THREAD_COUNT];

void pause_thread(int32_t n) {
  yield_thread();
  if (thread_command[n] == THRCMD_NONE || thread_status[n] == THRSTAT_RETURNED || kill_all_flag)
    return;
  if (thread_command[n] == THRCMD_PAUSE && pause_holder[n] == std::this_thread::get_id()) {
    nested_pauses[n]++;
    return;
  }
  int waits = 0;
  while (thread_command[n] == THRCMD_PAUSE) {
    sleep_us(5000);
    if (kill_all_flag) return;
    // Another thread holds the pause: 100 waits of 5 ms allow it about half a second before the
    // error.
    if (++waits >= 100 && thread_command[n] == THRCMD_PAUSE) {
      tmverr(1224);
      return;
    }
  }
  thread_command[n] = THRCMD_PAUSE;
  nested_pauses[n] = 0;
  pause_holder[n] = std::this_thread::get_id();
  if (n == THREAD_RXDA) set_event(EVENT_BASEB_DATA);
  for (int round = 0; round < 4; round++) {
    if (n == THREAD_SCRE && (ui.network_flag & NET_RECEIVE_FFT1) &&
        thread_status[n] == THRSTAT_WAITING)
      wake_screen_thread();
    yield_thread();
    if (thread_status[n] == THRSTAT_PAUSED) return;
  }
  while (thread_status[n] != THRSTAT_PAUSED && !kill_all_flag) {
    // A waiting screen thread has to be woken to reach its next look at the command.
    if (n == THREAD_SCRE && thread_status[n] == THRSTAT_WAITING) wake_screen_thread();
    if (n == THREAD_RXDA) set_event(EVENT_BASEB_DATA);
    sleep_us(3000);
  }
}

void resume_thread(int32_t n) {
  yield_thread();
  if (thread_command[n] != THRCMD_PAUSE || kill_all_flag) return;
  // Pause, pause, resume, resume by one thread: the second pause counts 1, the first resume takes
  // it back to 0 and the slot stays paused, the second sets RUN.
  if (pause_holder[n] == std::this_thread::get_id() && nested_pauses[n] > 0) {
    nested_pauses[n]--;
    return;
  }
  // Cleared before RUN is written, since from then on another thread may take the pause and store
  // its own id.
  pause_holder[n] = std::thread::id{};
  thread_command[n] = THRCMD_RUN;
}

void pause_screen() {
  pause_thread(THREAD_SCRE);
  mouse_handler_hook();
}

std::atomic<int32_t> screen_wake_countdown;
std::atomic<int32_t> screen_wake_blocks{1};

void wake_screen_thread() {
  set_event(EVENT_SCREEN);
  if (no_of_processors >= 2) screen_wake_countdown = screen_wake_blocks.load();
}

void join_thread(int32_t n) {
  if (thread_command[n] == THRCMD_NONE) return;
  // No stop is sent here, and the command is cleared only after the join, so a body waiting in
  // thread_body_end gets out only through kill_all_flag.
  platform::thread_join(thread_handles[n]);
  // A joined slot must not look running to the next start or stop.
  thread_command[n] = THRCMD_NONE;
  thread_status[n] = THRSTAT_NONE;
}

void thread_body_begin(int32_t n) { thread_status[n] = THRSTAT_RUNNING; }

bool thread_body_running(int32_t n) {
  for (;;) {
    if (kill_all_flag) return false;
    int32_t command = thread_command[n];
    if (command == THRCMD_RUN) return true;
    if (command != THRCMD_PAUSE) return false;
    // The answer pause_thread waits for. After a stop the status stays PAUSED until
    // thread_body_end reports RETURNED, as RUNNING is restored only for RUN.
    thread_status[n] = THRSTAT_PAUSED;
    while (thread_command[n] == THRCMD_PAUSE && !kill_all_flag) sleep_us(3000);
    if (thread_command[n] == THRCMD_RUN && !kill_all_flag) thread_status[n] = THRSTAT_RUNNING;
  }
}

void thread_body_end(int32_t n) {
  thread_status[n] = THRSTAT_RETURNED;
  // After the stop of everything nobody may come to clear the command.
  while (thread_command[n] != THRCMD_NONE && !kill_all_flag) sleep_us(1000);
}

void thread_body_idle(int32_t n) {
  thread_body_begin(n);
  while (thread_body_running(n)) sleep_us(10000);
  thread_body_end(n);
}

// Joins nothing and keeps the handles, so the threads must have ended before: clearing the words
// under a live one would cut it off from its controller.
void clear_global_state() {
  kill_all_flag = 0;
  tmverr_code = 0;
  reset_keyboard();
  reset_mouse_buttons();
  for (int n = 0; n < THREAD_COUNT; n++) {
    thread_command[n] = THRCMD_NONE;
    thread_status[n] = THRSTAT_NONE;
  }
  rx_device_state = -1;
}
