// The radar graph: its record, layout and "rad" block, the picture drawn
// from the radar thread's sums, the edge drags and the three entries; and
// the radar thread's rounds over the fft1 transforms.

#include "graphs/radar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/memalloc.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_spectrum.h"
#include "io/replay.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "io/rx_output.h"
#include "platform/unsynchronised_reads.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

ButtonBox rg_buttons[RG_BUTTON_COUNT];
int32_t rg_window_open;
int32_t rg_list_index = -1;
float rg_colour_gain;
float rg_colour_zero;
float* rg_row_ratio;
int32_t* rg_row_peak_bin;
int32_t* rg_pulse_list;
float* rg_row_noise;
int32_t* rg_interval_scratch;
float* rg_picture;
int32_t rg_picture_cols;
int32_t rg_picture_rows;
std::atomic<int32_t> rg_pulse_interval{100};
std::atomic<int32_t> rg_pulse_bin;
std::atomic<int32_t> rg_rows_per_pulse;
std::atomic<int32_t> rg_first_bin;
std::atomic<int32_t> rg_end_bin;
std::atomic<int32_t> rg_bins;
std::atomic<int32_t> rg_update_pulses{1};
std::atomic<float> rg_decay;
int32_t rg_pulses_since_update;
std::atomic<int32_t> rg_power_pos;

namespace {

MemallocEntry rg_memory_table[RG_BUTTON_COUNT];
void* rg_block;
// Where the window was made: the updater draws there while an edge drag
// moves the record's outline.
WindowRect rg_placed_rect;
// The values the boxes show.
float shown_time, shown_zero, shown_gain;

WindowRect rg_rect() { return WindowRect{rg_par.ytop, rg_par.ybottom, rg_par.xleft, rg_par.xright, rg_par.ytop}; }
void set_rg_rect(const WindowRect& r) {
  rg_par.ytop = r.ytop;
  rg_par.ybottom = r.ybottom;
  rg_par.xleft = r.xleft;
  rg_par.xright = r.xright;
}

void set_rg_defaults() {
  RgParRecord& p = rg_par;
  p.ytop = wg_par.ybottom + 2;
  p.ybottom = p.ytop + static_cast<int32_t>(0.3 * screen_height);
  if (p.ybottom > screen_height - text_height - 1) {
    p.ybottom = screen_height - text_height - 1;
    p.ytop = screen_height - 7 * text_height - 1;
  }
  p.xleft = static_cast<int32_t>(0.4 * screen_width + 2);
  p.xright = screen_width - 1;
  p.time = 3.0f;
  p.zero = 10;
  p.gain = 1;
}

bool within(float v, float low, float high) { return v >= low && v <= high; }

bool rg_record_good() {
  const RgParRecord& p = rg_par;
  return p.ytop >= 0 && p.ytop < screen_height && p.ybottom >= 0 && p.ybottom < screen_height &&
         p.ybottom - p.ytop >= 6 * text_height && p.xleft >= 0 && p.xleft <= screen_last_xpixel && p.xright >= 0 &&
         p.xright <= screen_last_xpixel && p.xright - p.xleft >= 10 * text_width && within(p.time, 0.01f, 999) &&
         within(p.zero, -99, 99) && within(p.gain, 0.01f, 99);
}

// "%f" of the value, cut to 4 characters.
void draw_value_box(int32_t box, float value) {
  char text[48];
  std::snprintf(text, sizeof text, "%f", std::clamp(value, -1e9f, 1e9f));
  text[4] = 0;
  draw_button_box(rg_buttons[box], text);
}

void forget_rg_arrays() {
  rg_row_ratio = rg_row_noise = rg_picture = nullptr;
  rg_row_peak_bin = rg_pulse_list = rg_interval_scratch = nullptr;
}

// False (after fatal error 1314) without memory.
bool allocate_rg_block() {
  const int64_t rows = fft1_power_floats / std::max(1, fft1_size);
  const int64_t picture = int64_t{std::max(0, rg_picture_cols)} * std::max(0, rg_picture_rows);
  init_memalloc(rg_memory_table, RG_BUTTON_COUNT);
  register_mem_array(1, &rg_row_ratio, 4 * rows, 0);
  register_mem_array(2, &rg_row_peak_bin, 4 * rows, 0);
  register_mem_array(3, &rg_pulse_list, 4 * rows, 0);
  register_mem_array(4, &rg_row_noise, 4 * rows, 0);
  register_mem_array(5, &rg_interval_scratch, 4 * rows, 0);
  register_mem_array(6, &rg_picture, 4 * picture, 0);
  if (memalloc(&rg_block, "rad") == 0) {
    rg_block = nullptr;
    forget_rg_arrays();
    tmverr(1314);
    return false;
  }
  // The figures of rows never examined read as no pulse.
  std::fill(rg_row_ratio, rg_row_ratio + rows, 0.0f);
  std::fill(rg_row_noise, rg_row_noise + rows, 0.0f);
  std::fill(rg_row_peak_bin, rg_row_peak_bin + rows, 0);
  std::fill(rg_picture, rg_picture + picture, 0.0f);
  return true;
}

// The radar thread reads the block in every step: it waits in its pause
// while the block is made anew. A thread asleep on the transforms is woken
// to see the pause, also when none come.
bool hold_radar_thread() {
  if (thread_command[THREAD_RADR] != THRCMD_RUN) return false;
  thread_command[THREAD_RADR] = THRCMD_PAUSE;
  while (thread_status[THREAD_RADR] != THRSTAT_PAUSED && thread_status[THREAD_RADR] != THRSTAT_RETURNED &&
         !kill_all_flag) {
    set_event(EVENT_FFT_DATA);
    sleep_us(3000);
  }
  return true;
}

void release_radar_thread(bool held) {
  if (held) resume_thread(THREAD_RADR);
}

void place_rg_boxes(const WindowRect& r) {
  const int32_t tw = text_width, th = text_height;
  set_edge_boxes(r, rg_buttons);
  const int32_t bottom = r.ybottom - 2, top = r.ybottom - th - 2;
  rg_buttons[RG_TIME] = ButtonBox{r.xleft + 2, static_cast<int32_t>(r.xleft + 2 + 4.5 * tw), top, bottom};
  const int32_t right_x1 = static_cast<int32_t>(r.xright - 2 - 4.5 * tw);
  rg_buttons[RG_ZERO] = ButtonBox{right_x1, r.xright - 2, top, bottom};
  rg_buttons[RG_GAIN] = ButtonBox{right_x1, r.xright - 2, top - th - 2, top - 2};
}

// An edge follows the mouse while the button is held.
void move_rg_edge(int32_t edge) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  const WindowRect r = rg_rect();
  WindowRect moved = r;
  switch (edge) {
    case RG_TOP: moved.ytop = std::min(y, r.ybottom - 4 * text_height); break;
    case RG_BOTTOM: moved.ybottom = std::max(y, r.ytop + 4 * text_height); break;
    case RG_LEFT: moved.xleft = std::min(x, r.xright - 10 * text_width); break;
    default: moved.xright = std::max(x, r.xleft + 10 * text_width); break;
  }
  if (std::memcmp(&moved, &r, sizeof r) == 0) return;
  pause_screen();
  draw_window_frame(r, 0);
  set_rg_rect(moved);
  draw_window_frame(moved, 15);
  widen_mouse_rect(moved);
  resume_thread(THREAD_SCRE);
}

void remake_rg_window() {
  end_mouse_action();
  make_rg_window(1);
}

// A pixel under the entry boxes of the bottom corners.
bool under_boxes(int32_t x, int32_t y) {
  const ButtonBox &time = rg_buttons[RG_TIME], &zero = rg_buttons[RG_ZERO], &gain = rg_buttons[RG_GAIN];
  return y >= gain.y1 && (x >= gain.x1 || (y >= zero.y1 && x <= time.x2));
}

// An entered value within its limits; one that is no number keeps the old.
float limited(float entered, float old, float low, float high) {
  return std::isnan(entered) ? old : std::clamp(entered, low, high);
}

// An entered value changes what the screen thread draws with and what the
// radar thread averages with: both keep off meanwhile.
template <class Change>
void change_rg_settings(Change change) {
  pause_screen();
  const bool held = hold_radar_thread();
  change();
  release_radar_thread(held);
  resume_thread(THREAD_SCRE);
  save_window_pars(WINPAR_RG);
  screen_request[SCREQ_RG_UPDATE]++;
}

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }

// With the second FFT, mix1 goes on at the fixed channel frequencies; with
// no signal the narrowband positions follow the newest data.
void follow_fft2() {
  if (narrowband_state < 0) {
    timf3_fft3_rd = timf3_wr.load();
    timf3_fir_rd = timf3_wr;
    fft3_baseb_rd = fft3_wr.load();
    baseb_output_index = baseb_write_index.load();
    baseb_points_made = 2.0f;
    da_baseb_pos = static_cast<float>((baseb_write_index + baseb_size - 2) & baseb_mask);
    return;
  }
  while (fft2_index != mix1_fft2_slot) {
    if (((timf3_fft3_rd - timf3_wr + timf3_mask) & timf3_mask) >= mix1_block_floats) mix1_fft2_fixed();
    if (fft2_index == mix1_fft2_slot) return;
    yield_thread();
    if (kill_all_flag || thread_command[THREAD_RADR] != THRCMD_RUN) return;
  }
}

// Every complete power row is one row of the search, which runs while a
// recording is replayed. A row is complete once the correction has moved
// past it: with several transforms summed into a row that is not at every
// transform. The fft1 read positions follow the newest transform.
void follow_fft1() {
  const int32_t m = fft1_power_floats / fft1_size - 1;
  const int32_t newest = fft1_corr_index.load(std::memory_order_acquire);
  mix1_fft1_slot = newest;
  fft1_back_rd = fft1_transform_floats * newest;
  while (rg_power_pos != fft1_power_wr) {
    if (replay_state == REPLAY_OPEN) rg_pulse_step();
    if (rg_pulses_since_update > rg_update_pulses) {
      screen_request[SCREQ_RG_UPDATE]++;
      rg_pulses_since_update = 0;
    }
    rg_tracker.row = (rg_tracker.row + 1) & m;
    rg_power_pos = (rg_power_pos + fft1_size) & fft1_power_mask;
    if (rg_power_pos == fft1_power_wr) return;
    yield_thread();
    if (kill_all_flag || thread_command[THREAD_RADR] != THRCMD_RUN) return;
  }
}

bool screen_thread_up() {
  const int32_t s = thread_status[THREAD_SCRE];
  return s == THRSTAT_RUNNING || s == THRSTAT_PAUSED || s == THRSTAT_WAITING;
}

}  // namespace

void init_rg_window() {
  if (read_window_pars(WINPAR_RG) != 1 || !rg_record_good()) set_rg_defaults();
  rg_list_index = -1;
  rg_window_open = 0;
  // The block of the last mode was laid out for its sizes.
  rg_block = free_if_set(rg_block);
  forget_rg_arrays();
  graph_window_open[GRAPH_RG] = &rg_window_open;
  graph_window_rect[GRAPH_RG] = &rg_placed_rect;
  make_rg_window(0);
}

void make_rg_window(int32_t redraw) {
  pause_screen();
  const bool held = hold_radar_thread();
  if (redraw) clear_window_rect(mouse_saved_rect);
  new_window_height = 4 * text_height;
  new_window_width = 10 * text_width;
  rg_placed_rect = rg_rect();
  avoid_window_overlap(rg_placed_rect);
  set_rg_rect(rg_placed_rect);
  clear_buttons(rg_buttons, RG_BUTTON_COUNT);
  rg_window_open = 0;
  rg_block = free_if_set(rg_block);
  forget_rg_arrays();
  if (kill_all_flag) return;
  const WindowRect r = rg_rect();
  rg_picture_cols = r.xright - r.xleft - 2;
  rg_picture_rows = r.ybottom - r.ytop - 2;
  if (!allocate_rg_block()) {
    release_radar_thread(held);
    resume_thread(THREAD_SCRE);
    return;
  }
  // The pulse train is searched for again, for the new picture.
  restart_rg_acquisition();
  place_rg_boxes(r);
  register_screen_window(rg_list_index, WINDOW_RG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame(r, 7);
  rg_pulse_interval = 100;
  compute_rg_averaging();
  draw_value_box(RG_TIME, rg_par.time);
  draw_value_box(RG_ZERO, rg_par.zero);
  draw_value_box(RG_GAIN, rg_par.gain);
  rg_window_open = 1;
  shown_time = rg_par.time;
  shown_zero = rg_par.zero;
  shown_gain = rg_par.gain;
  compute_rg_colour_factors();
  save_window_pars(WINPAR_RG);
  release_radar_thread(held);
  resume_thread(THREAD_SCRE);
}

void compute_rg_colour_factors() {
  rg_colour_gain = rg_par.gain * 10;
  rg_colour_zero = (rg_par.zero + 1) * 0.1f;
}

void compute_rg_averaging() {
  // Seconds per row: a power row sums "avg1num" transforms.
  const double t = second_fft() ? fft2_seconds : fft1_seconds * std::max(1, wg_par.avg1num);
  const double period = t * rg_pulse_interval;
  const double time = rg_par.time;
  const double pulses = period > 0 ? 0.1 * std::min(time, 5.0) / period + 1 : 1;
  rg_update_pulses = static_cast<int32_t>(std::min(pulses, 1e9));
  rg_decay = static_cast<float>(std::pow(0.368, period / time));
}

void run_radar() {
  const int32_t n = THREAD_RADR;
  while (!screen_thread_up()) {
    if (thread_command[n] == THRCMD_STOP || kill_all_flag) return thread_body_end(n);
    sleep_us(10000);
  }
  thread_body_begin(n);
  const int32_t m = fft1_power_floats / fft1_size - 1;
  rg_power_pos = fft1_power_wr.load();
  start_rg_tracker((fft1_power_wr / fft1_size + m) & m);
  mix1_fft1_slot = fft1_corr_index.load();
  fft1_back_rd = fft1_transform_floats * mix1_fft1_slot;
  while (thread_body_running(n)) {
    thread_status[n] = THRSTAT_WAITING;
    wait_event(EVENT_FFT_DATA);
    if (!thread_body_running(n)) break;
    thread_status[n] = THRSTAT_RUNNING;
    if (second_fft())
      follow_fft2();
    else
      follow_fft1();
  }
  thread_body_end(n);
}

void update_rg() {
  const float values[3] = {rg_par.time, rg_par.gain, rg_par.zero};
  float* shown[3] = {&shown_time, &shown_gain, &shown_zero};
  const int32_t boxes[3] = {RG_TIME, RG_GAIN, RG_ZERO};
  for (int32_t k = 0; k < 3; k++) {
    if (values[k] == *shown[k]) continue;
    draw_value_box(boxes[k], values[k]);
    *shown[k] = values[k];
  }
  const int32_t bins = rg_bins, rows = rg_rows_per_pulse;
  if (bins <= 0 || rows <= 0 || rg_picture == nullptr) return;
  const int32_t u = rg_picture_cols / bins, v = rg_picture_rows / rows;
  const float pulses = static_cast<float>(rg_update_pulses);
  const float zero = rg_colour_zero, gain = rg_colour_gain;
  int32_t y0 = rg_placed_rect.ybottom - 1;
  // The radar thread adds to the picture while it is drawn.
  platform::UnsynchronisedReads added_meanwhile;
  for (int32_t r = 0; r < rows; r++) {
    const float* row = rg_picture + static_cast<int64_t>(r) * bins;
    int32_t x = rg_placed_rect.xleft + 1;
    for (int32_t j = 0; j + 1 < bins; j++) {
      float value = row[j];
      const float step = (row[j + 1] - value) / u;
      for (int32_t c = 0; c < u; c++, x++) {
        const float level = (std::log10(value / pulses) - zero) * gain;
        const int32_t index = level > 0 ? (level < 22 ? static_cast<int32_t>(level) : 22) : 0;
        const uint8_t colour = waterfall_colours[index];
        for (int32_t y = y0; y > y0 - v; y--)
          if (!under_boxes(x, y)) set_pixel(x, y, colour);
        value += step;
      }
    }
    y0 -= v;
  }
}

void pick_rg_mouse_handler() {
  for (int32_t i = 0; i < RG_BUTTON_COUNT; i++) {
    if (!point_in_box(rg_buttons[i], mouse_cursor_x, mouse_cursor_y)) continue;
    save_mouse_rect(rg_rect());
    install_mouse_handler(rg_button_callback, i + 1);
    return;
  }
  install_mouse_handler(release_mouse, 1);
}

void rg_button_callback() {
  const int32_t box = mouse_button_number - 1;
  const bool released = mouse_left_state == 2;
  if (box >= RG_TOP && box <= RG_RIGHT) {
    if (released)
      remake_rg_window();
    else
      move_rg_edge(box);
    return;
  }
  if (!released) return;
  if (box < RG_TIME || box > RG_GAIN) return remake_rg_window();
  void (*const done[3])() = {rg_time_entry_done, rg_zero_entry_done, rg_gain_entry_done};
  const ButtonBox& b = rg_buttons[box];
  open_entry_field(ENTRY_FLOAT, b.x1 + text_width / 2 - 1, b.y1 + 2, 4, done[box - RG_TIME]);
}

void rg_time_entry_done() {
  change_rg_settings([] {
    rg_par.time = limited(entry_field_float, rg_par.time, 0.01f, 999);
    compute_rg_averaging();
  });
}

void rg_zero_entry_done() {
  change_rg_settings([] {
    rg_par.zero = limited(entry_field_float, rg_par.zero, -99, 99);
    compute_rg_colour_factors();
  });
}

void rg_gain_entry_done() {
  change_rg_settings([] {
    rg_par.gain = limited(entry_field_float, rg_par.gain, 0.01f, 99);
    compute_rg_colour_factors();
  });
}

void show_rg_help() {
  for (int32_t i = RG_TOP; i <= RG_RIGHT; i++)
    if (point_in_box(rg_buttons[i], mouse_cursor_x, mouse_cursor_y)) return show_help(100);
  show_help(13);
}
