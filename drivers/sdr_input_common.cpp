/*
 * Holds the steps that SDR input threads share: the start gate, the rate measurement and the
 * following of gain and frequency changes, either directly or through system commands. It also
 * carries samples from a device callback to the input thread through the timf1 ring.
 * start_timf1_callback_input first aligns the two write positions; the callback then stores
 * transfers ahead of `timf1_wr`, and the input thread waits for a full block and drains what is
 * complete.
 */
#include "drivers/sdr_input_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/run_state.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "graphs/freq_control.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> timf1_callback_wr;

// Without a command for the screen thread there is nothing to wait for. False means that the input
// thread was stopped or the program is ending.
static bool screen_thread_under_way(int32_t thread) {
  if (thread_command[THREAD_SCRE] == THRCMD_NONE) return true;
  for (;;) {
    const int32_t s = thread_status[THREAD_SCRE];
    if (s == THRSTAT_RUNNING || s == THRSTAT_PAUSED || s == THRSTAT_WAITING) return true;
    if (thread_command[thread] == THRCMD_STOP || kill_all_flag) return false;
    sleep_us(10000);
  }
}

bool pass_sdr_start_gate(int32_t thread) {
  if (!screen_thread_under_way(thread)) return false;
  thread_status[thread] = THRSTAT_RUNNING;
  const float wake = snd[RXAD].interrupt_rate * 0.1f;
  // A tenth of a second in blocks, at least one: 81.4 blocks a second gives 8.
  const int32_t blocks = wake >= 1 && wake < 1e9f ? static_cast<int32_t>(wake) : 1;
  screen_wake_blocks = blocks;
  screen_wake_countdown = blocks;
  mode_exit_code = 0;
  return true;
}

void start_sdr_rate_measure(RateMeasure& rate) {
  start_rate_measure(rate, snd[RXAD].interrupt_rate, rx_restart_count, current_time());
}

void sdr_rate_step(RateMeasure& rate) {
  float measured;
  if (measure_rate(rate, snd[RXAD].block_frames, rx_restart_count, current_time(), measured))
    measured_ad_rate = measured;
}

void copy_change_counters(ChangeCopies& copies) {
  copies.freq = hw_freq_change_count;
  copies.gain = hw_gain_change_count;
}

void follow_changes_directly(ChangeCopies& copies, void (*set_gain)(), void (*set_frequency)()) {
  const int32_t gain = hw_gain_change_count;
  if (gain != copies.gain) {
    // The copy is updated before the setter runs, so a change arriving meanwhile is seen on the
    // next call.
    copies.gain = gain;
    set_gain();
  }
  const int32_t freq = hw_freq_change_count;
  if (freq != copies.freq) {
    copies.freq = freq;
    set_frequency();
  }
}

void start_sys_following(SysFollowedCounter& f, int32_t code, int32_t counter) {
  f = SysFollowedCounter{code, counter, counter, false};
}

// At most one command is outstanding. On completion the copy takes the value that was posted, not
// the current one, so later changes cause another command. A refused post is tried again on the
// next call.
void follow_counter_through_sys(SysFollowedCounter& f, int32_t counter) {
  if (f.outstanding) {
    if (check_sys_command(f.code)) {
      f.copy = f.posted;
      f.outstanding = false;
    }
    return;
  }
  if (counter == f.copy) return;
  if (post_sys_command(f.code)) {
    f.posted = counter;
    f.outstanding = true;
  }
}

void end_sys_following(SysFollowedCounter& f) {
  if (!f.outstanding) return;
  settle_sys_command(f.code);
  f.outstanding = false;
}

void start_timf1_callback_input() { timf1_callback_wr.store(timf1_wr.load(), std::memory_order_relaxed); }

static int32_t bytes_ahead(int32_t callback_wr) {
  // The distance wraps with the ring: in one of 65536 bytes, positions 100 and 65000 are 636
  // apart. Equal positions count as empty.
  return (callback_wr - timf1_wr.load(std::memory_order_acquire) + timf1_bytes) & timf1_mask;
}

int32_t timf1_callback_bytes_ahead() { return bytes_ahead(timf1_callback_wr.load(std::memory_order_acquire)); }

void wait_timf1_callback_block(int32_t event) {
  const int32_t slot = current_thread_number();
  // A caller without a thread number can't be stopped by command, so only data or the program's
  // end releases it.
  while (timf1_callback_bytes_ahead() < snd[RXAD].block_bytes && !kill_all_flag &&
         (slot < 0 || thread_command[slot] == THRCMD_RUN))
    wait_event(event);
}

void store_timf1_callback_transfer(const void* data, int32_t bytes, int32_t event) {
  // Taken from the full length before trimming, so the position advances as if all bytes had been
  // stored.
  const int32_t end = (timf1_callback_wr.load(std::memory_order_relaxed) + bytes) & timf1_mask;
  // Of a transfer larger than the ring only its last ring-full can stay.
  const uint8_t* from = static_cast<const uint8_t*>(data);
  if (bytes > timf1_bytes) {
    from += bytes - timf1_bytes;
    bytes = timf1_bytes;
  }
  const int32_t at = (end - bytes + timf1_bytes) & timf1_mask;
  // A transfer crossing the ring's end is split: 1000 bytes at 65000 of 65536 go as 536 and then
  // 464 at the start.
  const int32_t first = timf1_bytes - at < bytes ? timf1_bytes - at : bytes;
  memcpy(timf1_buf + at, from, first);
  if (first < bytes) memcpy(timf1_buf, from + first, bytes - first);
  const int32_t next = end;
  // Published after the copy; the release pairs with the acquire in the reader, which then sees
  // the samples too.
  timf1_callback_wr.store(next, std::memory_order_release);
  if (bytes_ahead(next) >= snd[RXAD].block_bytes) set_event(event);
}

int32_t drain_timf1_callback_blocks(RateMeasure& rate) {
  int32_t blocks = 0;
  while (bytes_ahead(timf1_callback_wr.load(std::memory_order_acquire)) >= snd[RXAD].block_bytes) {
    sdr_rate_step(rate);
    finish_timf1_block();
    blocks++;
  }
  return blocks;
}

bool wait_for_input_running(int32_t input_thread) {
  while (thread_status[input_thread] != THRSTAT_RUNNING) {
    if (kill_all_flag) return false;
    sleep_us(10000);
  }
  return true;
}

void end_sdr_input(int32_t thread) { thread_body_end(thread); }

void show_receiver_settings(int32_t* line, const std::vector<std::string>& texts) {
  set_text_colour(7);
  for (size_t k = 0; k < texts.size(); k++) {
    if (k > 0) (*line)++;
    write_text(24, *line, texts[k].c_str());
    log_setup_text("\n");
    log_setup_text(texts[k].c_str());
  }
  log_setup_text("\n");
}

std::string format_line(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string rate_number_text(int32_t rate_no, double rate_hz) {
  return rate_hz <= 999999.9 ? format_line("rate number        = %i (%8.3f kHz)", rate_no, rate_hz / 1000)
                             : format_line("rate number        = %i (%8.3f MHz)", rate_no, rate_hz / 1e6);
}

void move_box_centre(double mhz) {
  if (fg_par.center_freq == mhz) return;
  change_graph_settings([mhz] {
    fg_par.center_freq = mhz;
    compute_fg_hardware_frequency();
  });
  screen_request[SCREQ_WG_FREQ_SCALE]++;
}
