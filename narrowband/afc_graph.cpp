// The AFC graph window: its record, layout and "afc" block, the boxes and
// bars that carry the AFC settings, its mouse actions and help, and the
// drawing of channel 0's traces against time.

#include "narrowband/afc_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/memalloc.h"
#include "frame/mouse.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/status_line.h"
#include "narrowband/afc.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/rx_sizing.h"
#include "platform/unsynchronised_reads.h"

std::atomic<int32_t> afc_transform_index;
std::atomic<int32_t> afc_transform_mask;
int32_t afc_drift_count = 1;
int32_t afc_drift_centre;
float afc_drift_step;
int32_t afc_search_limit;
float afc_max_drift;
int32_t afc_avgnum;
int32_t afc_avg_half;
int32_t afc_avgnum_limit;
float* afc_weights;
float afc_weight_noise;
int32_t afc_ready_count;
float* afc_work;
float* afc_work4;
float* afc_group_sums;
float* ag_used_trace;
float* ag_measured_trace;
float* ag_fit_trace;
float* ag_snr_trace;
ButtonBox ag_buttons[AG_BUTTON_COUNT];
ButtonBox ag_bars[AG_BAR_COUNT];
int32_t ag_bar_y[AG_BAR_COUNT];
AgLayout ag_layout;
int32_t ag_window_open;

namespace {

constexpr int32_t MODE_OFF = 0;
constexpr int32_t MODE_TRACK = 2;
constexpr float FREQ_RANGE_MIN = 0.01f;
constexpr float FREQ_RANGE_MAX = 5000;
constexpr float MIN_SN_FLOOR = 1.1f;
// Bar 1 spans 1.5 decades of S/N.
constexpr double SN_DECADES = 1.5;
constexpr double SN_BAR_SCALE = 0.6666667;
const uint8_t bar_colours[AG_BAR_COUNT] = {34, 35, 16};
const uint8_t trace_colours[4] = {12, 14, 15, 10};

int32_t ag_window_index = -1;
WindowRect ag_placed_rect;
// What the mode button asks for; the next make takes it over.
int32_t requested_mode;
// The rows of the bar scale, the bars' top limit, and the graph positions.
double bar_scale_height;
int32_t bar_top;
int32_t graph_positions;
int32_t scroll_keep;
// What the block was laid out for: graph width, window height, fit points.
int32_t block_width = -1;
int32_t block_height = -1;
int32_t block_fit = -1;
MemallocEntry ag_memory_table[15];
void* ag_block;
// The y of the four points last drawn in each column (fitted, S/N, used,
// measured), -1 none; the grid colour of every screen row.
int16_t* ag_point_y;
uint8_t* ag_row_colour;
uint8_t* ag_bar_work[AG_BAR_COUNT];
// The frequency axis of the last redraw: the frequency at the graph
// bottom and Hz per pixel, 0 without an axis.
double axis_bottom_hz;
double axis_hz_per_px;
// Graph positions at column 0 and of the next column to draw.
int32_t left_position;
int32_t next_position;
// A measured point on the used point's pixel goes above, then below it.
bool measured_above;

WindowRect ag_rect() { return {ag_par.ytop, ag_par.ybottom, ag_par.xleft, ag_par.xright, ag_par.ytop}; }
void set_ag_rect(const WindowRect& r) {
  ag_par.ytop = r.ytop;
  ag_par.ybottom = r.ybottom;
  ag_par.xleft = r.xleft;
  ag_par.xright = r.xright;
}

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }
float lock_range_hz() { return static_cast<float>(genparm[GENPARM_AFC_LOCK_RANGE]); }

void set_ag_rect_defaults() {
  ag_par.ybottom = static_cast<int32_t>(0.9 * screen_height);
  ag_par.ytop = ag_par.ybottom - screen_height / 5;
  ag_par.xright = screen_last_xpixel;
  ag_par.xleft = ag_par.xright - static_cast<int32_t>(0.3 * screen_width);
}

void set_ag_defaults() {
  ag_par = AgParRecord{};
  set_ag_rect_defaults();
  ag_par.mode = MODE_TRACK;
  ag_par.avgnum = 11;
  ag_par.window = 1;
  ag_par.fit_points = 25;
  ag_par.delay = 17;
  ag_par.check = AG_PAR_CHECK;
  ag_par.min_sn = 1.5f;
  ag_par.search_range = 1.0f;
  ag_par.lock_range = 0.1f * lock_range_hz();
  ag_par.freq_range = 0.2f * lock_range_hz();
}

// The record read from the file within its limits. A rectangle that does
// not lie on this screen takes its defaults.
void check_ag_parameters() {
  AgParRecord& p = ag_par;
  if (p.check != AG_PAR_CHECK) {
    set_ag_defaults();
    return;
  }
  if (p.xleft < 0 || p.xleft >= p.xright || p.xright > screen_last_xpixel || p.ytop < 0 || p.ytop >= p.ybottom ||
      p.ybottom > screen_height - 1)
    set_ag_rect_defaults();
  if (p.mode == 1 || static_cast<uint32_t>(p.mode) > 2) p.mode = MODE_TRACK;
  if (p.avgnum >= 1000 || p.avgnum < 0) p.avgnum = 5;
  p.window &= 1;
  p.freq_range = std::clamp(p.freq_range, FREQ_RANGE_MIN, FREQ_RANGE_MAX);
}

// The drift hypotheses of the acquisition for `fit` transforms.
void set_drift_geometry(int32_t fit) {
  if (fit < 2) {
    afc_drift_count = 1;
  } else {
    afc_drift_count = clamp_to_int(fit * afc_max_drift * 1.3333334, 0, 1 << 24) | 1;
  }
  afc_drift_centre = afc_drift_count / 2;
  afc_drift_step = 3.0f / fit;
}

// A window too narrow for the graph's columns or its boxes is widened
// around its centre.
void widen_ag_window(int32_t fit) {
  const int32_t tw = text_width;
  const int32_t needed = std::max(24 * tw, fit + 20);
  if (static_cast<int32_t>((ag_par.xright - ag_par.xleft - 6 * tw) * 1.1) >= needed) return;
  const int32_t c = (ag_par.xleft + ag_par.xright) / 2;
  const int32_t l = (6 * tw + needed + 2) / 2;
  ag_par.xleft = std::max(0, c - l);
  ag_par.xright = c < l ? 2 * l : c + l;
  if (ag_par.xright > screen_last_xpixel) {
    ag_par.xleft = std::max(0, ag_par.xleft - (ag_par.xright - screen_last_xpixel));
    ag_par.xright = screen_last_xpixel;
  }
}

void forget_ag_arrays() {
  afc_work = afc_work4 = afc_group_sums = nullptr;
  ag_used_trace = ag_measured_trace = ag_fit_trace = ag_snr_trace = nullptr;
  afc_weights = nullptr;
  ag_point_y = nullptr;
  ag_row_colour = nullptr;
  for (uint8_t*& work : ag_bar_work) work = nullptr;
}

void free_ag_block() {
  ag_block = free_if_set(ag_block);
  forget_ag_arrays();
  block_width = block_height = block_fit = -1;
}

// The "afc" block; false (after fatal error 1106) without memory.
bool allocate_ag_block(int32_t fit, int32_t width, int32_t height) {
  free_ag_block();
  const int64_t search = int64_t{afc_drift_count} * afc_search_limit;
  const int64_t work = std::max({int64_t{mix1_source_transforms}, int64_t{fit} * (fit + 2) + 16, search});
  const int64_t positions = graph_positions;
  init_memalloc(ag_memory_table, 15);
  register_mem_array(1, &afc_work, 4 * work, 0);
  if (ui.rx_rf_channels == 2) register_mem_array(2, &afc_work4, 16 * search, 0);
  register_mem_array(3, &afc_group_sums, 4 * int64_t{(afc_search_limit + 1) / 2}, 0);
  register_mem_array(4, &ag_used_trace, 4 * positions, 0);
  register_mem_array(5, &ag_measured_trace, 4 * positions, 0);
  register_mem_array(6, &ag_fit_trace, 4 * positions, 0);
  register_mem_array(7, &ag_snr_trace, 4 * positions, 0);
  register_mem_array(8, &afc_weights, 4 * int64_t{afc_avgnum_limit}, 0);
  register_mem_array(9, &ag_point_y, 8 * (int64_t{width} + 1), 0);
  register_mem_array(10, &ag_row_colour, screen_height, 0);
  for (int32_t k = 0; k < AG_BAR_COUNT; k++)
    register_mem_array(11 + k, &ag_bar_work[k], int64_t{height} * (text_width + 1), 0);
  if (memalloc(&ag_block, "afc") == 0) {
    ag_block = nullptr;
    forget_ag_arrays();
    tmverr(1106);
    return false;
  }
  block_width = width;
  block_height = height;
  block_fit = fit;
  std::fill(afc_work, afc_work + work, 0.0f);
  std::fill(ag_used_trace, ag_used_trace + positions, -1.0f);
  clear_ag_traces();
  std::memset(ag_row_colour, 0, static_cast<size_t>(screen_height));
  return true;
}

void forget_drawn_points() { std::fill(ag_point_y, ag_point_y + 4 * (block_width + 1), int16_t{-1}); }

// Drawing restarts at the start of the fit window, with the columns of the
// running average before it.
void restart_trace_cursor() {
  const int32_t mask = afc_transform_mask;
  next_position = (afc_transform_index - afc_avg_half - ag_par.fit_points) & mask;
  left_position = (next_position - afc_avg_half - 1) & mask;
}

// A box of `width` pixels along the bottom row from x; returns where the
// next one starts.
int32_t place_bottom_box(int32_t box, int32_t x, int32_t width) {
  ag_buttons[box] = ButtonBox{x, x + width, ag_par.ybottom - text_height - 3, ag_par.ybottom - 2};
  return x + width + 2;
}

void place_ag_boxes() {
  const int32_t tw = text_width, th = text_height;
  clear_buttons(ag_buttons, AG_BUTTON_COUNT);
  set_edge_boxes(ag_rect(), ag_buttons);
  set_text_colour(7);
  const int32_t y = ag_par.ytop + th / 2 + 3;
  make_button(ag_par.xleft + tw, y, ag_buttons, AG_RANGE_NARROW, 24);
  make_button(ag_par.xleft + 3 * tw, y, ag_buttons, AG_RANGE_WIDE, 25);
  int32_t x = place_bottom_box(AG_MODE, ag_par.xleft + 2, 3 * tw / 2);
  x = place_bottom_box(AG_WINDOW, x, 3 * tw / 2);
  x = place_bottom_box(AG_AVGNUM, x, 13 * tw / 2);
  x = place_bottom_box(AG_FIT, x, 13 * tw / 2);
  place_bottom_box(AG_DELAY, x, 13 * tw / 2);
  x = ag_par.xleft + 2;
  for (ButtonBox& bar : ag_bars) {
    bar = ButtonBox{x, x + tw - 1, bar_top, ag_layout.graph_bottom};
    x += tw + 2;
  }
}

// The scales of the bars: value to the height of the bar's top above the
// graph bottom, and back. Heights stay between 0 and the top limit. A
// value stored as a float from a height may lie a little below it: the
// height is taken with a thousandth of a pixel to spare, or every make
// would lower the bar by one.
int32_t bar_height_of_value(int32_t bar) {
  const AgParRecord& p = ag_par;
  const double hb = bar_scale_height;
  double h;
  switch (bar) {
    case 0: h = (p.min_sn > 0 ? std::log10(p.min_sn) : -1.0) * hb * SN_BAR_SCALE; break;
    case 1: h = hb * p.lock_range * 2 / p.freq_range; break;
    default: h = hb * p.search_range; break;
  }
  return clamp_to_int(h + 1e-3, 0, ag_layout.graph_bottom - bar_top);
}

// Sets the bar's value from a top at `height` above the graph bottom;
// returns the height the bar then has.
int32_t set_bar_value(int32_t bar, int32_t height) {
  AgParRecord& p = ag_par;
  const double hb = bar_scale_height;
  switch (bar) {
    case 0:
      p.min_sn = static_cast<float>(std::pow(10.0, height * SN_DECADES / hb));
      if (p.min_sn < MIN_SN_FLOOR) {
        p.min_sn = MIN_SN_FLOOR;
        height = bar_height_of_value(0);
      }
      return std::max(height, 2);
    case 1: p.lock_range = static_cast<float>(height * p.freq_range * 0.5 / hb); return height;
    default: p.search_range = static_cast<float>(height / hb); return height;
  }
}

// The bars share their columns with the frequency labels and stand behind
// them: a bar colours only the blank pixels of its rows and clears only
// its own colour.
void paint_bar_rows(int32_t bar, int32_t first, int32_t last, bool on) {
  const ButtonBox& b = ag_bars[bar];
  const int32_t width = b.x2 - b.x1 + 1, rows = last - first + 1;
  if (rows <= 0) return;
  const uint8_t colour = bar_colours[bar];
  uint8_t* box = ag_bar_work[bar];
  get_box(b.x1, first, width, rows, box);
  for (int32_t i = 0; i < width * rows; i++)
    if (box[i] == (on ? 0 : colour)) box[i] = on ? colour : 0;
  put_box(b.x1, first, width, rows, box);
}

// Moves the top of a bar to row y.
void move_bar(int32_t bar, int32_t y) {
  const int32_t old = ag_bar_y[bar];
  if (y < old) paint_bar_rows(bar, y, old - 1, true);
  if (y > old) paint_bar_rows(bar, old, y - 1, false);
  ag_bar_y[bar] = y;
}

void print_avgnum() {
  const ButtonBox& b = ag_buttons[AG_AVGNUM];
  char text[16];
  std::snprintf(text, sizeof text, "%3d", afc_avgnum);
  set_text_colour(7);
  write_text_px(b.x1 + 7 * text_width / 2 - 1, b.y1 + 2, text);
}

void entry_avgnum() {
  afc_avgnum = 0;
  ag_par.avgnum = entry_field_int;
  pause_screen();
  set_afc_avgnum(entry_field_int);
  resume_thread(THREAD_SCRE);
  ag_par.avgnum = afc_avgnum;
  clamp_ag_fit_delay();
  save_window_pars(WINPAR_AG);
}
void entry_fit() {
  ag_par.fit_points = entry_field_int;
  clamp_ag_fit_delay();
  remake_ag_window();
}
void entry_delay() {
  ag_par.delay = entry_field_int;
  clamp_ag_fit_delay();
  remake_ag_window();
}

// An edge follows the mouse while the button is held.
void move_ag_edge(int32_t edge) {
  const int32_t tw = text_width, th = text_height;
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  const WindowRect r = ag_rect();
  WindowRect moved = r;
  switch (edge) {
    case AG_TOP: moved.ytop = std::max(0, std::min(y, r.ybottom - 2 * th)); break;
    case AG_BOTTOM: moved.ybottom = std::min(screen_height - 1, std::max(y, r.ytop + 2 * th)); break;
    case AG_LEFT: moved.xleft = std::max(0, std::min(x, r.xright - (6 * tw + 32))); break;
    default: moved.xright = std::min(screen_last_xpixel, std::max(x, r.xleft + 6 * tw + 32)); break;
  }
  if (std::memcmp(&moved, &r, sizeof r) == 0) return;
  pause_screen();
  draw_window_frame(r, 0);
  set_ag_rect(moved);
  draw_window_frame(moved, 15);
  widen_mouse_rect(moved);
  resume_thread(THREAD_SCRE);
}

void ag_button_handler() {
  const int32_t box = mouse_button_number - 1;
  const bool released = mouse_left_state == 2;
  if (box <= AG_RIGHT && !released) {
    move_ag_edge(box);
    return;
  }
  if (!released) return;
  const ButtonBox& b = ag_buttons[box];
  const int32_t entry_x = b.x1 + 7 * text_width / 2 - 1;
  switch (box) {
    case AG_RANGE_NARROW: ag_par.freq_range = std::max(ag_par.freq_range * 0.5f, FREQ_RANGE_MIN); break;
    case AG_RANGE_WIDE: ag_par.freq_range = std::min(ag_par.freq_range * 1.6f, FREQ_RANGE_MAX); break;
    case AG_MODE: requested_mode = ag_par.mode + 1; break;
    // The make that follows sets the weights of the new window anew.
    case AG_WINDOW: ag_par.window ^= 1; break;
    case AG_AVGNUM:
    case AG_FIT:
    case AG_DELAY:
      if (ag_par.mode != MODE_TRACK) break;
      open_entry_field(ENTRY_INTEGER, entry_x, b.y1 + 2, 3,
                       box == AG_AVGNUM ? entry_avgnum : box == AG_FIT ? entry_fit : entry_delay);
      return;
    default: break;
  }
  end_mouse_action();
  remake_ag_window();
}

// The bar under the mouse, -1 none: between the bar top and the graph
// bottom, left of the graph.
int32_t bar_under_mouse() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (y < bar_top || y > ag_layout.graph_bottom || x >= ag_layout.graph_left) return -1;
  for (int32_t k = 0; k < AG_BAR_COUNT; k++)
    if (x >= ag_bars[k].x1 && x <= ag_bars[k].x2) return k;
  return -1;
}

void ag_bar_handler() {
  const int32_t bar = mouse_button_number - 1;
  const int32_t bottom = ag_layout.graph_bottom;
  const int32_t y = std::max(std::min(static_cast<int32_t>(mouse_cursor_y), bottom - 2), bar_top);
  if (y != ag_bar_y[bar]) {
    pause_screen();
    move_bar(bar, bottom - set_bar_value(bar, bottom - y));
    resume_thread(THREAD_SCRE);
  }
  if (mouse_left_state != 2) return;
  save_window_pars(WINPAR_AG);
  end_mouse_action();
}

// The first box that holds the mouse, -1 none.
int32_t first_box_under_mouse() {
  for (int32_t i = 0; i < AG_BUTTON_COUNT; i++)
    if (point_in_box(ag_buttons[i], mouse_cursor_x, mouse_cursor_y)) return i;
  return -1;
}

// The frequency's row, 0 for none (an empty position or no axis).
int32_t freq_row(float hz) {
  if (!(hz >= 0) || axis_hz_per_px <= 0) return 0;
  return clamp_to_int(ag_layout.graph_bottom - (hz - axis_bottom_hz) / axis_hz_per_px, 0, screen_height);
}

bool inside_graph(int32_t y) { return y > ag_layout.graph_top && y < ag_layout.graph_bottom; }

// The points of column `column` back to the grid under them.
void erase_column(int32_t column) {
  int16_t* drawn = ag_point_y + 4 * column;
  const int32_t x = ag_layout.graph_left + column;
  for (int32_t k = 0; k < 4; k++) {
    if (drawn[k] >= 0) set_pixel(x, drawn[k], ag_row_colour[drawn[k]]);
    drawn[k] = -1;
  }
}

void draw_column(int32_t column, int32_t position) {
  erase_column(column);
  const int32_t used = freq_row(ag_used_trace[position]);
  int32_t measured = freq_row(ag_measured_trace[position]);
  if (measured == used && inside_graph(used)) {
    measured += measured_above ? -1 : 1;
    measured_above = !measured_above;
  }
  const int32_t snr = clamp_to_int(ag_layout.graph_bottom - text_height * 5.0 * ag_snr_trace[position], 0,
                                   screen_height);
  const int32_t rows[4] = {freq_row(ag_fit_trace[position]), snr, used, measured};
  int16_t* drawn = ag_point_y + 4 * column;
  for (int32_t k = 0; k < 4; k++) {
    if (!inside_graph(rows[k])) continue;
    set_pixel(ag_layout.graph_left + column, rows[k], trace_colours[k]);
    drawn[k] = static_cast<int16_t>(rows[k]);
  }
}

void clear_ag_area() {
  const int32_t tw = text_width;
  const int32_t label_x = ag_par.xleft + 9 * tw / 2;
  const int32_t right = ag_par.xright - 1, bottom = ag_layout.graph_bottom;
  // The label row and the graph, then the scale and bars left of them
  // below the arrows.
  fill_box(label_x, ag_par.ytop + 1, right - label_x + 1, bottom - ag_par.ytop, 0);
  const int32_t below_arrows = ag_layout.graph_top + 2;
  fill_box(ag_par.xleft + 1, below_arrows, label_x - ag_par.xleft - 1, bottom - below_arrows + 1, 0);
}

void draw_frequency_label(float g) {
  const int32_t x = ag_par.xleft + 9 * text_width / 2;
  char text[64];
  std::snprintf(text, sizeof text, "%.4f kHz", 0.001 * g + 100 * spectrum_base_100khz);
  const size_t fits = static_cast<size_t>(std::max(0, (ag_par.xright - x) / text_width));
  if (std::strlen(text) > fits) text[fits] = 0;
  set_text_colour(7);
  write_text_px(x, ag_par.ytop + 2, text);
}

// Six characters of the grid line's frequency, `digits` of them before the
// decimal point where it has so many.
void draw_grid_label(double hz, int32_t digits, int32_t y) {
  char text[400];
  std::snprintf(text, sizeof text, "%f", hz + spectrum_base_hz);
  const char* point = std::strchr(text, '.');
  const int32_t before = point ? static_cast<int32_t>(point - text) : static_cast<int32_t>(std::strlen(text));
  char shown[7] = {};
  std::strncpy(shown, text + std::max(0, before - digits), 6);
  set_text_colour(7);
  write_text_px(ag_par.xleft + 2, y - text_height / 2 + 2, shown);
}

// The frequency grid around g, the frequency handed to mix1.
void draw_frequency_axis(float g) {
  const AgLayout& l = ag_layout;
  const int32_t th = text_height;
  axis_bottom_hz = g - ag_par.freq_range / 2.0;
  axis_hz_per_px = ag_par.freq_range / static_cast<double>(l.graph_bottom - l.graph_top);
  double step = axis_hz_per_px * (th + 2);
  round_to_125(step);
  int32_t digits = 0;
  for (double v = ag_par.freq_range; v > 0.003; v /= 10) digits++;
  const double first_hz = std::trunc(axis_bottom_hz / step + 0.5) * step;
  // A line a step, never more lines than rows.
  for (int32_t line = 0; line <= l.graph_bottom - l.graph_top; line++) {
    const double hz = first_hz + line * step;
    const double y = l.graph_bottom + (axis_bottom_hz - hz) / axis_hz_per_px;
    if (!(y > l.graph_top + th / 2) || kill_all_flag) return;
    if (y >= l.graph_bottom - th / 2) continue;
    const int32_t row = static_cast<int32_t>(y);
    draw_grid_label(hz, digits, row);
    draw_hline(l.graph_left, row, ag_par.xright - 1, 8);
    ag_row_colour[row] = 8;
  }
}

// 0 to 30 dB of S/N, 10 dB in five text heights.
void draw_db_scale() {
  const AgLayout& l = ag_layout;
  const int32_t tw = text_width, th = text_height;
  set_text_colour(31);
  for (int32_t db = 0; db <= 30; db += 5) {
    const int32_t y = l.graph_bottom - static_cast<int32_t>(db * 0.1 * th * 5);
    if (y <= ag_par.ytop + th) break;
    char text[8];
    std::snprintf(text, sizeof text, "%2d", db);
    write_text_px(ag_par.xright - 2 * tw - 2, y - th / 2 + 2, text);
    draw_hline(l.graph_left, y, ag_par.xright - 2 * tw - 4, 31);
    ag_row_colour[y] = 31;
  }
  set_text_colour(7);
}

}  // namespace

void init_ag_window() {
  if (lock_range_hz() == 0) {
    ag_par.mode = MODE_OFF;
    return;
  }
  if (read_window_pars(WINPAR_AG) != 1) set_ag_defaults();
  check_ag_parameters();
  const double bins_per_hz = mix1_bins_per_hz;
  afc_max_drift = static_cast<float>((genparm[GENPARM_AFC_MAX_DRIFT] * bins_per_hz / 60 + 1) * mix1_source_seconds);
  const double v = lock_range_hz() * bins_per_hz + 1;
  afc_search_limit = std::max(clamp_to_int(1.1 * v, 0, 1 << 28), clamp_to_int(v, 0, 1 << 28) + 20);
  afc_avgnum_limit = std::max(1, std::min(mix1_source_transforms - 2, 3 * screen_width / 4));
  afc_graph_live = 0;
  afc_search_width = static_cast<float>(v);
  requested_mode = ag_par.mode;
  ag_window_index = -1;
  ag_window_open = 0;
  // The block of the last mode was laid out for its sizes.
  free_ag_block();
  graph_window_open[GRAPH_AG] = &ag_window_open;
  graph_window_rect[GRAPH_AG] = &ag_placed_rect;
  make_ag_window(0);
}

void make_ag_window(int32_t redraw) {
  const int32_t tw = text_width, th = text_height;
  pause_screen();
  if (redraw) clear_window_rect(mouse_saved_rect);
  new_window_width = 8 * tw;
  new_window_height = 4 * th;
  ag_placed_rect = ag_rect();
  avoid_window_overlap(ag_placed_rect);
  set_ag_rect(ag_placed_rect);

  int32_t& fit = ag_par.fit_points;
  if (fit < 2) {
    fit = 1;
  } else {
    fit = std::max(1, std::min(fit, mix1_source_transforms - 3));
  }
  set_drift_geometry(fit);
  widen_ag_window(fit);
  ag_placed_rect = ag_rect();

  const WindowRect r = ag_rect();
  AgLayout& l = ag_layout;
  l.graph_bottom = r.ybottom - th - 4;
  l.graph_top = r.ytop + th + 2;
  l.graph_left = r.xleft + 13 * tw / 2;
  l.graph_width = r.xright - l.graph_left - 1;
  bar_top = r.ytop + 3 * th / 2 + 2;
  bar_scale_height = l.graph_bottom - r.ytop;
  graph_positions = std::max(1, static_cast<int32_t>((r.xright - r.xleft - 6 * tw) * 1.1));
  round_to_power_of_two(graph_positions);
  afc_transform_mask = graph_positions - 1;
  afc_transform_index &= afc_transform_mask;
  scroll_keep = static_cast<int32_t>(0.7 * l.graph_width);
  register_screen_window(ag_window_index, WINDOW_AG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame(r, 7);
  place_ag_boxes();

  const int32_t height = r.ybottom - r.ytop + 1;
  if (ag_block == nullptr || l.graph_width != block_width || height > block_height || fit > block_fit) {
    mix1_channel_afc_state[0] = 0;
    if (!allocate_ag_block(fit, std::max(l.graph_width, 0), height)) {
      ag_window_open = 0;
      resume_thread(THREAD_SCRE);
      return;
    }
  }
  forget_drawn_points();
  axis_hz_per_px = 0;

  for (int32_t k = 0; k < AG_BAR_COUNT; k++) {
    ag_bar_y[k] = l.graph_bottom - set_bar_value(k, bar_height_of_value(k));
  }

  afc_avgnum = 0;
  afc_delay_transforms = ag_par.delay;
  set_afc_avgnum(ag_par.avgnum);
  clamp_ag_fit_delay();
  ag_window_open = 1;
  restart_trace_cursor();

  if (requested_mode != ag_par.mode) {
    screen_request[SCREQ_BG_PARAMETERS]++;
    narrowband_setup_count++;
    ag_par.mode = requested_mode == 1 ? MODE_TRACK : requested_mode >= 3 ? MODE_OFF : requested_mode;
    requested_mode = ag_par.mode;
  }
  save_window_pars(WINPAR_AG);
  resume_thread(THREAD_SCRE);
}

void remake_ag_window() {
  make_ag_window(1);
  screen_request[SCREQ_AG_REDRAW]++;
}

void set_afc_avgnum(int32_t wanted) {
  int32_t n = std::max(wanted, 1);
  n = std::min(n, static_cast<int32_t>(0.75 * ag_layout.graph_width));
  n = std::min(n, afc_avgnum_limit);
  if (n < 1) {
    tmverr(72591);
    return;
  }
  // Odd, and within the weights: an even limit takes the odd count below.
  n |= 1;
  if (n > afc_avgnum_limit) n -= 2;
  if (std::abs(n - afc_avgnum) < 0.15 * (n + afc_avgnum)) return;
  afc_avgnum = n;
  afc_avg_half = n / 2;
  afc_ready_count = ag_par.fit_points + n / 2;
  if (afc_weights) {
    if (ag_par.window == 1) {
      double sum = 0;
      for (int32_t k = 0; k < n; k++) sum += afc_weights[k] = static_cast<float>(std::sin((k + 1) * M_PI / (n + 1)));
      for (int32_t k = 0; k < n; k++) afc_weights[k] = static_cast<float>(afc_weights[k] / sum);
      afc_weight_noise = static_cast<float>(1.414 / std::sqrt(n));
    } else {
      std::fill(afc_weights, afc_weights + n, 1.0f / n);
      afc_weight_noise = static_cast<float>(1 / std::sqrt(n));
    }
  }
  print_avgnum();
}

void clamp_ag_fit_delay() {
  AgParRecord& p = ag_par;
  p.fit_points = std::max(1, std::min({p.fit_points, afc_avgnum_limit, mix1_source_transforms + 1 - afc_avgnum}));
  const int32_t largest = afc_avg_half + p.fit_points / 2;
  p.delay = std::max(0, std::min(p.delay, largest));
  afc_delay_transforms = p.delay;
  if (narrowband_state >= 0 && afc_delay_transforms != afc_restart_delay) narrowband_setup_count++;
  afc_ready_count = p.fit_points + afc_avg_half;
}

void clear_ag_traces() {
  if (!ag_fit_trace) return;
  const int32_t positions = afc_transform_mask + 1;
  std::fill(ag_fit_trace, ag_fit_trace + positions, -1.0f);
  std::fill(ag_measured_trace, ag_measured_trace + positions, -1.0f);
  std::fill(ag_snr_trace, ag_snr_trace + positions, 0.0f);
}

void draw_ag_boxes() {
  char text[16];
  set_text_colour(7);
  for (int32_t box = AG_MODE; box <= AG_DELAY; box++) {
    const ButtonBox& b = ag_buttons[box];
    if (b.x2 > screen_last_xpixel) return;
    switch (box) {
      case AG_MODE: std::snprintf(text, sizeof text, "%c", "-AM"[std::clamp(ag_par.mode, 0, 2)]); break;
      case AG_WINDOW: std::snprintf(text, sizeof text, "%s", ag_par.window ? "W" : "-"); break;
      case AG_AVGNUM:
        if (ag_par.mode == MODE_TRACK) set_afc_avgnum(ag_par.avgnum);
        std::snprintf(text, sizeof text, "Avg%3d", afc_avgnum);
        break;
      case AG_FIT: std::snprintf(text, sizeof text, "Fit%3d", ag_par.fit_points); break;
      default: std::snprintf(text, sizeof text, "Del%3d", ag_par.delay); break;
    }
    set_text_colour(7);
    draw_button_box(b, text);
    if (kill_all_flag) return;
  }
  for (int32_t k = 0; k < AG_BAR_COUNT; k++) {
    const int32_t y = ag_bar_y[k];
    ag_bar_y[k] = ag_layout.graph_bottom + 1;
    move_bar(k, y);
  }
}

void draw_ag_graph() {
  if (!ag_window_open) return;
  // The narrowband thread writes the rings and traces meanwhile; a column
  // may show values of two consecutive transforms.
  const platform::UnsynchronisedReads written_meanwhile;
  clear_ag_area();
  std::memset(ag_row_colour, 0, static_cast<size_t>(screen_height));
  forget_drawn_points();
  axis_hz_per_px = 0;
  const int32_t read = second_fft() ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
  const float g = afc_freq_ring && mix1_source_transforms > 0 ? afc_freq_ring[read & (mix1_source_transforms - 1)] : -1;
  if (g >= 0) {
    draw_frequency_label(g);
    draw_frequency_axis(g);
  }
  restart_trace_cursor();
  if (kill_all_flag) return;
  draw_db_scale();
  draw_ag_boxes();
}

void draw_ag_columns() {
  update_freq_readout();
  if (kill_all_flag || !ag_window_open) return;
  const platform::UnsynchronisedReads written_meanwhile;
  const int32_t mask = afc_transform_mask;
  const int32_t width = ag_layout.graph_width - 2 * text_width;
  if (width <= 0) return;
  const int32_t newest = afc_transform_index & mask;
  const int32_t e = (newest - afc_avg_half) & mask;
  int32_t last = (e - left_position) & mask;
  int32_t first = (next_position - left_position) & mask;
  // Past the width the graph scrolls; a position counter that went back
  // (a new acquisition) starts the columns again too.
  const bool restart = last >= width || first > last + 1;
  if (restart) {
    left_position = (e - scroll_keep) & mask;
    first = 0;
    last = (e - left_position) & mask;
  }
  for (int32_t column = first; column <= last && column < width; column++) {
    if (kill_all_flag) return;
    draw_column(column, (left_position + column) & mask);
  }
  next_position = (e + 1) & mask;
  const int32_t ahead = restart ? width - 1 : std::min((newest - left_position) & mask, width - 1);
  for (int32_t column = last + 1; column <= ahead; column++) erase_column(column);
}

int32_t ag_help_number() {
  static const int32_t box_help[AG_BUTTON_COUNT] = {100, 100, 100, 100, 25, 26, 27, 28, 29, 32, 31};
  switch (bar_under_mouse()) {
    case 0: return second_fft() ? 22 : 21;
    case 1: return 23;
    case 2: return 24;
    default: break;
  }
  const int32_t box = first_box_under_mouse();
  if (box < 0) return -1;
  if (box == AG_AVGNUM && second_fft()) return 30;
  return box_help[box];
}

void show_ag_help() {
  const int32_t help = ag_help_number();
  if (help >= 0) show_help(help);
}

void pick_ag_mouse_handler() {
  if (!ag_window_open) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  const int32_t box = first_box_under_mouse();
  if (box >= 0) {
    save_mouse_rect(ag_rect());
    install_mouse_handler(ag_button_handler, box + 1);
    return;
  }
  const int32_t bar = bar_under_mouse();
  if (bar >= 0) {
    install_mouse_handler(ag_bar_handler, bar + 1);
    return;
  }
  install_mouse_handler(release_mouse, 1);
}
