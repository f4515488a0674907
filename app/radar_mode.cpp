// The radar mode (main-menu letter K): the wideband chain with the radar
// thread in place of the narrowband one, and a watchdog on a live input.

#include <algorithm>

#include "app/command_thread.h"
#include "app/main_menu.h"
#include "app/mode_runner.h"
#include "app/other_modes.h"
#include "app/rx_mode.h"
#include "drivers/afedri_usb.h"
#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/memalloc.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/radar.h"
#include "graphs/wide_graph.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "tx/tx_buffers.h"
#include "wideband/block_completion.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The watchdog's limit of steps for one new input block.
constexpr int32_t WATCHDOG_STEPS = 30;

bool set_up_failed() { return kill_all_flag != 0 || mode_exit_code != 0; }
bool cmds_running() { return thread_status[THREAD_CMDS] == THRSTAT_RUNNING; }

// Everything before the threads, once the chain is allocated; false when
// the mode is to end.
bool make_radar_windows() {
  create_mode_events();
  make_wideband_windows();
  if (set_up_failed()) return false;
  init_rg_window();
  if (set_up_failed()) return false;
  make_frequency_and_tx_windows();
  if (set_up_failed()) return false;
  start_front_end();
  if (set_up_failed()) return false;
  show_memory_use();
  return true;
}

// The threads after the input, in their order; false on a stop of
// everything.
bool start_radar_threads() {
  const bool send = network_send();
  if (send) start_thread(THREAD_SEND);
  for (int32_t slot : {THREAD_CMDS, THREAD_RADR, THREAD_WDSP, THREAD_SCRE})
    if (!start_mode_thread(slot)) return false;
  if (send) start_thread(THREAD_SERV);
  if (kill_all_flag) return false;
  if (tx_in_mode != 0) {
    init_txmem_cw();
    for (int32_t slot : {THREAD_TXAD, THREAD_TXDA})
      if (!start_mode_thread(slot)) return false;
  }
  return true;
}

// Waits up to the step limit for a block after `seen`; true when one came.
// `while_cmds` ends the wait early once the command thread has ended.
bool new_block_came(int32_t seen, int32_t step_us, bool while_cmds) {
  for (int32_t step = 0; step < WATCHDOG_STEPS; step++) {
    if (timf1_block_count != seen) return true;
    if (kill_all_flag || (while_cmds && !cmds_running())) return timf1_block_count != seen;
    sleep_us(step_us);
  }
  return timf1_block_count != seen;
}

// A live input that stops after it has delivered: "No input %d" at every
// round without a block, numbered from 1; still none after the command
// thread ended stops the run.
void watch_live_input() {
  const double rate = std::clamp(snd[RXAD].interrupt_rate, 0.001f, 1e6f);
  const int32_t step_us = static_cast<int32_t>(std::min(2000000 / rate + 50000, 1e9));
  int32_t shown = 0;
  auto show = [&shown] {
    shown = shown >= 9999 ? 1 : shown + 1;
    show_no_input(1, shown);
  };
  while (cmds_running() && !kill_all_flag) {
    const int32_t seen = timf1_block_count;
    if (!new_block_came(seen, step_us, true) && seen > 0 && cmds_running()) show();
  }
  if (kill_all_flag) return;
  const int32_t seen = timf1_block_count;
  if (new_block_came(seen, step_us, false) || seen == 0) return;
  show();
  tmverr(1284);
}

void stop_radar_threads(int32_t input) {
  const bool send = network_send();
  if (send) stop_thread(THREAD_SEND);
  stop_thread(input);
  stop_thread(THREAD_SCRE);
  stop_thread(THREAD_RADR);
  if (send) stop_thread(THREAD_SERV);
  stop_thread(THREAD_WDSP);
}

void end_radar_mode() {
  close_mode_events();
  close_front_end();
}

}  // namespace

void run_radar_mode() {
  bfo_in_use = 1;
  cmds_key_mode = CMDS_KEYS_RX;
  mode_threads_started = 0;
  compute_rx_buffer_sizes();
  if (set_up_failed()) return;
  allocate_rx_buffers(1);
  if (set_up_failed()) return;
  if (!make_radar_windows()) return end_radar_mode();
  const int32_t input = rx_input_thread;
  if (!start_mode_input(input)) return end_radar_mode();
  if (!start_radar_threads()) return end_radar_mode();
  wg_waterfall_on = 1;
  refresh_screen();
  mode_threads_started = 1;
  sleep_us(50000);
  timf1_block_count = 0;
  if (replay_state <= 1) watch_live_input();
  join_thread(THREAD_CMDS);
  mode_threads_started = 0;
  if (tx_in_mode != 0) stop_transmitter();
  stop_radar_threads(input);
  end_radar_mode();
}
