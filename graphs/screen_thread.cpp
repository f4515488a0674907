/*
 * Runs the thread that draws what the other threads ask for. A request is an increment of a
 * counter in `screen_request`; it stays pending until `screen_done` holds the same value, and
 * `screen_updaters` gives the routine to run. Each pass serves waterfalls and spectra first, then
 * the slower group of redraws, boxes and timed texts, and last checks for paints and overload
 * before it waits for EVENT_SCREEN. After the wake-up `refresh_screen` runs and the next pass
 * begins. `kill_all_flag` is tested between the steps, so that the thread leaves soon after it is
 * set.
 */
#include "graphs/screen_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_window.h"
#include "graphs/freq_control.h"
#include "graphs/freq_scales.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/smeter_graph.h"
#include "graphs/status_line.h"
#include "graphs/timf3_oscilloscope.h"
#include "graphs/wg_mouse.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "io/raw_recording.h"
#include "io/rx_output.h"
#include "narrowband/afc_graph.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_correction.h"

std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];
double status_line_time;
double status_line_period = 0.25;
std::atomic<double> rate_status_due;
std::atomic<int32_t> screen_overload_count;

namespace {

constexpr int32_t ME = THREAD_SCRE;

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }

// The table of updaters holds routines without arguments; these two wrappers supply the 1.
void wg_buttons_all() { update_wg_buttons(1); }
void bg_parameters_all() { draw_bg_parameters(1); }

// The wide-graph redraw; with the second FFT the high-resolution graph is
// drawn again after it, its scales first marked as not drawn.
void redraw_wide_graphs() {
  redraw_wg_waterfall();
  if (!second_fft() || kill_all_flag) return;
  reset_hg_snr_bars();
  redraw_hg_window();
  draw_hg_frequency_scale();
}

// Private state of one run of the thread.
struct ScreenState {
  // The `_seen` members hold the value last acted on; a difference from the live value triggers
  // the drawing.
  int32_t restart_seen;
  int32_t load_seen;
  double recording_time;
  // The time when the next margin display is due, whereas `recording_time`, `last_check` and
  // `level_bar_time` are start points from which an age is counted.
  double margin_time;
  double last_check;
  double level_bar_time;
  int32_t noise_seen;
  int32_t atten_seen;
  int32_t truncation_seen;
  int32_t squelch_seen;
  double paint_seen;
  double center_freq_seen;
};
ScreenState s;

bool differs(int32_t n) { return screen_request[n].load(std::memory_order_relaxed) != screen_done[n]; }
// The plain rule: the done copy first, so that requests arriving during the
// update give one more run, not one per increment.
void take(int32_t n) { screen_done[n] = screen_request[n].load(std::memory_order_relaxed); }
bool serve(int32_t n) {
  if (!differs(n)) return false;
  take(n);
  screen_updaters[n]();
  return true;
}

// Catches up with all finished lines in one call; a negative draw position means there is nothing
// to draw. The loop ends only because `draw_wg_waterfall_line` moves the position on. The acquire
// load makes a line's data visible before it is drawn, provided that the writer publishes the
// position with release order.
void draw_pending_waterfall_lines() {
  int32_t drawn = 0;
  while (wg_waterfall_draw_pos >= 0 && wg_waterfall_draw_pos != wg_waterfall_line.load(std::memory_order_acquire)) {
    draw_wg_waterfall_line();
    drawn++;
    if (kill_all_flag) return;
  }
  // Once after the whole batch, not after each line.
  if (drawn > 0 && genparm[GENPARM_MAX_SPURS] != 0) draw_wg_spur_strip();
}

void draw_pending_bg_waterfall_lines() {
  while (bg_waterfall_draw_pos != bg_waterfall_line.load(std::memory_order_acquire) && !kill_all_flag)
    draw_bg_waterfall_line();
}

// Members 3, 31 and 32: not while the high-resolution redraw waits.
void serve_hg_spectrum() {
  // Returning before `take` keeps the spectrum request pending: `rest_group` serves the redraw
  // later in the pass, and a following pass draws the spectrum. The two box members wait along
  // with it, as they are served only after a spectrum.
  if (!differs(SCREQ_HG_SPECTRUM) || differs(SCREQ_HG_REDRAW)) return;
  take(SCREQ_HG_SPECTRUM);
  screen_updaters[SCREQ_HG_SPECTRUM]();
  if (kill_all_flag) return;
  serve(SCREQ_HG_MAP65_BOXES);
  if (kill_all_flag) return;
  serve(SCREQ_HG_FLAGS_BOX);
}

// false when the thread must leave.
bool high_priority_group() {
  // Each reset goes before the lines of its waterfall, so that lines already waiting are drawn
  // after the reset and not wiped by it.
  serve(SCREQ_WG_WATERFALL_RESET);
  if (kill_all_flag) return false;
  draw_pending_waterfall_lines();
  if (kill_all_flag) return false;
  serve(SCREQ_BG_WATERFALL_RESET);
  if (kill_all_flag) return false;
  draw_pending_bg_waterfall_lines();
  if (kill_all_flag) return false;
  // Tested here as well as in `serve`, so that a pass without a new spectrum does not enter the
  // critical section.
  if (differs(SCREQ_WG_SPECTRUM)) {
    enter_critical(1);
    serve(SCREQ_WG_SPECTRUM);
    leave_critical(1);
  }
  if (kill_all_flag) return false;
  serve_hg_spectrum();
  if (kill_all_flag) return false;
  serve(SCREQ_BG_SPECTRUM);
  return !kill_all_flag;
}

// A member whose done copy is set at once and whose update runs only when
// `run` holds.
void serve_if(int32_t n, bool run) {
  if (!differs(n)) return;
  take(n);
  if (run) screen_updaters[n]();
}

void serve_member(int32_t n) {
  switch (n) {
    // The column update is dropped, not postponed, if a full redraw is pending. `rest_group` lists
    // the redraw first, so this happens only when one arrives in between; the next pass then draws
    // the graph.
    case SCREQ_AG_UPDATE: serve_if(n, !differs(SCREQ_AG_REDRAW)); return;
    case SCREQ_HG_BOXES:
    // Taken even without the second FFT: a redraw left pending would hold back `serve_hg_spectrum`
    // for good and keep the sum of pending requests above zero.
    case SCREQ_HG_REDRAW: serve_if(n, second_fft()); return;
    case SCREQ_CG_OSCILLOSCOPE:
      // One run per increment.
      if (differs(n)) {
        // A backlog of 3 needs three passes, since each pass serves one.
        screen_done[n]++;
        screen_updaters[n]();
      }
      return;
    case SCREQ_BG_WHEEL_STEP:
      // A window that is too low loses the step. With a text height of 16 the limit is 5.5 * 16 +
      // 4 = 92, so 93 pixels are enough.
      serve_if(n, bg_par.ybottom - bg_par.ytop > 5.5 * text_height + 4);
      return;
    default: serve(n); return;
  }
}

bool serve_members(std::initializer_list<int32_t> members) {
  for (int32_t n : members) {
    serve_member(n);
    if (kill_all_flag) return false;
  }
  return true;
}

// Slot 52 (the Airspy HF+ input) has no tag of its own.
const char* load_label(int32_t n) { return thread_tags[n][0] != 0 ? thread_tags[n] : "AHF+"; }

void show_cpu_load_line() {
  s.load_seen = load_update_count;
  // After a receiver restart the line is written once in colour 15; the next load update writes it
  // in colour 7 again.
  bool restarted = rx_restart_count != s.restart_seen;
  if (restarted) {
    set_text_colour(15);
    s.restart_seen = rx_restart_count;
  }
  char text[64];
  float total = total_cpu_load;
  if (total <= 0)
    std::snprintf(text, sizeof text, "Unkn%%");
  else
    std::snprintf(text, sizeof text, "%2.2f%% ", total);
  write_text(0, screen_last_line, text);
  float largest = 0;
  int32_t column = 30, line = screen_last_line;
  for (int32_t n = 0; n < THREAD_COUNT; n++) {
    if (thread_command[n] == THRCMD_NONE) continue;
    float load = std::clamp(static_cast<float>(thread_load[n]), 0.0f, 99.99f);
    // Catches a load that is no number, for which every comparison fails.
    if (!(load >= 0)) load = 0;
    largest = std::max(largest, load);
    // The largest load is collected before this test because it is shown also with the delay box
    // off.
    if (!delay_box_on) continue;
    // Entries take 11 columns and wrap to the line above. With a last column of 79 they start at
    // 30, 41, 52 and 63; the fifth would need 74 + 11 = 85 and moves up.
    if (column + 11 > screen_last_col) {
      column = 30;
      line--;
    }
    std::snprintf(text, sizeof text, "%s:%2.2f  ", load_label(n), load);
    write_text(column, line, text);
    column += 11;
  }
  // Column 7 follows directly on a total such as "12.34% ", which fills columns 0 to 6.
  if (no_of_processors >= 2) {
    std::snprintf(text, sizeof text, "(%2.0f%%)", largest);
    write_text(7, screen_last_line, text);
  }
  if (restarted) set_text_colour(7);
}

// `count` may be at most 31, as the buffer also holds the closing zero.
void write_blanks(int32_t column, int32_t count) {
  char text[32];
  std::memset(text, ' ', static_cast<size_t>(count));
  text[count] = 0;
  write_text(column, 0, text);
}

void show_line0_texts() {
  char text[64];
  if (squelch_open != s.squelch_seen) {
    s.squelch_seen = squelch_open;
    if (mode_screen_state == 0 && bg_window_open)
      write_text_px(bg_par.xleft + text_width, bg_par.ybottom - 4 * text_height, s.squelch_seen ? "ON " : "OFF");
  }
  int32_t atten = test_signal_level;
  // While the test signal is off a changed level is not marked as seen, so it is shown once the
  // signal is on.
  if (test_signal_on && atten != s.atten_seen) {
    s.atten_seen = atten;
    if (atten != 0) {
      std::snprintf(text, sizeof text, "ATTENUATION %d dB", -10 * atten);
      write_text(50, 0, text);
    } else {
      write_blanks(50, 20);
    }
  }
  int32_t noise = test_noise_level;
  if (noise != s.noise_seen) {
    s.noise_seen = noise;
    if (noise != 0) {
      // A level of 3 shows as (3 + 1) * 0.5 = 2.0 bits.
      std::snprintf(text, sizeof text, "NOISE LEVEL %.1f bits", (noise + 1) * 0.5);
      write_text(30, 0, text);
    } else {
      write_blanks(30, 20);
    }
  }
  int32_t truncation = truncate_mask;
  if (truncation != s.truncation_seen) {
    s.truncation_seen = truncation;
    if (truncation != 0) {
      sleep_us(2000);
      std::snprintf(text, sizeof text, "INPUT TRUNCATED TO %d bits", static_cast<int32_t>(effective_bits));
      write_text(0, 0, text);
    } else {
      write_blanks(0, 30);
    }
  }
}

// Alternates two displays in a cycle of about 0.6 s: flags 12 when the cycle restarts, nothing for
// 0.3 s, then flags 22 in every pass until 0.6 s. The start time is set 2 s ahead at thread start,
// so the first change comes after 2.3 s.
void show_recording_indicator(double now) {
  double age = now - s.recording_time;
  if (age <= 0.3) return;
  if (age <= 0.6) {
    show_recording_flags(22);
  } else {
    s.recording_time = current_time();
    show_recording_flags(12);
  }
}

// Both branches pace themselves with `margin_time`, which works because a mode uses only one of
// them.
void timed_boxes(double now) {
  if (rx_mode != MODE_TXTEST && rx_mode != MODE_RADAR) {
    if (amplitude_margins_on && now > s.margin_time) {
      show_amplitude_margins();
      s.margin_time = now + 0.3;
    }
    if (now > rate_status_due) {
      yield_thread();
      show_rate_status();
      rate_status_due = now + 0.2;
    }
  } else if (now > s.margin_time) {
    show_ad_margin();
    s.margin_time = now + 0.2;
  }
}

bool mouse_moved() { return mouse_x != mouse_cursor_x || mouse_y != mouse_cursor_y; }

bool rest_group() {
  if (load_update_count != s.load_seen) show_cpu_load_line();
  if (mouse_moved()) update_mouse_position();
  if (!serve_members({SCREQ_BG_RANGE, SCREQ_WG_REDRAW, SCREQ_HG_SCALES, SCREQ_HG_BOXES, SCREQ_BG_FREQ_SCALE,
                      SCREQ_WG_FREQ_SCALE, SCREQ_HG_REDRAW, SCREQ_BG_REDRAW, SCREQ_CG_OSCILLOSCOPE,
                      SCREQ_WG_BUTTONS, SCREQ_BG_PARAMETERS, SCREQ_AG_REDRAW, SCREQ_AG_UPDATE, SCREQ_AFC_MARKER,
                      SCREQ_PG_UPDATE, SCREQ_FREQ_READOUT, SCREQ_FG_UPDATE}))
    return false;
  // A centre frequency changed without a request is drawn too. The `take` clears a request that
  // came with the change, which would otherwise draw the same thing again.
  if (fg_par.center_freq != s.center_freq_seen) {
    screen_updaters[SCREQ_FG_UPDATE]();
    s.center_freq_seen = fg_par.center_freq;
    take(SCREQ_FG_UPDATE);
    if (kill_all_flag) return false;
  }
  double now = current_time();
  if (now - s.level_bar_time > 0.05) {
    s.level_bar_time = now;
    update_bg_level_bar();
  }
  // The absolute value makes the line due also when `status_line_time` lies ahead of `now`.
  if (std::abs(status_line_time - now) > status_line_period) {
    update_status_line();
    status_line_time = current_time();
    if (kill_all_flag) return false;
  }
  if (pg_current.enable_phasing == 1) refresh_xg_values();
  timed_boxes(now);
  if (narrowband_state >= 0 && bg_par.oscill_on) draw_timf3_oscilloscope();
  if (!serve_members({SCREQ_HG_TIMF2, SCREQ_HG_OVERLOAD, SCREQ_CG_PICTURE, SCREQ_MG_GRAPH, SCREQ_MG_SCALE,
                      SCREQ_EG_UPDATE, SCREQ_TG_UPDATE, SCREQ_BG_WHEEL_STEP, SCREQ_RG_UPDATE, SCREQ_MG_READOUT}))
    return false;
  show_line0_texts();
  show_recording_indicator(now);
  return !kill_all_flag;
}

// Answers paints without doing so for each one. If the paint of 10.0 was answered and others
// follow at 10.1 and 10.2, nothing happens at 10.25 (ages 0.05 and 0.25), but at 10.31 the second
// limit is passed. A paint after a long quiet time is answered at once.
void paint_check(double now) {
  double painted = last_paint_time;
  if (painted == s.paint_seen) return;
  if (now - painted > 0.1 || now - s.paint_seen > 0.3) {
    s.paint_seen = painted;
    mark_screen_dirty();
  }
}

// false when the thread must leave.
bool overload_check(double now) {
  if (std::abs(now - s.last_check) <= 0.5) return true;
  int32_t sum = pending_screen_requests();
  if (sum > 200) {
    // Counts overloaded checks; a check with 1 to 200 pending requests neither raises nor clears
    // the count.
    screen_overload_count++;
    char text[40];
    std::snprintf(text, sizeof text, "SCREEN OVERLOAD %d", screen_overload_count.load());
    show_wg_message(text, 2);
  } else if (sum == 0) {
    screen_overload_count = 0;
  }
  // On a single processor this gives the other threads 25 ms at each check.
  if (no_of_processors < 2) sleep_us(25000);
  if (kill_all_flag) return false;
  s.last_check = now;
  if (mouse_moved()) update_mouse_position();
  return true;
}

void start_screen_thread() {
  s = ScreenState{};
  s.restart_seen = rx_restart_count;
  wg_label_limit = wg_par.yborder;
  bg_label_limit = bg_par.yborder;
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0) draw_ag_graph();
  double t0 = current_time();
  s.recording_time = t0 + 2;
  s.margin_time = t0 + 0.3;
  rate_status_due = t0 + (delay_box_on ? 0.5 : 10.5);
  s.last_check = t0;
  s.level_bar_time = t0;
  status_line_time = t0;
  clear_wg_waterfall_memory();
  // A level already set must appear in the first pass, so -1 is stored as a value that differs
  // from it. With level 0 nothing is on the screen and no blanks are needed.
  s.noise_seen = test_noise_level ? -1 : 0;
  s.atten_seen = test_signal_level ? -1 : 0;
  s.truncation_seen = truncate_mask ? -1 : 0;
  s.squelch_seen = -1;
  s.paint_seen = last_paint_time;
  s.load_seen = load_update_count;
  s.center_freq_seen = fg_par.center_freq;
  screen_overload_count = 0;
}

}  // namespace

// Indexed by the SCREQ_ constants, so the order here must follow their numbers; an entry put in
// the wrong place makes requests run another updater.
ScreenUpdater screen_updaters[SCREEN_REQUEST_COUNT] = {
    reset_wg_waterfall,   reset_bg_waterfall,     update_wg_spectrum,    draw_hg_spectrum,
    draw_bg_spectrum,     redraw_wide_graphs,     redraw_bg_waterfall,   draw_cg_oscilloscope,
    wg_buttons_all,       draw_ag_graph,          draw_ag_columns,       draw_hg_timf2,
    draw_hg_overload,     draw_hg_frequency_scale, redraw_hg_window,     draw_bg_frequency_scale,
    update_wg_freq_scale, bg_parameters_all,      draw_pg_polarization,  update_freq_readout,
    update_fg,            draw_cg_picture,        draw_hg_afc_marker,    draw_mg_scale,
    draw_mg_graph,        draw_bg_keying_bar,     update_eg_moon,        update_tg_texts,
    draw_bg_wheel_step,   draw_hg_snr_bars,       update_rg,             draw_hg_map65_boxes,
    draw_hg_sellim_boxes, draw_mg_readout,
};

// Counts increments, not runs: ten requests for one member add 10, though a single run usually
// settles them.
int32_t pending_screen_requests() {
  int32_t sum = 0;
  for (int32_t n = 0; n < SCREEN_REQUEST_COUNT; n++) sum += screen_request[n] - screen_done[n];
  return sum;
}

void reset_status_line_timer() {
  status_line_period = 0.25;
  fg_par.direction = -1;
}

void run_screen_thread() {
  start_screen_thread();
  thread_body_begin(ME);
  while (thread_body_running(ME)) {
    if (!high_priority_group()) break;
    double now = current_time();
    // With one processor the slower group is skipped during the first 0.1 s after each overload
    // check, which leaves that time to waterfalls, spectra and the other threads.
    if (no_of_processors >= 2 || now - s.last_check >= 0.1) {
      if (!rest_group()) break;
    }
    now = current_time();
    paint_check(now);
    if (!overload_check(now)) break;
    thread_status[ME] = THRSTAT_WAITING;
    wait_event(EVENT_SCREEN);
    if (kill_all_flag) break;
    thread_status[ME] = THRSTAT_RUNNING;
    refresh_screen();
  }
  thread_body_end(ME);
}
