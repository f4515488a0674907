/*
 * Drives the narrowband thread. Each pass does one small housekeeping job, waits for a new
 * spectrum or polls, and then moves data through the mixer, fft3 and the baseband stage while the
 * rings hold enough input and room. A new set-up is requested by raising a counter, which the
 * thread compares with its own copy at several points so that work under old settings is cut
 * short. After a set-up, narrowband_state leads through trimming the delay to starting the output
 * and then running. Stops are noticed in the waits and between steps, and end the thread through
 * the ended flag.
 */
#include "narrowband/narrowband_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/memalloc.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_window.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/network.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/morse_decoder.h"
#include "narrowband/power_log.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/timf2_fft2_threads.h"

// The code relies on the sign: below 0 the read positions just follow the newest data, and above 0
// the output start is in progress.
std::atomic<int32_t> narrowband_state{NB_NO_SIGNAL};
std::atomic<int32_t> narrowband_setup_count;
std::atomic<int32_t> bg_filter_change_count;
double last_job_time;
int32_t ndsp_start_restart_count;
float min_output_delay;
// Every timeout in this thread is measured through this pointer, so exchanging it during a run
// would mix the stamps of two clocks.
double (*narrowband_clock)() = current_time;

namespace {

// Bits of the work flags of the last mix1 step.
constexpr int32_t MORE_SOURCE = 1;
// The mixer cannot go on until fft3 has taken data, so work_steps sleeps on this flag instead of
// only yielding.
constexpr int32_t TIMF3_FULL = 2;

// State of one run of the thread, held on its stack. The copies are the counter values already
// served; a difference from the global counter means a request is waiting.
struct Ndsp {
  int32_t setup_copy = 0;
  int32_t filter_copy = 0;
  int32_t job = 0;
  double cycle_start = 0;
  int32_t backlog_passes = 0;
  int32_t backlog_message = 0;
  int32_t work_flags = 0;
  double setup_time = 0;
  double eme_request_time = 0;
  bool ended = false;
};

bool told_to_stop() { return kill_all_flag || thread_command[THREAD_NDSP] != THRCMD_RUN; }

void set_status(int32_t status) { thread_status[THREAD_NDSP] = status; }

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }

bool afc_on() { return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0; }

// One position stays unused so that full and empty differ. With mask 7, read 2 and write 5, 4 are
// free and 3 unread; with both equal, 7 are free and none unread.
int32_t free_of(int32_t read, int32_t write, int32_t mask) { return (read - write + mask) & mask; }
int32_t unread_of(int32_t write, int32_t read, int32_t mask) { return (write - read + mask + 1) & mask; }

// The raw tail that a mix1 block leaves after itself is room it needs too.
int32_t mix1_tail_floats() {
  // Matches what mix1_output stores behind its block: half the transform when overlap and new
  // points are equal, the window edge otherwise. Without this room the tail would overwrite
  // samples fft3 has not read.
  const int32_t tail = mix1.overlap_points == mix1.new_points ? static_cast<int32_t>(mix1.size / 2)
                                                              : static_cast<int32_t>(mix1.window_edge_points);
  return floats_per_bin * tail;
}

bool timf3_has_room() {
  return free_of(timf3_fft3_rd, timf3_wr, timf3_mask) >= mix1_block_floats + mix1_tail_floats();
}

bool fft3_possible() {
  // Checked first, since the ring sizes below mean something only while the memory exists.
  if (!fft3_memory) return false;
  return unread_of(timf3_wr, timf3_fft3_rd, timf3_mask) >= fft3_size * floats_per_bin &&
         free_of(fft3_baseb_rd, fft3_wr, fft3_mask) > fft3_block;
}

bool baseband_possible() {
  if (!baseb_memory || !fft3_memory) return false;
  return unread_of(fft3_wr, fft3_baseb_rd, fft3_mask) >= fft3_block &&
         free_of(baseb_output_index, baseb_write_index, baseb_mask) > 4 * baseb_fft_size;
}

bool output_may_take_block() {
  return unread_of(baseb_write_index, baseb_output_index, baseb_mask) >= da_block_points;
}

bool narrowband_mouse_pending() {
  // Read once, so both tests see the same command even if another thread changes it. Only the low
  // seven bits are compared: 0x8B counts as 11 and is pending here.
  const int32_t command = pending_mouse_command;
  return command != -1 && (command & 0x7F) > 10;
}

void check_block(int32_t call, const MemallocEntry* table, void* const* block) {
  if (*block) check_memalloc(call, table, block);
}

// One job of the 0.2-second cycle per pass; false when the run stops.
bool run_cycle_job(Ndsp& s) {
  // The counter runs on past the last job, and passes then only check the time. After 0.2 seconds
  // it returns to 0 and the next pass begins at job 1, so the memory checks are spread out instead
  // of delaying a single pass.
  s.job++;
  switch (s.job) {
    case 1:
      if (eme_window_open && narrowband_clock() - s.eme_request_time > 3.0) {
        screen_request[SCREQ_EG_UPDATE]++;
        s.eme_request_time = narrowband_clock();
      }
      break;
    case 2:
      check_block(198, rx_memory_table, &fft1_block);
      check_block(298, baseb_memory_table, &baseb_memory);
      break;
    case 3:
      check_block(498, fft3_memory_table, &fft3_memory);
      check_block(598, blanker_memory_table, &blanker_block);
      break;
    case 4:
      if (orvel_port_ready && orvel_par[ORVEL_PARPORT] != 16) read_parport(orvel_par[ORVEL_PARPORT]);
      break;
    case 5:
      break;
    default:
      if (narrowband_clock() - s.cycle_start > 0.2) {
        s.job = 0;
        s.cycle_start = narrowband_clock();
      }
      break;
  }
  return !kill_all_flag;
}

void fine_tune_with_right_button() {
  if (mouse_right_down != 1) return;
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (!(x > bg_par.xleft && x < bg_par.xright && y > bg_par.ytop && y < bg_par.yborder)) return;
  const int32_t ppp = std::max(1, bg_par.pixels_per_point);
  // Converts the cursor column to a bin and then to the distance in Hz from the middle of the fft3
  // spectrum.
  const float d = (static_cast<float>(x - bg_graph_left) / ppp - fft3_size / 2 + bg_first_point) * fft3_bin_hz;
  const float dead = static_cast<float>(text_width);
  if (std::fabs(d) <= dead) return;
  // The square makes tuning gentle near the dead zone and fast far out: 50 beyond it gives a step
  // of 0.25, and 100 gives 1. The sign of d sets the direction.
  const float excess = std::fabs(d) - dead;
  step_mix1_frequency(std::copysign(excess * excess * 0.0001f, d), 0);
}

void run_timed_jobs(Ndsp& s) {
  // Runs at most about twenty times a second, however often passes come.
  if (narrowband_clock() - last_job_time <= 0.05) return;
  last_job_time = narrowband_clock();
  fine_tune_with_right_button();
  if (bg_filter_change_count != s.filter_copy) {
    // Copied before the rebuild, so a change that arrives while the filter is being made is seen
    // next time.
    s.filter_copy = bg_filter_change_count;
    make_baseband_filter();
    save_window_pars(WINPAR_BG);
    mg_scale_changed = 1;
  }
  serve_mouse_command(MOUSE_SERVER_NARROWBAND);
}

// Waits for the output thread's idle state; false when the run stops.
bool idle_output_thread() {
  // Pauses the output thread if it is neither idle nor paused, and then commands it to idle. The
  // caller rebuilds the baseband set-up only after this.
  const int32_t status = thread_status[THREAD_RXDA];
  if (status != THRSTAT_IDLE && status != THRSTAT_PAUSED) pause_thread(THREAD_RXDA);
  thread_command[THREAD_RXDA] = THRCMD_IDLE;
  yield_thread();
  while (thread_status[THREAD_RXDA] != THRSTAT_IDLE) {
    if (kill_all_flag) return false;
    // A thread that has returned will never report idle, so it counts as done.
    if (thread_status[THREAD_RXDA] == THRSTAT_RETURNED) return true;
    sleep_us(1000);
  }
  return true;
}

bool network_receive() { return (ui.network_flag & NET_RECEIVE_MASK) != 0; }

enum class Setup { none, made, pass_ends };

Setup new_setup(Ndsp& s) {
  // A loop, because another request may arrive while the output thread is going idle or after the
  // signal was switched off. The copy is taken before the work for the same reason.
  while (narrowband_setup_count != s.setup_copy) {
    s.setup_copy = narrowband_setup_count;
    if (thread_status[THREAD_RXDA] == THRSTAT_RETURNED) return Setup::pass_ends;
    if (!idle_output_thread()) {
      s.ended = true;
      return Setup::pass_ends;
    }
    // Channel 0 decides: without it there is nothing to set up, and the state falls back to no
    // signal.
    if (mix1_channel_freq[0] < 0) {
      if (network_receive()) send_net_frequencies();
      narrowband_state = NB_NO_SIGNAL;
      continue;
    }
    narrowband_state = NB_NEW_SETUP;
    // The pending settings go into bg_par, which the screen thread draws
    // from.
    pause_screen();
    prepare_baseband_setup();
    resume_thread(THREAD_SCRE);
    make_bg_window(1);
    // Needs the sizes made by prepare_baseband_setup, so it comes after it.
    restart_narrowband();
    // Starts the time limit that output_start_step applies.
    s.setup_time = narrowband_clock();
    s.setup_copy = narrowband_setup_count;
    return Setup::made;
  }
  return Setup::none;
}

// With no signal every pass follows the newest data.
void place_at_newest_data() {
  if (!second_fft()) {
    place_mix1_fft1_read(fft1_corr_index);
    afc_fft1_slot = fft1_corr_index.load();
  }
  baseb_points_made = 2.0f;
  // Setting a read position to its write position empties the ring, so a later start does not meet
  // stale samples.
  timf3_fft3_rd = timf3_wr.load();
  timf3_fir_rd = timf3_wr;
  fft3_baseb_rd = fft3_wr.load();
  const int32_t w = baseb_write_index;
  agc_rd = w;
  baseb_output_index = w;
  rxda_baseb_index = w;
}

// Distance round a ring whose size is a power of two: from 14 to 2 in 16 slots is 4.
int32_t transforms_between(int32_t from, int32_t to, int32_t slots) { return (to - from + slots) & (slots - 1); }

// Mixes at most one transform per call, so fft3 and the baseband stage get their turn in between,
// and leaves in work_flags whether source is left or timf3 is full.
void mix1_step(Ndsp& s) {
  s.work_flags = 0;
  const bool fft2 = second_fft();
  const int32_t slots = fft2 ? fft2_stored_transforms : fft1_stored_transforms;
  // The acquire keeps reads of the transform from being moved ahead of the read of its index.
  const int32_t write = fft2 ? fft2_index.load() : fft1_corr_index.load(std::memory_order_acquire);
  const int32_t read = fft2 ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
  if (afc_on()) {
    // A reference, so the distance below is taken from the slot as update_afc leaves it.
    int32_t& afc_slot = fft2 ? afc_fft2_slot : afc_fft1_slot;
    if (afc_slot != write) {
      update_afc();
      if (ag_par.mode != 0 && afc_graph_live) screen_request[SCREQ_AG_UPDATE]++;
    }
    const bool room = timf3_has_room();
    // The mixer stays afc_delay_transforms behind the AFC, so mix1_track_smooth has later track
    // points to work with. With a delay of 3, read slot 5 waits while the AFC is at 8 and goes
    // ahead at 9.
    if (transforms_between(read, afc_slot, slots) > afc_delay_transforms && room) {
      if (fft2)
        mix1_fft2_tracked();
      else
        mix1_fft1_tracked();
    }
    // Read again, because the mixer call above may have moved the slot.
    const int32_t now_read = fft2 ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
    if (transforms_between(now_read, write, slots) > afc_delay_transforms) s.work_flags |= MORE_SOURCE;
    if (!timf3_has_room()) s.work_flags |= TIMF3_FULL;
    return;
  }
  if (read != write && timf3_has_room()) {
    if (fft2)
      mix1_fft2_fixed();
    else
      mix1_fft1_fixed();
  }
  const int32_t now_read = fft2 ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
  if (now_read != write) s.work_flags |= MORE_SOURCE;
  if (!timf3_has_room()) s.work_flags |= TIMF3_FULL;
}

void check_fft3_backlog(Ndsp& s) {
  const int32_t waiting = unread_of(fft3_wr, fft3_baseb_rd, fft3_mask) / std::max(1, fft3_block);
  // A backlog counts only when it lasts: the sixth pass in a row with more than one block waiting
  // shows the message, and counting starts over. Replays are exempt, as they have no real-time
  // limit.
  if (waiting > 1 && realtime_checks_off == 0)
    s.backlog_passes++;
  else
    s.backlog_passes = 0;
  if (s.backlog_passes > 5) {
    s.backlog_message++;
    char text[40];
    std::snprintf(text, sizeof text, "BUFFER ERROR (fft3) %d", s.backlog_message);
    show_wg_message(text, 0);
    s.backlog_passes = 0;
  }
}

void fft3_step(Ndsp& s) {
  if (fft3_possible()) compute_fft3();
  check_fft3_backlog(s);
}

void baseband_step() {
  compute_baseband();
  // Wakes the output only when a whole output block is there.
  if (output_may_take_block()) set_event(EVENT_BASEB_DATA);
  if (narrowband_state == NB_RUNNING) {
    if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) run_cw_decoder();
    if (std::atomic_ref<int32_t>(cg_par.oscill_on).load(std::memory_order_relaxed) != 0)
      screen_request[SCREQ_CG_OSCILLOSCOPE]++;
  }
}

// What the output start did: nothing yet, the pass ends (a surplus was
// found), the output started, the start was abandoned, or the thread ends.
enum class Start { wait, pass_over, started, abandoned, ended };

// Waits for the next input block before the output starts.
Start wait_for_input_block() {
  // Data received as fft1 transforms do not pass through timf1, so there is no input block to wait
  // for.
  if (ui.network_flag & NET_RECEIVE_FFT1) return Start::started;
  set_status(THRSTAT_WAIT_INPUT);
  const int32_t ready = timf1_ready;
  // Any change of the counter means a new block has come, which ties the output start to the
  // arrival of input.
  while (timf1_ready == ready) {
    if (kill_all_flag) return Start::ended;
    if (thread_command[THREAD_NDSP] != THRCMD_RUN) {
      set_status(THRSTAT_RUNNING);
      return Start::abandoned;
    }
    sleep_us(1000);
  }
  set_status(THRSTAT_RUNNING);
  return Start::started;
}

Start start_output() {
  yield_thread();
  const Start waited = wait_for_input_block();
  if (waited != Start::started) return waited;
  if (cg_par.meter_graph_on != 0) screen_request[SCREQ_MG_SCALE]++;
  rx_restart_count++;
  if (network_receive()) send_net_frequencies();
  screen_request[SCREQ_BG_REDRAW] += 3;
  narrowband_state = NB_RUNNING;
  smeter_timf2_rd = -1;
  timf2_block_rd = timf2_wr;
  thread_command[THREAD_RXDA] = THRCMD_RUN;
  // Signalled last, so that a thread woken by it finds the run command and the new state already
  // set.
  set_event(EVENT_DA_START);
  return Start::started;
}

// The output-start state machine of states 3, 2 and 1.
Start output_start_step(Ndsp& s) {
  yield_thread();
  compute_buffer_delays();
  update_snd_counts(RXDA);
  if (kill_all_flag) return Start::ended;
  // The delay on hand beyond what the processing and the output device need. It must become
  // positive before output may start, and the surplus is then thrown away.
  const double v = total_delay_seconds - min_output_delay - da_device_seconds;
  if (narrowband_state == NB_NEW_SETUP && realtime_checks_off == 0) {
    if (v <= 0.01) return Start::wait;
    narrowband_state = NB_TRIM_DELAY;
    return Start::pass_over;
  }
  // Gives up with a fatal error when the output does not start in time; a least delay of 0.5 s
  // allows 4 s.
  if (narrowband_clock() - s.setup_time > 2 * min_output_delay + 3.0) {
    tmverr(1058);
    return Start::ended;
  }
  if (narrowband_state == NB_TRIM_DELAY) {
    const double n = v * baseband_sampling_speed;
    // Four points or fewer are not worth trimming.
    if (n <= 4) {
      narrowband_state = NB_START_OUTPUT;
    } else {
      const int32_t k = clamp_to_int(n, 0, 1 << 30);
      const float q = baseb_points_made;
      // More surplus than points made: all but one are skipped and the state stays, so the rest is
      // trimmed in a later step. With 1000 points made, a surplus of 3000 skips 999 now, while one
      // of 500 skips 499 and goes on to the start.
      if (k > q - 1) {
        skip_baseband_surplus(static_cast<int32_t>(q) - 1);
      } else {
        skip_baseband_surplus(k - 1);
        narrowband_state = NB_START_OUTPUT;
      }
    }
  }
  // A new set-up gets here directly only when real-time checks are off; trimming does not apply
  // then.
  if (narrowband_state == NB_START_OUTPUT || narrowband_state == NB_NEW_SETUP) return start_output();
  return Start::wait;
}

// The work of a pass after its wait: a new set-up, mix1, fft3, the baseband
// step and the output start, repeated without waiting while there is work;
// entered at the set-up, the fft3 step or the baseband step.
enum class Step { setup, fft3, baseband };

// Enters the chain at the given step and loops until neither data nor room allows more. After a
// set-up or without a signal, the fft3 and baseband blocks are passed over and only the checks at
// the end decide whether to go on.
void work_steps(Ndsp& s, Step entry) {
  for (;;) {
    bool to_setup = false;
    if (entry == Step::setup) {
      const Setup made = new_setup(s);
      if (made == Setup::pass_ends) return;
      if (made == Setup::none) {
        if (narrowband_state < 0) {
          s.work_flags = 0;
          place_at_newest_data();
        } else {
          mix1_step(s);
          // A request that came during mixing is served before fft3 spends time on data of the old
          // settings.
          if (narrowband_setup_count != s.setup_copy) continue;
          entry = Step::fft3;
        }
      }
    }
    if (entry == Step::fft3) {
      fft3_step(s);
      entry = Step::baseband;
    }
    if (entry == Step::baseband) {
      if (baseband_possible()) {
        if (narrowband_setup_count != s.setup_copy) {
          entry = Step::setup;
          continue;
        }
        baseband_step();
      }
      if (narrowband_state > 0) {
        const Start start = output_start_step(s);
        if (start == Start::ended) {
          s.ended = true;
          return;
        }
        if (start == Start::started) to_setup = true;
        // Ends the pass so that the trimming starts with freshly measured delays in the next one.
        if (start == Start::pass_over) return;
      }
    }
    if (to_setup) {
      entry = Step::setup;
      continue;
    }
    // Keep going while there is work, without waiting.
    if (baseband_possible()) {
      // The baseband stage is tried before fft3, and fft3 before the mixer: emptying the later
      // ring first makes room for the earlier stage.
      yield_thread();
      entry = Step::baseband;
      continue;
    }
    if (fft3_possible()) {
      yield_thread();
      entry = Step::fft3;
      continue;
    }
    if (s.work_flags == 0 || thread_command[THREAD_NDSP] != THRCMD_RUN || kill_all_flag) return;
    if (narrowband_state == NB_RUNNING) {
      if (s.work_flags & TIMF3_FULL)
        sleep_us(5000);
      else
        yield_thread();
    }
    entry = Step::setup;
  }
}

enum class Wake { jobs, setup, fft3, baseband, stop };

// Waits for a new spectrum, or polls while a narrowband mouse action is
// pending.
Wake wait_or_poll(Ndsp& s) {
  // Blocking on the event is fine only while no mouse action waits; otherwise the thread polls so
  // that the timed jobs come round within about 50 ms.
  if (!narrowband_mouse_pending()) {
    set_status(THRSTAT_WAITING);
    wait_event(EVENT_FFT_DATA);
    set_status(THRSTAT_RUNNING);
    return told_to_stop() ? Wake::stop : Wake::jobs;
  }
  const double elapsed = narrowband_clock() - last_job_time;
  if (elapsed > 0.05) return Wake::jobs;
  if (baseband_possible()) return Wake::baseband;
  if (fft3_possible()) return Wake::fft3;
  if (s.work_flags) return Wake::setup;
  const double rate = std::max(1.0f, snd[RXAD].interrupt_rate);
  // Half an input interrupt period, but not beyond the next timed job: at 100 interrupts a second
  // with 30 ms elapsed, it sleeps 5 ms of the remaining 20.
  sleep_us(static_cast<int32_t>(std::min(0.05 - elapsed, 0.5 / rate) * 1e6));
  return Wake::jobs;
}

void run_pass(Ndsp& s) {
  if (!run_cycle_job(s)) {
    s.ended = true;
    return;
  }
  const Wake wake = wait_or_poll(s);
  switch (wake) {
    case Wake::stop:
      s.ended = true;
      return;
    case Wake::jobs:
      // The timed jobs can rebuild the filter and serve the mouse, so they are held off while the
      // output start is in progress.
      if (narrowband_state <= 0) run_timed_jobs(s);
      if (kill_all_flag) {
        s.ended = true;
        return;
      }
      work_steps(s, Step::setup);
      return;
    case Wake::setup:
      work_steps(s, Step::setup);
      return;
    case Wake::fft3:
      work_steps(s, Step::fft3);
      return;
    case Wake::baseband:
      work_steps(s, Step::baseband);
      return;
  }
}

// Waits for the screen thread; false when the own command became a stop.
bool wait_for_screen_thread() {
  for (;;) {
    const int32_t status = thread_status[THREAD_SCRE];
    if (status == THRSTAT_RUNNING || status == THRSTAT_PAUSED || status == THRSTAT_WAITING) return true;
    if (thread_command[THREAD_NDSP] == THRCMD_STOP || kill_all_flag) return false;
    sleep_us(10000);
  }
}

void autostart_first_mode() {
  // Happens once: the pass number moves from 1 to 2 at the end, and a later start of the thread
  // does not repeat it.
  if (startup_mode_pass != 1) return;
  const int32_t letter = ui.autostart;
  if (letter < 'A' || letter > 'G') return;
  // Clamped because set_mix1_oscillator treats a frequency outside this range as fatal.
  const float f = std::clamp(static_cast<float>(fg_par.tune_freq), mix1_lowest_freq, mix1_highest_freq);
  set_mix1_frequency(0, f);
  narrowband_setup_count++;
  startup_mode_pass = 2;
}

}  // namespace

void run_narrowband_dsp_thread() {
  Ndsp s;
  ndsp_start_restart_count = rx_restart_count;
  narrowband_state = NB_NO_SIGNAL;
  last_job_time = narrowband_clock();
  s.cycle_start = last_job_time;
  s.filter_copy = bg_filter_change_count;
  // Matches the zero in s.setup_copy, so requests from before the start are dropped. It has to
  // precede autostart_first_mode, which raises the counter to ask for the first set-up.
  narrowband_setup_count = 0;
  if (wait_for_screen_thread()) {
    thread_body_begin(THREAD_NDSP);
    autostart_first_mode();
    while (!s.ended && thread_body_running(THREAD_NDSP)) run_pass(s);
  }
  // Reached even when the wait for the screen thread was cut short, so the end of the thread is
  // reported in every case.
  thread_body_end(THREAD_NDSP);
}
