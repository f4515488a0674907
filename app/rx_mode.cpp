/*
 * Runs one receive session from set-up to clean-up: events, input hardware, buffers and windows
 * first, then the threads, then a watch over the input until the mode ends. `run_rx_mode` drives
 * these stages, and `end_mode` closes up on every path, including a failed set-up. The stages
 * share globals: `kill_all_flag` and `mode_exit_code` break off the set-up, `thread_command` and
 * `thread_status` carry requests to the threads and their answers, and `timf1_block_count` shows
 * the watchdog that input arrives. The order of starting and stopping matters, since threads wait
 * for and feed one another.
 */
#include "app/rx_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/command_thread.h"
#include "app/main_menu.h"
#include "app/mode_runner.h"
#include "app/startup.h"
#include "drivers/extio_host.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/memalloc.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/smeter_graph.h"
#include "graphs/eme_database.h"
#include "graphs/eme_window.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/wide_graph.h"
#include "io/network.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/rx_input_name.h"
#include "io/sound_streams.h"
#include "narrowband/afc_graph.h"
#include "narrowband/morse_decoder.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// The number in the message on screen, or 0 when there is none; `remove_no_input` relies on the 0
// to avoid pausing the screen thread for nothing.
std::atomic<int32_t> no_input_shown{0};
std::atomic<int32_t> watchdog_round{0};

namespace {

constexpr int32_t NEWCOMER = 1;
// The status word of a started ExtIO library.
constexpr int32_t EXTIO_STARTED = 2;

bool set_up_failed() { return kill_all_flag != 0 || mode_exit_code != 0; }

enum class Wait { done, stopped, too_long };

// Polls every `step_us` until `done`; a stop of everything ends it, and so
// do `limit` polls (0: no limit).
Wait poll_until(const std::function<bool()>& done, int32_t step_us, int32_t limit) {
  // The condition is tested before the stop flag, so a state already reached counts as done even
  // during a stop. The time limit is the product of step and limit: 1000 polls of 10000
  // microseconds are about 10 seconds.
  for (int32_t polls = 0; !done(); polls++) {
    if (kill_all_flag) return Wait::stopped;
    if (limit > 0 && polls >= limit) return Wait::too_long;
    sleep_us(step_us);
  }
  return Wait::done;
}

bool status_is(int32_t slot, int32_t status) { return thread_status[slot] == status; }

// An input that has already run to its end (a short replay) has come up too.
bool input_has_run(int32_t slot) {
  return status_is(slot, THRSTAT_RUNNING) || status_is(slot, THRSTAT_RETURNED);
}

Wait start_and_await_running(int32_t slot, int32_t limit) {
  start_thread(slot);
  return poll_until([slot] { return status_is(slot, THRSTAT_RUNNING); }, 3000, limit);
}

// The windows, in the order in which they claim the screen.
void make_mode_windows() {
  make_wideband_windows();
  init_bg_window();
  init_cg_window();
  if (ui.operator_skill != NEWCOMER && eme_state != 0) init_eg_window();
  make_frequency_and_tx_windows();
}

// Everything before the threads; false when the mode is to end.
bool set_up_mode() {
  load_update_count = 0;
  // -1 stands until `measure_load` has a first figure.
  total_cpu_load = -1;
  wideband_hold = 0;
  cmds_key_mode = CMDS_KEYS_RX;
  mode_threads_started = 0;
  no_input_shown = 0;
  watchdog_round = 0;
  create_mode_events();
  open_extio_for_mode();
  if (set_up_failed()) return false;
  if (ui.network_flag != 0) {
    init_network();
    // Second FFT data can only be sent when the second FFT is enabled, so this combination stops
    // the run with an error.
    if ((ui.network_flag & (NET_SEND_TIMF2 | NET_SEND_FFT2)) != 0 &&
        genparm[GENPARM_ENABLE_SECOND_FFT] == 0)
      tmverr(1281);
  } else {
    compute_rx_buffer_sizes();
    if (set_up_failed()) return false;
    allocate_rx_buffers(1);
    net_sockets[NET_RECEIVE_SOCKET] = NetSocket{-1, 0};
  }
  if (set_up_failed()) return false;
  make_mode_windows();
  if (set_up_failed()) return false;
  start_front_end();
  if (set_up_failed()) return false;
  show_memory_use();
  refresh_screen();
  wg_waterfall_request_time = current_time();
  sys_command(SYSCMD_INIT_PORTAUDIO);
  return !set_up_failed();
}

// Tells `run_rx_mode` how to finish: `all` is supervised first, `stop_at_once` has the command
// thread stopped from here, and `stopping` waits for that thread to end by itself.
enum class Started { all, stop_at_once, stopping };

// The RX output waits idle until the narrowband thread starts it.
bool bring_rx_output_to_idle() {
  thread_command[THREAD_RXDA] = THRCMD_PAUSE;
  // The pause must be confirmed before idle is asked for, or the second command could overwrite
  // the first unseen. The limit is 2000 polls of 20 ms, about 40 seconds.
  const Wait paused = poll_until([] { return status_is(THREAD_RXDA, THRSTAT_PAUSED); }, 20000, 2000);
  if (paused == Wait::too_long) tmverr(1167);
  if (paused != Wait::done) return false;
  thread_command[THREAD_RXDA] = THRCMD_IDLE;
  if (poll_until([] { return status_is(THREAD_RXDA, THRSTAT_IDLE); }, 3000, 0) != Wait::done) return false;
  sleep_us(100000);
  return true;
}

// Modes without a case get no transmit memory set up here, but both threads are started all the
// same. The output must be running before the input starts, and only a stop of everything ends
// these waits.
bool start_transmitter() {
  switch (rx_mode) {
    case MODE_WCW:
    case MODE_CW:
    case MODE_HSMS:
    case MODE_QRSS: init_txmem_cw(); break;
    case MODE_SSB: init_txmem_ssb(); break;
    default: break;
  }
  if (start_and_await_running(THREAD_TXDA, 0) != Wait::done) return false;
  refresh_screen();
  return start_and_await_running(THREAD_TXAD, 0) == Wait::done;
}

Started start_mode_threads(int32_t input) {
  const bool send = network_send();
  // The command, processing and screen threads are started ahead of the input that gives them
  // work.
  for (int32_t slot : {THREAD_CMDS, THREAD_NDSP, THREAD_WDSP, THREAD_SCRE}) start_thread(slot);
  if (send) start_thread(THREAD_SERV);
  // Whichever of them shows first that the threads are under way.
  const Wait under_way = poll_until(
      [] {
        return status_is(THREAD_RXDA, THRSTAT_IDLE) || status_is(THREAD_CMDS, THRSTAT_RUNNING) ||
               status_is(THREAD_NDSP, THRSTAT_WAITING) || status_is(THREAD_WDSP, THRSTAT_RUNNING);
      },
      3000, 0);
  if (under_way != Wait::done) return Started::stopping;
  cw_region_start = 0;
  start_thread(input);
  const Wait input_up = poll_until([input] { return input_has_run(input); }, 10000, 1000);
  if (input_up == Wait::too_long) tmverr(1450);
  if (input_up != Wait::done) return Started::stopping;
  if (send) start_thread(THREAD_SEND);
  char input_name[80];
  get_rx_input_name(input_name);
  const Wait output_up = start_and_await_running(THREAD_RXDA, 1000);
  if (output_up == Wait::too_long) tmverr(116711);
  if (output_up != Wait::done) return Started::stopping;
  if (!bring_rx_output_to_idle()) return Started::stopping;
  // Tested only now, with the output already idle, so that a mode told to end does not start the
  // transmitter.
  if (mode_exit_code != 0) return Started::stop_at_once;
  if (tx_in_mode != 0 && !start_transmitter()) return Started::stopping;
  refresh_screen();
  yield_thread();
  // Linux timers need no period requested: "timer resolution" is not used.
  wg_waterfall_on = 1;
  sleep_us(50000);
  refresh_screen();
  mode_threads_started = 1;
  // The input has come up once already; this waits again in case its status has changed since, and
  // accepts a replay that has meanwhile ended.
  if (poll_until([input] { return input_has_run(input); }, 3000, 0) != Wait::done) return Started::stopping;
  return Started::all;
}

// The processor times at the start of the averaging.
struct LoadBase {
  double time;
  double thread_seconds[THREAD_COUNT];
  double process_seconds;
  double available_seconds;
};

void take_load_base(LoadBase& base) {
  base.time = current_time();
  for (int32_t n = 0; n < THREAD_COUNT; n++) base.thread_seconds[n] = thread_cpu_time(n);
  process_cpu_times(base.process_seconds, base.available_seconds);
}

void measure_load(const LoadBase& base) {
  const double elapsed = current_time() - base.time;
  if (elapsed > 0) {
    for (int32_t n = 0; n < THREAD_COUNT; n++) {
      // A slot without a command has no thread to measure and keeps its old figure.
      if (thread_command[n] == THRCMD_NONE) continue;
      // Percent of one processor: 0.5 seconds of thread time in 2 seconds elapsed give 25.
      thread_load[n] = static_cast<float>((thread_cpu_time(n) - base.thread_seconds[n]) * 100 / elapsed);
    }
  }
  double process = 0;
  double available = 0;
  process_cpu_times(process, available);
  // Without growth in the available time there is nothing to divide by, and the old total stays.
  // One second used of 8 available gives 12.5 percent.
  if (available > base.available_seconds)
    total_cpu_load = static_cast<float>(
        std::max(0.0, (process - base.process_seconds) * 100 / (available - base.available_seconds)));
}

// The message is drawn beside the screen thread's own texts: it waits
// meanwhile, as for every direct drawing.
void write_watchdog_text(int32_t column, const char* text) {
  pause_screen();
  write_text(column, screen_last_line, text);
  refresh_screen();
  resume_thread(THREAD_SCRE);
}

void remove_no_input() {
  if (no_input_shown == 0) return;
  // Twenty blanks from the column where `supervise_mode` writes, enough for the longest text, "No
  // input 9999", with its 13 characters.
  write_watchdog_text(20, "                    ");
  no_input_shown = 0;
}

// An input that has returned, such as a replay at its end, ends the supervision just as the
// command thread does.
bool mode_running(int32_t input) {
  return kill_all_flag == 0 && status_is(THREAD_CMDS, THRSTAT_RUNNING) &&
         !status_is(input, THRSTAT_RETURNED);
}

// The "No input" watchdog and the load figures, about once a second of
// input, until the mode ends.
void supervise_mode(int32_t input) {
  timf1_block_count = 0;
  // Blocks in about one second: a rate of 46.875 gives 47. The clamp keeps a wild rate within what
  // the cast can hold, and the added 1 keeps the limit above zero.
  const int32_t limit = 1 + static_cast<int32_t>(std::clamp(snd[RXAD].interrupt_rate, 0.0f, 1e6f));
  int32_t countdown = limit;
  int32_t restart_copy = rx_restart_count;
  LoadBase base;
  take_load_base(base);
  int32_t blocks_seen = 0;
  auto arrived = [&blocks_seen] { return timf1_block_count - blocks_seen; };
  while (mode_running(input)) {
    const int32_t round = watchdog_round >= 9999 ? 1 : watchdog_round + 1;
    watchdog_round = round;
    sleep_us(50000);
    bool restarted = false;
    // Up to 20 waits of 50 ms follow the first one, so a little over a second without a block
    // counts as no input. The first block or a restart of the input ends the wait early.
    for (int32_t waits = 0; waits < 20 && arrived() == 0 && mode_running(input); waits++) {
      if (rx_restart_count != restart_copy) {
        restarted = true;
        break;
      }
      sleep_us(50000);
    }
    // The count is taken once; blocks that arrive after this line belong to the next round.
    const int32_t blocks = arrived();
    blocks_seen += blocks;
    if (!restarted) {
      // A paused replay delivers nothing on purpose, so it gives no message.
      if (blocks == 0 && !(replay_state != 0 && replay_paused != 0)) {
        show_no_input(20, round);
        // Starting the count again keeps the message on screen until a full `limit` of blocks has
        // come without another gap.
        countdown = limit;
      }
      countdown -= blocks;
      // With a limit of 47 and 10 blocks a round, the count goes 37, 27, 17, 7, -3, so the figures
      // are renewed in the fifth round.
      if (countdown > 0) continue;
      remove_no_input();
    }
    countdown = limit;
    measure_load(base);
    // Only a restart moves the base. Otherwise the loads are averages since supervision began, not
    // over the last second.
    if (rx_restart_count != restart_copy) {
      take_load_base(base);
      restart_copy = rx_restart_count;
    }
    load_update_count++;
    wake_screen_thread();
  }
}

// This also runs after a start that broke off half way, so some of these threads may never have
// been started. The output stops first, while the threads that supply it still run, and the
// network threads are stopped under the same condition as they were started.
void stop_mode_threads(int32_t input) {
  const bool send = network_send();
  stop_thread(THREAD_RXDA);
  if (send) stop_thread(THREAD_SEND);
  stop_thread(input);
  stop_thread(THREAD_SCRE);
  stop_thread(THREAD_NDSP);
  if (send) stop_thread(THREAD_SERV);
  stop_thread(THREAD_WDSP);
}

// After a failed set-up some of this was never opened. The ExtIO library is left alone when
// everything is being stopped, and the events go last.
void end_mode() {
  close_smeter_file();
  close_front_end();
  if (!kill_all_flag) close_extio_for_mode();
  close_mode_events();
}

}  // namespace

void open_extio_for_mode() {
  if (replay_state != 0 || ui.use_extio == 0) return;
  post_extio_command(WMU_EXTIO_LOAD);
  if (extio_library == nullptr) show_extio_failure();
  // It was not 0 on entry, so the use of ExtIO was switched off during the load or the failure
  // display. The mode then ends with code 4 and without a fatal error.
  if (ui.use_extio == 0) {
    mode_exit_code = 4;
  } else if (extio_library != nullptr) {
    extio_show_gui = 1;
    post_extio_command(WMU_EXTIO_START);
  } else {
    tmverr(42977);
  }
}

void close_extio_for_mode() {
  if (extio_state == EXTIO_STARTED) post_extio_command(WMU_EXTIO_STOP);
  // A library can be loaded without having been started, so stopping and unloading have separate
  // tests.
  if (extio_library == nullptr) return;
  clear_screen();
  write_text(3, 3, "UNLOADING ExtIO LIBRARY");
  refresh_screen();
  sleep_us(100000);
  post_extio_command(WMU_EXTIO_UNLOAD);
}

void run_rx_mode() {
  if (!set_up_mode()) return end_mode();
  // Read once, so that starting, watching and stopping all act on the same slot.
  const int32_t input = rx_input_thread;
  const Started started = start_mode_threads(input);
  if (started == Started::stop_at_once) {
    stop_thread(THREAD_CMDS);
  } else {
    if (started == Started::all) supervise_mode(input);
    // The narrowband thread must no longer put the RX output to idle once
    // the stop has begun.
    mode_threads_started = 0;
    // When a replay runs out, supervision ends but the mode stays up here until the command thread
    // ends.
    join_thread(THREAD_CMDS);
    // The recording and the transmitter are ended while the input and processing threads still
    // run; those stop only afterwards.
    if (raw_recording_active != 0) stop_raw_recording();
    if (tx_in_mode != 0) stop_transmitter();
  }
  mode_threads_started = 0;
  stop_mode_threads(input);
  end_mode();
}

void show_no_input(int32_t column, int32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "No input %d", number);
  write_watchdog_text(column, text);
  no_input_shown = number;
}
