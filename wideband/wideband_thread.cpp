#include "wideband/wideband_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/network.h"
#include "io/sound_streams.h"
#include "narrowband/spurs.h"
#include "platform/console.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_transform.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/strong_signals.h"
#include "wideband/timf2_fft2_threads.h"

std::atomic<int32_t> fft1_filled_slots;
std::atomic<int32_t> fft1_worker_claim[FFT1_MAX_WORKERS];
int32_t fft1_worker_pos[FFT1_MAX_WORKERS];
float* fft1_worker_slot[FFT1_MAX_WORKERS];
int32_t fft1_worker_assigned[FFT1_MAX_WORKERS];
float* fft1_worker_buf[FFT1_MAX_WORKERS];
int32_t net_fft1_ring_bytes;
std::atomic<int32_t> net_fft1_wr;
int32_t net_fft1_mask;
std::atomic<int32_t> back_fft_yield;
std::atomic<int32_t> wideband_hold;
std::atomic<int32_t> fft2_new_waterfall_rows;
double wg_waterfall_request_time;
Fft1BlockTransform fft1_block_transform = transform_fft1_block;

namespace {

constexpr int32_t ME = THREAD_WDSP;
constexpr int32_t FIRST_WORKER = THREAD_F1B1;

// Locals of the wideband thread.
struct Wdsp {
  int32_t restart_seen = 0;
  int32_t power_rows_seen = 0;
  int32_t fft2_rows_seen = 0;
  int32_t dispatch_pos = 0;  // float offset in fft1_buf of the next hand-over
  int32_t last_signalled = -1;
  int32_t overrun_count = 0;
  int32_t error_count = 0;
  bool corrector_started = false;
  bool second_fft_started = false;
  int32_t workers_started = 0;
};

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }
bool fft1_from_network() { return (ui.network_flag & NET_RECEIVE_FFT1) != 0; }
bool several_processors() { return no_of_processors > 1; }

// Any command but 2 ends the work at hand; the main loop then pauses or
// stops.
bool told_to_stop() { return kill_all_flag || thread_command[ME] != THRCMD_RUN; }
// Only a stop: a pause is served once the main loop runs.
bool stop_requested() {
  int32_t command = thread_command[ME];
  return kill_all_flag || (command != THRCMD_RUN && command != THRCMD_PAUSE);
}

int32_t timf1_avail() {
  return (timf1_ready.load(std::memory_order_acquire) - timf1_fft1_rd + timf1_bytes) & timf1_mask;
}

void advance_timf1_read() { timf1_fft1_rd = (timf1_fft1_rd + timf1_blockbytes) & timf1_mask; }

void wait_for_input() {
  thread_status[ME] = THRSTAT_WAITING;
  wait_event(EVENT_TIMF1_DATA);
  thread_status[ME] = THRSTAT_RUNNING;
}

bool spur_search_wanted() {
  return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] > 0 && genparm[GENPARM_MAX_SPURS] != 0 && !second_fft();
}

bool mouse_pending_here() {
  int32_t c = pending_mouse_command;
  return c != -1 && (c & ~WINDOW_RIGHT_BUTTON) <= 9;
}

int32_t worker_status(int32_t j) { return thread_status[FIRST_WORKER + j]; }

// The assigned worker whose block lies furthest behind the read position:
// the earliest handed over. Idle workers are never chosen, their positions
// are stale. -1 when none holds a block.
int32_t earliest_worker() {
  int32_t best = -1;
  int32_t best_distance = -1;
  for (int32_t j = 0; j < fft1_worker_count; j++) {
    if (!fft1_worker_assigned[j]) continue;
    int32_t distance = (timf1_fft1_rd - fft1_worker_pos[j] + timf1_bytes) & timf1_mask;
    if (distance > best_distance) {
      best = j;
      best_distance = distance;
    }
  }
  return best;
}

bool results_waiting() {
  int32_t j = earliest_worker();
  return j >= 0 && worker_status(j) == THRSTAT_PAUSED;
}

bool all_workers_busy() {
  for (int32_t j = 0; j < fft1_worker_count; j++)
    if (worker_status(j) != THRSTAT_RUNNING) return false;
  return fft1_worker_count > 0;
}

// The call at `fft1_wr_pos` is complete: copy it for the network, publish it.
void commit_call() {
  const int32_t pos = fft1_wr_pos.load(std::memory_order_relaxed);
  if (ui.network_flag & NET_SEND_FFT1) {
    const int32_t bytes = fft1_call_floats * 4;
    const auto* from = reinterpret_cast<const uint8_t*>(fft1_buf + pos);
    for (int32_t done = 0; done < bytes;) {
      int32_t wr = net_fft1_wr.load(std::memory_order_relaxed);
      int32_t n = std::min(bytes - done, net_fft1_ring_bytes - wr);
      std::memcpy(reinterpret_cast<uint8_t*>(net_fft1_ring) + wr, from + done, n);
      done += n;
      net_fft1_wr.store((wr + n) & net_fft1_mask, std::memory_order_release);
    }
  }
  const int32_t next = (pos + fft1_call_floats) & fft1_mask;
  fft1_wr_pos.store(next, std::memory_order_release);
  fft1_wr_index.store(next / fft1_transform_floats, std::memory_order_release);
  fft1_filled_slots = std::min(fft1_filled_slots + fft1_transforms_per_call, fft1_slot_mask);
}

// Results are taken strictly in the order the blocks were handed over; a
// worker that finished early waits for its acknowledgement.
void collect_from_workers() {
  for (;;) {
    yield_thread();
    int32_t j = earliest_worker();
    if (j < 0 || worker_status(j) != THRSTAT_PAUSED) return;
    fft1_worker_assigned[j] = 0;
    set_event(EVENT_FFT1_WORKER + j);
    commit_call();
  }
}

void dispatch_to_workers(Wdsp& w) {
  yield_thread();
  for (int32_t j = 0; j < fft1_worker_count && timf1_avail() >= timf1_blockbytes; j++) {
    if (fft1_worker_assigned[j] || worker_status(j) != THRSTAT_WAITING) continue;
    fft1_worker_pos[j] = timf1_fft1_rd;
    advance_timf1_read();
    fft1_worker_slot[j] = fft1_buf + w.dispatch_pos;
    w.dispatch_pos = (w.dispatch_pos + fft1_call_floats) & fft1_mask;
    fft1_worker_assigned[j] = 1;
    set_event(EVENT_FFT1_WORKER + j);
  }
}

// Blocks in flight are finished and committed before the thread pauses, so
// that no stale result lands in the ring after the restart.
void finish_blocks_in_flight() {
  while (earliest_worker() >= 0 && !kill_all_flag) {
    collect_from_workers();
    if (earliest_worker() >= 0) sleep_us(1000);
  }
}

void watch_overrun(Wdsp& w) {
  int32_t block = snd[RXAD].block_bytes;
  if (ui.rx_ad_device_no >= 256 && ui.rx_ad_device_no <= 9998) block *= 2;
  int32_t behind = ((timf1_wr - timf1_fft1_rd + timf1_bytes) & timf1_mask) / (block + timf1_blockbytes);
  if (realtime_checks_off) return;
  if (behind <= 2 * fft1_worker_count + 5) {
    w.overrun_count = 0;
    return;
  }
  w.overrun_count++;
  if (w.overrun_count > snd[RXAD].interrupt_rate) {
    w.error_count++;
    char text[48];
    snprintf(text, sizeof text, "BUFFER ERROR (timf1) %d", w.error_count);
    show_wg_message(text, 3);
    w.overrun_count = 0;
  }
}

// A press in one of the windows this thread serves, between two blocks.
void serve_mouse() {
  last_mouse_service_time = current_time();
  serve_mouse_command(MOUSE_SERVER_WIDEBAND);
}

// Processing starts at the newest announced block; older input is dropped.
// A command other than 2 breaks it off; the main loop serves that command.
void resynchronise(Wdsp& w) {
  for (int i = 0; i < 3; i++) {
    yield_thread();
    timf1_fft1_rd = timf1_ready.load(std::memory_order_acquire);
    w.dispatch_pos = fft1_wr_pos;
    if (fft1_from_network()) continue;
    const int32_t ready = timf1_ready;
    while (timf1_ready == ready) {
      if (told_to_stop()) return;
      wait_for_input();
    }
  }
  timf1_fft1_rd = timf1_ready.load(std::memory_order_acquire);
  last_mouse_service_time = current_time();
  w.overrun_count = 0;
  w.error_count = 0;
}

// While paused the input is consumed so that timf1 cannot overflow.
void pause_wideband(Wdsp& w) {
  finish_blocks_in_flight();
  thread_status[ME] = THRSTAT_PAUSED;
  while (thread_command[ME] == THRCMD_PAUSE && !kill_all_flag) {
    wait_event(EVENT_TIMF1_DATA);
    while (timf1_avail() >= timf1_blockbytes) advance_timf1_read();
  }
  if (told_to_stop()) return;
  thread_status[ME] = THRSTAT_RUNNING;
  resynchronise(w);
}

bool start_companions(Wdsp& w) {
  if (second_fft()) {
    start_thread(THREAD_FFT2);
    w.second_fft_started = true;
    back_fft_yield = ui.max_blocked_cpus <= 4 ? 1 : 0;
    if (several_processors()) start_thread(THREAD_TF2);
  } else {
    back_fft_yield = ui.max_blocked_cpus <= 2 ? 1 : 0;
    if (several_processors()) {
      start_thread(THREAD_F1C1);
      w.corrector_started = true;
      while (thread_status[THREAD_F1C1] != THRSTAT_RUNNING) {
        if (stop_requested()) return false;
        sleep_us(1000);
      }
    }
  }
  if (fft1_worker_count <= 0) return true;
  for (int32_t j = 0; j < FFT1_MAX_WORKERS; j++) {
    fft1_worker_claim[j] = -1;
    fft1_worker_assigned[j] = 0;
  }
  const int32_t stride = (fft1_work_size / 4) * 4 + 16;
  for (int32_t j = 0; j < fft1_worker_count; j++)
    fft1_worker_buf[j] = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(fft1_work_buf) + j * stride);
  yield_thread();
  for (int32_t j = 0; j < fft1_worker_count; j++) {
    start_thread(FIRST_WORKER + j);
    w.workers_started++;
    for (;;) {
      int32_t status = worker_status(j);
      if (status == THRSTAT_WAITING || status == THRSTAT_RETURNED) break;
      if (stop_requested()) return false;
      sleep_us(3000);
    }
  }
  return true;
}

void stop_companions(Wdsp& w) {
  if (w.second_fft_started) {
    stop_thread(THREAD_FFT2);
    if (several_processors()) stop_thread(THREAD_TF2);
  }
  if (w.corrector_started) stop_thread(THREAD_F1C1);
  for (int32_t j = 0; j < w.workers_started; j++) stop_thread(FIRST_WORKER + j);
}

bool wait_for_screen_thread() {
  if (thread_command[THREAD_SCRE] == THRCMD_NONE) return true;
  for (;;) {
    int32_t status = thread_status[THREAD_SCRE];
    if (status == THRSTAT_RUNNING || status == THRSTAT_PAUSED || status == THRSTAT_WAITING) return true;
    if (stop_requested()) return false;
    sleep_us(10000);
  }
}

bool start_wideband(Wdsp& w) {
  if ((ui.network_flag & NET_RECEIVE_TIMF2) && ui.rx_ad_device_no != RXDEV_NETWORK) {
    tmverr(1319);
    return false;
  }
  w.restart_seen = rx_restart_count;
  back_fft_yield = 1;
  net_fft1_ring_bytes = 32 * fft1_blockbytes;
  net_fft1_mask = net_fft1_ring_bytes - 1;
  net_fft1_wr = 0;
  // The first input: network FFT1 data go straight into the fft1 ring and
  // leave timf1 alone.
  auto first_input_there = [] {
    return fft1_from_network() ? fft1_wr_index != fft1_corr_index : timf1_ready != timf1_fft1_rd;
  };
  while (!first_input_there()) {
    if (stop_requested()) return false;
    wait_for_input();
  }
  if (!start_companions(w)) return false;
  if (!wait_for_screen_thread()) return false;
  resynchronise(w);
  return true;
}

// After new transforms: the correction, power rows and waterfall go on.
void hand_on(Wdsp& w) {
  if (second_fft()) {
    if (several_processors()) {
      set_event(EVENT_TIMF2_WORK);
      yield_thread();
    } else {
      process_timf2_batch();
    }
    return;
  }
  if (several_processors()) {
    const int32_t pos = fft1_wr_pos;
    if (pos != w.last_signalled) {
      set_event(EVENT_FFT1_CORRECT);
      w.last_signalled = pos;
    }
    return;
  }
  bool corrected = false;
  while (fft1_corr_index != fft1_wr_index) {
    correct_fft1_transform();
    corrected = true;
  }
  if (wg_waterfall_on) make_waterfall_rows();
  if (corrected) set_event(EVENT_FFT_DATA);
}

// The marks and the power sums they come from are shared with the thread
// that back-transforms and the fft2 thread under lock 1.
void search_strong_signals(Wdsp& w) {
  const int32_t rows = fft1_new_power_rows;
  if (rows != w.power_rows_seen) {
    w.power_rows_seen = rows;
    enter_critical(1);
    find_strong_signals_fft1();
    leave_critical(1);
  }
  const int32_t fft2_rows = fft2_new_waterfall_rows;
  if (fft2_rows != w.fft2_rows_seen) {
    w.fft2_rows_seen = fft2_rows;
    enter_critical(1);
    find_strong_signals_fft2();
    leave_critical(1);
  }
}

// New transforms from the network that have not been handed on.
bool network_fft1_pending(const Wdsp& w) {
  if (several_processors()) return fft1_wr_pos != w.last_signalled;
  return fft1_wr_index != fft1_corr_index;
}

void network_fft1_pass(Wdsp& w) {
  if (spur_search_wanted()) run_spur_search();
  if (!network_fft1_pending(w)) wait_for_input();
  if (told_to_stop()) return;
  if (current_time() - last_mouse_service_time > 0.05) serve_mouse();
  if (!network_fft1_pending(w)) return;
  hand_on(w);
  search_strong_signals(w);
}

// Blocks for the transform are there, or results of workers wait; false
// when the pass should go on to the mouse only.
bool wait_for_work() {
  if (timf1_avail() < timf1_blockbytes && spur_search_wanted()) run_spur_search();
  while (timf1_avail() < timf1_blockbytes && !results_waiting()) {
    if (told_to_stop()) return false;
    if (!mouse_pending_here()) {
      wait_for_input();
      continue;
    }
    double elapsed = current_time() - last_mouse_service_time;
    if (elapsed > 0.05) return false;
    double rate = std::max(1.0f, snd[RXAD].interrupt_rate);
    sleep_us(static_cast<int32_t>(std::min(0.05 - elapsed, 0.25 / rate) * 1e6));
  }
  if (timf1_avail() >= timf1_blockbytes && all_workers_busy() && !results_waiting()) wait_for_input();
  return true;
}

// Replay must not overrun the fft1 ring: wait for the back transform.
void wait_for_fft1_room() {
  const int32_t limit = (fft1_worker_count + 2) * fft1_transforms_per_call;
  while (((fft1_wr_index - fft1_back_index + fft1_stored_transforms) & fft1_slot_mask) > limit) {
    if (told_to_stop()) return;
    // On one processor the back transform is this thread's own work.
    if (second_fft() && !several_processors()) process_timf2_batch();
    sleep_us(5000);
  }
}

void transform_pass(Wdsp& w) {
  if (timf1_avail() >= timf1_blockbytes) {
    if (wideband_hold) {
      advance_timf1_read();
      return;
    }
    if (realtime_checks_off) wait_for_fft1_room();
    if (fft1_worker_count <= 0) {
      fft1_block_transform(timf1_fft1_rd, fft1_buf + fft1_wr_pos, fft1_work_buf, 0);
      advance_timf1_read();
      commit_call();
      w.dispatch_pos = fft1_wr_pos;
    } else {
      dispatch_to_workers(w);
    }
  }
  if (fft1_worker_count > 0) collect_from_workers();
}

void main_loop(Wdsp& w) {
  for (;;) {
    if (kill_all_flag) return;
    const int32_t command = thread_command[ME];
    if (command == THRCMD_PAUSE) {
      pause_wideband(w);
      continue;
    }
    if (command != THRCMD_RUN) return;
    if (amplitude_margins_on && rx_restart_count != w.restart_seen) {
      w.restart_seen = rx_restart_count;
      reset_amplitude_peaks();
    }
    if (fft1_from_network()) {
      network_fft1_pass(w);
      continue;
    }
    const bool work = wait_for_work();
    if (told_to_stop()) continue;
    watch_overrun(w);
    if (current_time() - last_mouse_service_time > 0.05) serve_mouse();
    if (!work) continue;
    const int32_t before = fft1_wr_pos;
    transform_pass(w);
    if (fft1_wr_pos != before) hand_on(w);
    search_strong_signals(w);
  }
}

}  // namespace

void make_waterfall_rows() {
  const int32_t before = wg_waterfall_line;
  // The wide graph's layout changes the rows' shape and memory under the
  // same lock.
  enter_critical(1);
  accumulate_wg_waterfall();
  leave_critical(1);
  request_waterfall_drawing(wg_waterfall_line != before);
}

void request_waterfall_drawing(bool new_row) {
  // Rows made since the screen was last asked to draw; one thread at a time
  // makes them.
  static int32_t rows_waiting = 0;
  if (new_row) rows_waiting++;
  if (rows_waiting == 0) return;
  const double now = current_time();
  if (now - wg_waterfall_request_time <= 0.05) return;
  screen_request[SCREQ_WG_SPECTRUM]++;
  wg_waterfall_request_time = now;
  rows_waiting = 0;
  wake_screen_thread();
}

void default_right_release() {
  if (mouse_right_state != 2) return;
  screen_request[SCREQ_WG_REDRAW]++;
  mouse_right_state = 0;
  pending_mouse_command = -1;
}

void run_wideband_dsp_thread() {
  fft1_new_power_rows = 0;
  fft2_new_waterfall_rows = 0;
  thread_body_begin(ME);
  Wdsp w;
  if (start_wideband(w)) main_loop(w);
  stop_companions(w);
  wait_event(EVENT_TIMF1_DATA);
  thread_body_end(ME);
}

void run_fft1_worker_thread() {
  const int32_t me = current_thread_number();
  int32_t j = 0;
  for (; j < FFT1_MAX_WORKERS; j++) {
    int32_t free_entry = -1;
    if (fft1_worker_claim[j].compare_exchange_strong(free_entry, FIRST_WORKER + j)) break;
  }
  if (j == FFT1_MAX_WORKERS) {
    // Started without a free hand-over entry: nothing to do.
    thread_body_end(me);
    return;
  }
  auto running = [me] { return thread_command[me] == THRCMD_RUN && !kill_all_flag; };
  while (running()) {
    thread_status[me] = THRSTAT_WAITING;
    wait_event(EVENT_FFT1_WORKER + j);
    if (!running()) break;
    thread_status[me] = THRSTAT_RUNNING;
    yield_thread();
    fft1_block_transform(fft1_worker_pos[j], fft1_worker_slot[j], fft1_worker_buf[j], j);
    thread_status[me] = THRSTAT_PAUSED;
    yield_thread();
    set_event(EVENT_TIMF1_DATA);
    wait_event(EVENT_FFT1_WORKER + j);
  }
  thread_body_end(me);
}

void run_fft1_correction_thread() {
  constexpr int32_t me = THREAD_F1C1;
  thread_body_begin(me);
  while (thread_body_running(me)) {
    wait_event(EVENT_FFT1_CORRECT);
    int32_t in_batch = 0;
    while (fft1_wr_index.load(std::memory_order_acquire) != fft1_corr_index && !kill_all_flag) {
      // The wide graph changes the bins and the averaging of the
      // correction under this lock.
      enter_critical(1);
      correct_fft1_transform();
      leave_critical(1);
      if (++in_batch == fft1_transforms_per_call) {
        set_event(EVENT_FFT_DATA);
        yield_thread();
        in_batch = 0;
      }
    }
    if (in_batch > 0) {
      set_event(EVENT_FFT_DATA);
      yield_thread();
    }
    if (wg_waterfall_on) make_waterfall_rows();
  }
  thread_body_end(me);
}
