/*
 * Fits the wide graph's stored parameters to the screen and the transform, builds its boxes, grid
 * and waterfall memory, and carries out what the mouse does in its boxes. A change of layout runs
 * through remake_wg_window, which applies the change, lays the window out again and raises the
 * screen requests while the drawing and wideband threads are held off. Typed values take a shorter
 * way: an entry field opens, and its completion function alters the parameter, saves it and asks
 * for a redraw. The layout's results are globals that the drawing code reads, so they have to
 * change together. init_wg_window comes first; it checks the stored record before the first
 * layout.
 */
#include "graphs/wide_graph.h"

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
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/freq_control.h"
#include "graphs/freq_scales.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wg_spectrum.h"
#include "io/net_control.h"
#include "io/network.h"
#include "narrowband/afc.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "tx/txtest.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// The waterfall, the row flags and the labels share one block, wg_waterfall_block, and become
// invalid together when it is freed.
int16_t* wg_waterfall;
// Length in values, not bytes: wg_wf_lines rows of wg_pixels each.
int32_t wg_waterfall_ring;
// One flag per screen row, 1 where a grid line runs, so that erased curve pixels get their grid
// back.
uint8_t* wg_row_flags;
WgTimeLabel* wg_labels;
int32_t wg_label_slots;
// The number of saturated pixels from which a waterfall line is blacked out; 0 turns the test off.
int32_t wg_sat_count;

int32_t wg_first_px;
// Inclusive: wg_first_px + wg_pixels - 1.
int32_t wg_last_px;
int32_t wg_pixels;
float wg_hz_per_px;
float wg_first_hz;
float wg_db_per_px;
float wg_px_per_10log;
int32_t wg_wf_top;
int32_t wg_wf_lines;
// New lines are painted from this row up to wg_wf_top; below it lies the picture redrawn from
// memory.
int32_t wg_wf_band_bottom;
int32_t wg_wf_band_lines;
int32_t wg_wf_row;

// Box numbers start at 1, so box b is stored at index b - 1.
ButtonBox wg_buttons[WG_BUTTON_COUNT];
// 0 is the normal strip with zoom buttons and scale, 1 shows the two range boxes, and 2 makes the
// next layout apply the range and return to 0.
int32_t wg_entry_state;
double wg_range_start_mhz;
double wg_range_end_mhz;
// The number of power rows in a sum; spek_avgnum is this times avg1num.
int32_t wg_avg_groups = 1;
float wg_spek_factor;
float wg_corr_factor;
float wf_zero_offset;
float wf_gain_factor;
// These three stay 0 while the second FFT is off; otherwise one of the two ratios is set,
// depending on whether bins or columns are more numerous.
int32_t wg_fft2_first;
int32_t wg_fft2_per_px;
int32_t wg_px_per_fft2;
float mix1_lowest_freq;
float mix1_highest_freq;
// Registered by address in graph_window_open, so it has to remain a plain int.
int32_t wg_window_open;
std::atomic<int32_t> wg_waterfall_on;

namespace {

// The screen window list entry of the wide graph, -1 before its first layout.
int32_t wg_window_index = -1;
// The placed rectangle that the other windows are kept off.
WindowRect wg_placed_rect;
// The waterfall block and its registration.
void* wg_waterfall_block;
MemallocEntry wg_waterfall_table[4];
// The box whose entry field is open, 0 none.
int32_t wg_entry_box;

bool second_fft() { return genparm[GENPARM_ENABLE_SECOND_FFT] != 0; }
bool afc_enabled() {
  return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0;
}
bool tx_test_or_radar() { return rx_mode == MODE_TXTEST || rx_mode == MODE_RADAR; }
// Second-FFT bins per point of the first FFT, at least 1: 65536 over 4096 gives 16.
int32_t fft2_per_fft1() { return fft1_size > 0 ? std::max(1, fft2_size / fft1_size) : 1; }
// The power rows the wideband stage keeps.
int32_t power_groups() { return fft1_size > 0 ? fft1_power_floats / fft1_size : 0; }

WindowRect wg_rect() {
  return WindowRect{wg_par.ytop, wg_par.ybottom, wg_par.xleft, wg_par.xright, wg_par.yborder};
}
void set_wg_rect(const WindowRect& r) {
  wg_par.ytop = r.ytop;
  wg_par.ybottom = r.ybottom;
  wg_par.xleft = r.xleft;
  wg_par.xright = r.xright;
  wg_par.yborder = r.yborder;
}

void set_wg_y_defaults() {
  wg_par.ytop = 0;
  wg_par.ybottom = static_cast<int32_t>(0.35 * screen_height);
  wg_par.yborder = static_cast<int32_t>(0.2 * screen_height);
}

bool finite_positive(float v) { return std::isfinite(v) && v > 0; }

// Values of the real keys that no drawing can use are taken from the
// defaults: a scale must be finite and positive, the range above 1.
void check_wg_real_keys() {
  // The scale is used as a divisor and in a logarithm, so zero, negative and non-finite values
  // cannot stay.
  if (!finite_positive(wg_par.yzero)) wg_par.yzero = 1.0f;
  // The logarithm of the range gives the dB per row, which must come out above zero because it is
  // divided by.
  if (!std::isfinite(wg_par.yrange) || wg_par.yrange <= 1.0f) wg_par.yrange = 32768.0f;
  if (!std::isfinite(wg_par.wat_db_zero)) wg_par.wat_db_zero = 20.0f;
  if (!std::isfinite(wg_par.wat_db_gain) || wg_par.wat_db_gain < 0.01f) wg_par.wat_db_gain = 0.25f;
}

void allocate_wg_waterfall() {
  wg_waterfall_block = free_if_set(wg_waterfall_block);
  wg_waterfall = nullptr;
  wg_row_flags = nullptr;
  wg_labels = nullptr;
  // A label comes about every two text heights of lines; the two spare slots cover the rounding
  // and a label still in the band.
  wg_label_slots = static_cast<int32_t>(0.5 * wg_wf_lines / text_height) + 2;
  wg_waterfall_ring = wg_wf_lines * wg_pixels;
  init_memalloc(wg_waterfall_table, 4);
  register_mem_array(1, &wg_waterfall, 2 * int64_t{wg_waterfall_ring}, 0);
  register_mem_array(2, &wg_row_flags, screen_height, 0);
  register_mem_array(3, &wg_labels, int64_t{sizeof(WgTimeLabel)} * wg_label_slots, 0);
  // Zero means failure. The pointers were set to null above, so layout_window sees that and stops
  // before it uses the memory.
  if (memalloc(&wg_waterfall_block, "wgwf") == 0) {
    tmverr(1036);
    return;
  }
  clear_wg_waterfall_memory();
  std::memset(wg_row_flags, 0, static_cast<size_t>(screen_height));
  // Rows start again at the top of the new memory; the screen draws none
  // until its restart.
  wg_waterfall_line = 0;
  wg_waterfall_draw_pos = -1;
}

// The zoom steps of the boxes; "xpoints" is left for the layout to fit.
void zoom_out() {
  // Below 128 columns zooming out is refused and the record stays as it is.
  if (wg_pixels < 128) return;
  int32_t& p = wg_par.pixels_per_xpoint;
  int32_t& n = wg_par.xpoints_per_pixel;
  if (p > 0) {
    // Halving goes on down to p = 1; the step after that changes to averaging with two points per
    // column.
    if (p / 2 > 0) {
      p /= 2;
      wg_par.xpoints = wg_pixels / p;
    } else {
      p = 0;
      n = 2;
      wg_par.xpoints = 2 * wg_pixels;
    }
  } else {
    // With the second FFT on, n doubles, so 2 goes to 4; otherwise it grows by one, 2 to 3.
    n = second_fft() ? 2 * n : n + 1;
    wg_par.xpoints = wg_pixels * n;
  }
}

void zoom_in() {
  int32_t& p = wg_par.pixels_per_xpoint;
  int32_t& n = wg_par.xpoints_per_pixel;
  if (p > 0) {
    p *= 2;
    wg_par.xpoints = wg_pixels / p;
    // With several columns per point, n is 0; the layout tells the cases apart by which factor is
    // set.
    n = 0;
    return;
  }
  // Small values go down one by one, larger ones by a quarter: 40 becomes 30, and 30 becomes 22.
  n = n < 30 ? n - 1 : static_cast<int32_t>(n * 0.75);
  if (n < 1) n = 1;
  if (n == 1) {
    wg_par.xpoints = wg_pixels;
    p = 1;
  } else {
    wg_par.xpoints = n * wg_pixels;
    p = 0;
  }
}

// Boxes 10..13: a zoom that keeps the right or the left end in place.
void zoom(bool in, bool keep_right) {
  int32_t old_points = wg_par.xpoints;
  if (in)
    zoom_in();
  else
    zoom_out();
  // The difference in points moves the start. Going from 1000 points to 500 adds 500, which leaves
  // the right end in place; zooming out subtracts and may go negative, which layout_horizontal
  // corrects.
  if (keep_right) wg_par.first_xpoint += old_points - wg_par.xpoints;
}

// The vertical layout and the waterfall geometry.
void layout_vertical() {
  // Exactly the height below which the clamp in the other branch would get a lower bound above its
  // upper one, which std::clamp does not allow.
  if (wg_par.ybottom - wg_par.ytop < 3 * text_height + 8) {
    wg_par.yborder = (wg_par.ytop + wg_par.ybottom) / 2;
  } else {
    wg_par.yborder = std::clamp(wg_par.yborder, wg_par.ytop + text_height + 8, wg_par.ybottom - 2 * text_height);
  }
  wg_wf_top = wg_par.ytop + text_height + 5;
  wg_wf_lines = std::max(1, wg_par.yborder - wg_par.ytop - text_height - 4);
  // New lines use about a sixteenth of the waterfall. With ytop 0, text height 16 and yborder 200
  // the waterfall starts at row 21 with 180 lines, the band ends at 21 + 11 + 2 = 34 and holds 14
  // lines, and drawing starts at row 34.
  wg_wf_band_bottom = std::min(wg_wf_top + wg_wf_lines / 16 + 2, wg_par.yborder - 1);
  wg_wf_band_lines = wg_wf_band_bottom - wg_wf_top + 1;
  wg_wf_row = std::min(wg_wf_top + wg_wf_lines / 16 + 2, wg_par.yborder);
}

// The range entry's layout: the window as wide as it may be, then the
// points between the two typed frequencies.
void apply_range_entry() {
  // Back to the normal strip: make_top_strip runs later in the same layout and then builds the
  // zoom buttons again.
  wg_entry_state = 0;
  // The window's own placed rectangle: the placement skips it.
  WindowRect& r = wg_placed_rect;
  r = wg_rect();
  // Each round adds half the width to both sides, lets the placement push the window off the
  // others, and ends when the width no longer changes. The round limit guards against a placement
  // that never settles.
  for (int32_t round = 0; round < 64; round++) {
    int32_t w = r.xright - r.xleft;
    r.xleft = std::max(0, r.xleft - w / 2);
    r.xright = std::min(screen_width - 1, r.xright + w / 2);
    avoid_window_overlap(r);
    if (r.xright - r.xleft == w) break;
  }
  set_wg_rect(r);
  const double hz = fft1_hz_per_bin;
  // A hair over the quotient, so that a range of whole points typed in MHz
  // is not cut one point short by its decimal representation.
  double points = (wg_range_end_mhz - wg_range_start_mhz) * 1e6 / hz + 1e-6;
  // At least 4 points and no more than the transform has, whatever was typed.
  wg_par.xpoints = std::min(fft1_size, std::max(4, static_cast<int32_t>(std::clamp(points, 0.0, 1e9))));
  // The columns left after the margins of four text widths on the left and two on the right.
  int32_t m = wg_par.xright - wg_par.xleft - 6 * text_width + 1;
  // Zero when there are more points than columns; the averaging branch below then sets
  // xpoints_per_pixel.
  wg_par.pixels_per_xpoint = m / wg_par.xpoints;
  // The base counts units of 100 kHz. With base 140, a range of 14.1 to 14.2 MHz and 50 Hz per bin
  // the view starts at 100000 Hz, point 2000, and has 2000 points; on 1000 columns that gives two
  // points per column.
  wg_first_hz = static_cast<float>(wg_range_start_mhz * 1e6 - spectrum_base_100khz * 1e5);
  wg_par.first_xpoint = static_cast<int32_t>(std::clamp(wg_first_hz / hz, -1.0, 1e9));
  if (wg_par.pixels_per_xpoint >= 1) {
    wg_par.xpoints_per_pixel = wg_par.pixels_per_xpoint == 1 ? 1 : 0;
    // The window shrinks to whole points, so that layout_horizontal finds the same number of
    // points again.
    wg_par.xright = wg_par.xleft + wg_par.xpoints * wg_par.pixels_per_xpoint + 6 * text_width - 1;
  } else {
    wg_par.xpoints_per_pixel = wg_par.xpoints / m;
  }
  if (wg_par.first_xpoint < 0) wg_par.first_xpoint = 0;
}

// TX TEST keeps every 600 Hz analysis segment at least one column wide.
void limit_txtest_points(int32_t L) {
  const float hz = fft1_hz_per_bin;
  int32_t& n = wg_par.xpoints_per_pixel;
  int32_t& p = wg_par.pixels_per_xpoint;
  // At 100 Hz per bin and n = 8 a column would span 800 Hz, so n drops to 595 / 100 = 5.
  if (n != 0 && hz * n > 600) {
    n = std::max(1, static_cast<int32_t>(595 / hz));
    wg_par.xpoints = L * n;
  } else if (n == 0 && hz * p > 400) {
    p = std::max(1, static_cast<int32_t>(400 / hz));
    wg_par.xpoints = L / p;
  }
  int32_t segments = static_cast<int32_t>(hz * wg_par.xpoints / 600);
  int32_t most = screen_width - 4 * text_width;
  if (segments > most) wg_par.xpoints = static_cast<int32_t>(most * 600 / hz);
  // Lowering n or p changes how many points fit, so the count is held to what the columns can
  // show.
  int32_t shown = p > 0 ? L / p : L * std::max(1, n);
  wg_par.xpoints = std::min(wg_par.xpoints, shown);
}

// Columns and Hz per column from the points, through fft2 bins when the
// second FFT is on.
void map_points_to_pixels(int32_t L) {
  const float hz = fft1_hz_per_bin;
  int32_t& n = wg_par.xpoints_per_pixel;
  int32_t& p = wg_par.pixels_per_xpoint;
  // Cleared first, so that a layout without the second FFT leaves no old mapping behind.
  wg_fft2_first = 0;
  wg_fft2_per_px = 0;
  wg_px_per_fft2 = 0;
  if (!second_fft()) {
    if (p != 0) {
      wg_pixels = wg_par.xpoints * p;
      wg_hz_per_px = hz / p;
    } else {
      wg_pixels = wg_par.xpoints / std::max(1, n);
      wg_hz_per_px = hz * n;
    }
    return;
  }
  const int32_t N = fft2_per_fft1();
  // The second-FFT bins in view; whether they outnumber the columns decides the branch.
  const int32_t m = wg_par.xpoints * N;
  const int32_t g = std::max(1, L);
  if (g < m) {
    n = m / g / N;
    // Several second-FFT bins share a column, yet a first-FFT point still covers more than one.
    // With 500 points, N = 16 and 1000 columns there are 8000 bins, so 8 per column, p = 2, and a
    // column is half a bin of the first FFT wide.
    if (n == 0) {
      int32_t per_px = m / g;
      p = N / per_px;
      // Rounded so that N / p comes out as a whole number of bins per column when N is a power of
      // two.
      round_to_power_of_two(p);
      wg_pixels = std::min(wg_par.xpoints, L / p) * p;
      wg_par.xpoints = wg_pixels / p;
      wg_hz_per_px = hz / N * per_px;
      wg_fft2_per_px = N / p;
    } else {
      // One or more whole points per column: 2000 points with N = 16 on 1000 columns give n = 2
      // and 32 bins per column.
      wg_fft2_per_px = N * n;
      // The truncated points per pixel must not take the view past the
      // window.
      wg_pixels = std::min(m / wg_fft2_per_px, L);
      wg_par.xpoints = n * wg_pixels;
      wg_hz_per_px = hz * n;
      p = n == 1 ? 1 : 0;
    }
  } else {
    // At least one column per second-FFT bin. With 50 points, N = 16 and 1000 columns the 800 bins
    // get one column each, p is 16, and 800 columns are used.
    wg_px_per_fft2 = g / m;
    p = N * (g / m);
    wg_pixels = m * (g / m);
    wg_par.xpoints = wg_pixels / p;
    n = p == 1 ? 1 : 0;
    wg_hz_per_px = hz / p;
  }
  wg_fft2_first = N * wg_par.first_xpoint;
}

void layout_horizontal() {
  if (wg_entry_state < 2) {
    if (wg_par.first_xpoint < 0) wg_par.first_xpoint = 0;
  }
  // Has to come before the columns are counted, because it moves the window's left and right
  // edges.
  if (wg_entry_state == 2) apply_range_entry();
  wg_first_px = wg_par.xleft + 4 * text_width;
  const int32_t L = wg_par.xright - 2 * text_width - wg_first_px + 1;
  int32_t& n = wg_par.xpoints_per_pixel;
  int32_t& p = wg_par.pixels_per_xpoint;
  // Recomputed from the width: the point count kept in the record is not relied on, just the two
  // factors and the first point.
  wg_par.xpoints = p != 0 ? L / p : L * n;
  // A view of three points or fewer is replaced by four points spread over the width.
  if (wg_par.xpoints <= 3) {
    wg_par.xpoints = 4;
    n = 0;
    p = std::max(1, L / 4);
  }
  if (rx_mode == MODE_TXTEST) limit_txtest_points(L);
  wg_par.xpoints = std::min(wg_par.xpoints, fft1_size);
  // A view that runs past the end is moved left. The count was limited to the transform just
  // before, so the start cannot become negative.
  if (wg_par.first_xpoint + wg_par.xpoints > fft1_size) wg_par.first_xpoint = fft1_size - wg_par.xpoints;
  map_points_to_pixels(L);
  wg_pixels = std::max(1, wg_pixels);
  wg_last_px = wg_first_px + wg_pixels - 1;
  // The right edge is pulled in to the columns used, so the window may end up narrower than it was
  // dragged.
  wg_par.xright = wg_last_px + 2 * text_width;
  wg_first_hz = fft1_hz_per_bin * wg_par.first_xpoint;
  int32_t saturate = genparm[GENPARM_MAIN_WATERFALL_SATURATE];
  // The setting is a percentage of the columns: 5 with 1000 columns gives 51 pixels.
  wg_sat_count = saturate != 0 ? saturate * wg_pixels / 100 + 1 : 0;
}

// The digits needed to show a grid step below 1: 0.5 one, 0.02 two.
int32_t grid_decimals(double step) {
  int32_t p = 0;
  // The tolerance keeps a step such as 0.1, multiplied by ten and a hair short of 1, from counting
  // a digit too many.
  for (double s = step; s < 0.999999 && p < 9; s *= 10) p++;
  return p;
}

// A grid label: the value rounded away from zero and cut after p decimals.
void format_grid_label(char* text, size_t size, double v, int32_t p) {
  // A tenth of the last digit shown, 0.1 for p = 0 and 0.01 for p = 1, so that a value like
  // 9.9999999 is cut to 10 and not to 9.
  double round = 0.01 * std::pow(0.1, p - 1);
  v += v < 0 ? -round : round;
  std::snprintf(text, size, "%f", v);
  char* point = std::strchr(text, '.');
  // Without decimals the point goes as well.
  if (point) point[p > 0 ? p + 1 : 0] = 0;
}

void draw_db_grid() {
  // Labels need about 1.3 text heights between them; that distance in dB is the step before
  // rounding.
  double step = text_height * wg_db_per_px * 1.3;
  round_to_125(step);
  const float W = 20 * std::log10(wg_par.yzero);
  // Starts at a multiple of the step near the lower edge. If the edge lies at 25 dB and the step
  // is 10, it starts at 20, whose row falls below the window and is skipped by the tests in the
  // loop.
  double v = step * std::trunc(W / step);
  double y = wg_par.ybottom + (W - v) / wg_db_per_px;
  const int32_t p = step >= 1 ? 0 : grid_decimals(step);
  set_text_colour(7);
  while (y - (text_height / 2 - 2) > wg_par.yborder + 1.5 * text_height) {
    const int32_t row = static_cast<int32_t>(y);
    if (wg_par.ybottom > row + text_height + 2) {
      char text[40];
      format_grid_label(text, sizeof text, v, p);
      write_text_px(wg_par.xleft + text_width / 2, row - text_height / 2 + 2, text);
    }
    if (wg_par.ybottom > row + 2 && row >= 0 && row < screen_height) {
      // Remembered so that background_colour can restore the line under a moving curve.
      wg_row_flags[row] = 1;
      // Starts further right when labels have decimals, which leaves room for the longer text.
      draw_hline(wg_first_px + p * text_width, row, wg_last_px, 1);
    }
    y -= step / wg_db_per_px;
    v += step;
    if (kill_all_flag) return;
  }
}

void make_boxes() {
  const WindowRect r = wg_rect();
  set_edge_boxes(r, wg_buttons);
  // Three rows high, so that the thin border line can be caught with the mouse.
  wg_buttons[WG_BORDER - 1] = ButtonBox{r.xleft, r.xright, r.yborder - 1, r.yborder + 1};
  register_screen_window(wg_window_index, WINDOW_WG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame_border(r, 7);
}

void make_buttons() {
  const int32_t tw = text_width, th = text_height;
  const int32_t left = wg_par.xleft, right = wg_par.xright;
  set_text_colour(7);
  int32_t bottom_row = wg_par.ybottom - th / 2 - 2;
  make_button(left + tw, bottom_row, wg_buttons, WG_YRANGE_DOWN - 1, 24);
  make_button(left + 3 * tw, bottom_row, wg_buttons, WG_YRANGE_UP - 1, 25);
  int32_t m = (wg_par.ybottom + wg_par.yborder) / 2;
  make_button(right - tw, m - th / 2 - 2, wg_buttons, WG_YZERO_DOWN - 1, 24);
  make_button(right - tw, m + th / 2 + 2, wg_buttons, WG_YZERO_UP - 1, 25);
  // One character is enough because normalise_wg_averages keeps avg1num between 1 and 9.
  make_button(right - tw, bottom_row, wg_buttons, WG_AVG1NUM - 1, static_cast<char>('0' + wg_par.avg1num));
}

void make_top_strip() {
  const int32_t tw = text_width, th = text_height;
  const int32_t left = wg_par.xleft, right = wg_par.xright, top = wg_par.ytop;
  // While the range is being typed, the zoom buttons stay cleared and the strip between the two
  // boxes serves as the apply box.
  if (wg_entry_state != 0) {
    int32_t y1 = top + 2, y2 = top + th + 4;
    int32_t a = left + 15 * tw + 2, b = right - 15 * tw - 2;
    if (a + 17 >= b) {
      // A narrow window: the two boxes meet in the middle, the apply box
      // between them.
      int32_t m = (left + right - 1) / 2;
      a = m - 8;
      b = m + 8;
    }
    wg_buttons[WG_RANGE_START - 1] = ButtonBox{left + 2, a, y1, y2};
    wg_buttons[WG_RANGE_END - 1] = ButtonBox{b, right - 2, y1, y2};
    wg_buttons[WG_FREQ_STRIP - 1] = ButtonBox{a + 2, b - 2, y1, y2};
    return;
  }
  int32_t y = top + th / 2 + 3;
  set_text_colour(7);
  make_button(left + tw, y, wg_buttons, WG_ZOOM_OUT_RIGHT - 1, 26);
  make_button(left + 3 * tw, y, wg_buttons, WG_ZOOM_IN_RIGHT - 1, 27);
  make_button(right - 3 * tw, y, wg_buttons, WG_ZOOM_IN_LEFT - 1, 26);
  make_button(right - tw, y, wg_buttons, WG_ZOOM_OUT_LEFT - 1, 27);
  const ButtonBox& b11 = wg_buttons[WG_ZOOM_IN_RIGHT - 1];
  const ButtonBox& b12 = wg_buttons[WG_ZOOM_IN_LEFT - 1];
  // The strip fills what the zoom buttons leave free, so they must be made first.
  wg_buttons[WG_FREQ_STRIP - 1] = ButtonBox{b11.x2 + 2, b12.x1 - 2, b12.y1, b12.y2};
  update_wg_freq_scale();
}

void make_spur_button() {
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 2) return;
  // Colour 3 while inhibited, 14 otherwise, as in update_wg_buttons.
  set_text_colour(wg_par.spur_inhibit ? 3 : 14);
  make_button(wg_par.xright - text_width, wg_par.ytop + 3 * text_height + 3, wg_buttons, WG_SPUR_INHIBIT - 1,
              'c');
  set_text_colour(7);
}

void make_entry_boxes() {
  const int32_t tw = text_width, th = text_height;
  const int32_t left = wg_par.xleft + 2, right = wg_par.xright - 2, border = wg_par.yborder;
  // Just this box lies under the border, in the spectrum area; the other three lie over the
  // waterfall and are painted again after a redraw.
  wg_buttons[WG_SPEK_AVGNUM - 1] =
      ButtonBox{left, left + static_cast<int32_t>(5.5 * tw), border + 2, border + th + 2};
  wg_buttons[WG_WATERFALL_AVGNUM - 1] =
      ButtonBox{left, left + static_cast<int32_t>(4.5 * tw), border - th - 2, border - 2};
  wg_buttons[WG_WAT_DB_ZERO - 1] =
      ButtonBox{right - static_cast<int32_t>(5.5 * tw), right, border - th - 2, border - 2};
  wg_buttons[WG_WAT_DB_GAIN - 1] =
      ButtonBox{right - static_cast<int32_t>(4.5 * tw), right, border - 2 * th - 4, border - th - 4};
}

void set_mix1_limits() {
  const float hz = fft1_hz_per_bin;
  // The lower limit follows the left end of the view. The upper one comes from the passband and
  // the last bin, not from the right end of the view.
  mix1_lowest_freq = hz * std::max(fft1_first_bin + 1, wg_par.first_xpoint);
  mix1_highest_freq = hz * std::min(fft1_pass_last, fft1_last_bin);
}

void set_spur_search_range() {
  // The spur search works on the finer bins when the second FFT is on, so the limits are scaled to
  // them.
  const int32_t k = second_fft() ? fft2_per_fft1() : 1;
  spur_search_lo = k * fft1_first_bin;
  spur_search_hi = k * fft1_last_bin;
  spur_scan_pos = spur_search_lo + 4;
}

// Channels that the new view still shows get their markers again; those it
// does not show are dropped.
void place_channels() {
  if (tx_test_or_radar()) return;
  const int32_t channels = std::min<int32_t>(genparm[GENPARM_MIX1_CHANNELS], MIX1_CHANNELS_MAX);
  for (int32_t c = 0; c < channels; c++) {
    // The window has been painted afresh, so no marker is on the screen and draw_markers must draw
    // it even in an unchanged column.
    wg_drawn_marker[c] = -1;
    float f = mix1_channel_freq[c];
    if (f > mix1_lowest_freq && f < mix1_highest_freq) {
      update_mix1_marker(c);
      if (afc_enabled() && afc_freq_ring != nullptr) {
        // The ring holds one run of n values per channel. Stored frequencies are pulled inside the
        // new limits; negative entries are left alone.
        const int64_t n = mix1_source_transforms;
        for (int64_t i = 0; i < n; i++) {
          float& v = afc_freq_ring[c * n + i];
          if (v >= 0) v = std::clamp(v, mix1_lowest_freq, mix1_highest_freq);
        }
      }
    } else {
      mix1_channel_freq[c] = -1.0f;
      mix1_channel_marker[c] = -1;
      mix1_channel_bin[c] = -1;
    }
  }
}

// The sums of the newest complete rows for the points now shown.
void resum_spectra() {
  if (fft1_power_sum == nullptr || fft1_power == nullptr || fft1_size <= 0) return;
  // The row before the write position is the newest complete one. The ring length is added first,
  // so a write position of 0 wraps to the last row.
  int32_t newest = (fft1_power_wr - fft1_size + fft1_power_floats) & fft1_power_mask;
  sum_wg_spectra(newest, fft1_first_bin, std::min(fft1_last_bin, fft1_size - 1));
}

// The steps depend on one another: geometry first, then the memory sized from it, then the grid,
// which marks its rows in that memory, then curves, boxes and scale factors.
void layout_window(int32_t redraw) {
  // The rectangle saved at the click and widened by each drag, so traces of the dragged frame are
  // cleared too.
  if (redraw) clear_window_rect(mouse_saved_rect);
  // The smallest size that avoid_window_overlap has to respect for this window.
  new_window_height = 3 * text_height + 8;
  new_window_width = 6 * text_width + 32;
  wg_placed_rect = wg_rect();
  avoid_window_overlap(wg_placed_rect);
  set_wg_rect(wg_placed_rect);
  clear_buttons(wg_buttons, WG_BUTTON_COUNT);
  layout_vertical();
  layout_horizontal();
  if (fft1_filter_ampl != nullptr) set_fft1_passband();
  set_mix1_limits();
  wg_par.ybottom = std::min(wg_par.ybottom, screen_height - 1);
  make_boxes();
  allocate_wg_waterfall();
  // Nothing below can work without the memory.
  if (kill_all_flag || wg_waterfall == nullptr) return;
  // With yrange 32768 the scale spans 90.3 dB; over 149 rows that is about 0.61 dB per row, or
  // 16.5 rows for a factor of ten in power.
  wg_db_per_px = 20 * std::log10(wg_par.yrange) / std::max(1, wg_par.ybottom - wg_par.yborder - 1);
  wg_px_per_10log = 10 / wg_db_per_px;
  draw_db_grid();
  if (kill_all_flag) return;
  reset_wg_curves();
  // Belongs to reset_wg_curves, which has just recorded this row as the drawn curve.
  draw_hline(wg_first_px, wg_par.ybottom - 1, wg_last_px, 15);
  resum_spectra();
  make_buttons();
  make_top_strip();
  make_spur_button();
  make_entry_boxes();
  set_spur_search_range();
  // Has to follow the layout, since the factor depends on the final points per pixel.
  compute_wg_scale_factors();
  // Saved after the fitting, so the file receives the values in use and not the ones asked for.
  save_window_pars(WINPAR_WG);
  wg_window_open = 1;
  compute_wf_colour_factors();
  place_channels();
  if (ui.network_flag & NET_SEND_MASK) std::fill(net_marker_drawn_x, net_marker_drawn_x + 32, -1);
  narrowband_setup_count++;
  wg_label_line_count = 0;
  if (rx_mode == MODE_TXTEST) setup_txtest_analysis();
  // Taken again because the layout may have pulled in the right edge since the placement.
  wg_placed_rect = wg_rect();
}

// The box text: labels of at most `length` characters.
void draw_box_text(int32_t button, const char* text, size_t length) {
  const ButtonBox& b = wg_buttons[button - 1];
  char cut[32];
  // A longer text is cut, never wrapped; the buffer holds 31 characters at most.
  std::snprintf(cut, sizeof cut, "%.*s", static_cast<int>(length), text);
  draw_cleared_button_box(b, cut);
}

bool entry_open_in(int32_t button) { return entry_field_kind != ENTRY_NONE && wg_entry_box == button; }

// Boxes 16..18 show their value unless typing is going on in them.
void draw_value_box(int32_t button, const char* text, size_t length) {
  const ButtonBox& b = wg_buttons[button - 1];
  // Shows the typed text in colour 15, so a redraw of the boxes during typing does not replace it
  // with the old value.
  if (entry_open_in(button)) {
    set_text_colour(15);
    draw_box_text(button, entry_field_text, length);
    set_text_colour(7);
    return;
  }
  // In a low window the box would reach up into the top strip, and then it is left out.
  if (b.y1 > wg_par.ytop + 1.5 * text_height) draw_box_text(button, text, length);
}

// Entry completions; each runs on the wideband thread once ENTER ended the
// field.
void spek_avgnum_entered() {
  change_graph_settings([] {
    wg_par.spek_avgnum = entry_field_int;
    // Rounds the typed number to a multiple of avg1num and sets the number of groups. The sums
    // must then be rebuilt and the scale follows the rounded value, so this step comes first.
    normalise_wg_averages();
    fft1_sums_dirty = 1;
    compute_wg_scale_factors();
  });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_BUTTONS]++;
  wg_entry_box = 0;
}

void waterfall_avgnum_entered() {
  change_graph_settings([] {
    wg_par.waterfall_avgnum = std::max(1, entry_field_int);
    // With the second FFT on the typed number stands; otherwise it is rounded to a multiple of
    // avg1num.
    if (!second_fft()) normalise_wg_averages();
    compute_wg_scale_factors();
  });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_BUTTONS]++;
  wg_entry_box = 0;
}

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

void wat_db_zero_entered() {
  // A typed value that is not finite leaves the old one in place.
  change_graph_settings([] { wg_par.wat_db_zero = finite_or(entry_field_float, wg_par.wat_db_zero); });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_REDRAW]++;
  wg_entry_box = 0;
}

void wat_db_gain_entered() {
  change_graph_settings(
      [] { wg_par.wat_db_gain = std::max(finite_or(entry_field_float, wg_par.wat_db_gain), 0.01f); });
  save_window_pars(WINPAR_WG);
  // A redraw is enough: memory keeps uncoloured values, and the colour factors are worked out
  // again at its start.
  screen_request[SCREQ_WG_REDRAW]++;
  wg_entry_box = 0;
}

// The range ends stay inside the transform.
double range_limit(double value, double low) {
  // Four points are kept free. With 4096 bins of 50 Hz and a base of 14 MHz the start may lie
  // between 14.0 and 14.2046.
  double high = low + (fft1_size - 4) * double{fft1_hz_per_bin} * 1e-6;
  if (!std::isfinite(value)) value = low;
  return std::max(low, std::min(value, high));
}

void range_start_entered() {
  change_graph_settings([] { wg_range_start_mhz = range_limit(entry_field_double, spectrum_base_100khz * 0.1); });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_REDRAW]++;
  wg_entry_box = 0;
}

void range_end_entered() {
  // The lower limit for the end lies four points above the base, so its upper limit is the end of
  // the transform, 14.2048 in the example of range_limit.
  const double low = spectrum_base_100khz * 0.1 + 4 * double{fft1_hz_per_bin} * 1e-6;
  change_graph_settings([low] { wg_range_end_mhz = range_limit(entry_field_double, low); });
  save_window_pars(WINPAR_WG);
  screen_request[SCREQ_WG_REDRAW]++;
  wg_entry_box = 0;
}

void open_wg_entry(int32_t button) {
  const ButtonBox& b = wg_buttons[button - 1];
  int32_t width = 0;
  int32_t kind = ENTRY_FLOAT;
  // Frequencies in MHz need the digits of a double.
  void (*done)() = nullptr;
  switch (button) {
    case WG_SPEK_AVGNUM: width = 5, kind = ENTRY_INTEGER, done = spek_avgnum_entered; break;
    case WG_WATERFALL_AVGNUM: width = 4, kind = ENTRY_INTEGER, done = waterfall_avgnum_entered; break;
    case WG_WAT_DB_ZERO: width = 5, done = wat_db_zero_entered; break;
    case WG_WAT_DB_GAIN: width = 4, done = wat_db_gain_entered; break;
    // The range boxes vary with the window, so the field takes as many characters as fit.
    case WG_RANGE_START: width = (b.x2 - b.x1) / text_width - 1, kind = ENTRY_DOUBLE, done = range_start_entered; break;
    default: width = (b.x2 - b.x1) / text_width - 1, kind = ENTRY_DOUBLE, done = range_end_entered; break;
  }
  // Set before the field opens, so that entry_open_in already recognises this box when the boxes
  // are next drawn.
  wg_entry_box = button;
  open_entry_field(kind, b.x1 + text_width / 2 - 1, b.y1 + 2, std::max(1, width), done);
}

// Boxes 1..5 follow the mouse while held.
void drag_edge(int32_t button) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  // The screen thread is stopped before the critical section is taken: a redraw answers a pause
  // between its blocks of rows and enters that same section for the next block.
  pause_screen();
  enter_critical(1);
  // Painting the old frame in colour 0 erases it; the new one appears in 15 until the release lays
  // the window out for good.
  draw_window_frame_border(wg_rect(), 0);
  switch (button) {
    // The limits keep room for the strip above the border, two text lines below it and the
    // smallest width, so an edge cannot be dragged across another one.
    case WG_TOP: wg_par.ytop = std::min(y, wg_par.yborder - text_height - 8); break;
    case WG_BOTTOM: wg_par.ybottom = std::max(y, wg_par.yborder + 2 * text_height); break;
    case WG_LEFT: wg_par.xleft = std::min(x, wg_par.xright - 6 * text_width - 32); break;
    case WG_RIGHT: wg_par.xright = std::max(x, wg_par.xleft + 6 * text_width + 32); break;
    default:
      wg_par.yborder = std::clamp(y, wg_par.ytop + text_height + 8, wg_par.ybottom - 2 * text_height);
      break;
  }
  WindowRect r = wg_rect();
  r.ytop = std::max(0, r.ytop);
  r.xleft = std::max(0, r.xleft);
  r.ybottom = std::min(screen_height - 1, r.ybottom);
  r.xright = std::min(screen_width - 1, r.xright);
  set_wg_rect(r);
  draw_window_frame_border(r, 15);
  // The saved rectangle grows with the drag, because the layout after the release clears just that
  // area.
  widen_mouse_rect(r);
  leave_critical(1);
  resume_thread(THREAD_SCRE);
}

// A release on boxes 6..14 and 20.
void act_on_release(int32_t button) {
  switch (button) {
    // Takes the fifth root off the range: 32768 / 8 = 4096, so 90 dB become 72. The step up uses
    // 0.18, so one up and one down do not cancel exactly.
    case WG_YRANGE_DOWN: wg_par.yrange /= std::pow(wg_par.yrange, 0.2f); break;
    case WG_YRANGE_UP: wg_par.yrange *= std::pow(wg_par.yrange, 0.18f); break;
    // The step follows the range: with 32768 the zero moves by a factor of 8, about 18 dB.
    case WG_YZERO_DOWN: wg_par.yzero /= std::pow(wg_par.yrange, 0.2f); break;
    case WG_YZERO_UP: wg_par.yzero *= std::pow(wg_par.yrange, 0.18f); break;
    case WG_ZOOM_OUT_RIGHT: zoom(false, true); break;
    case WG_ZOOM_IN_RIGHT: zoom(true, true); break;
    case WG_ZOOM_IN_LEFT: zoom(true, false); break;
    case WG_ZOOM_OUT_LEFT: zoom(false, false); break;
    case WG_AVG1NUM:
      // Goes from 9 back to 1. The groups depend on it, so the averages are normalised and the
      // sums marked for rebuilding.
      wg_par.avg1num = wg_par.avg1num >= 9 ? 1 : wg_par.avg1num + 1;
      normalise_wg_averages();
      fft1_sums_dirty = 1;
      screen_request[SCREQ_WG_BUTTONS]++;
      break;
    case WG_FREQ_STRIP:
      // The first release opens the range boxes filled with the present view; the next one reaches
      // state 2, and the layout that follows applies them.
      if (++wg_entry_state == 1) wg_set_range_from_view();
      break;
  }
  // Repeated steps can drive the scale to zero, to infinity or the range down to 1, which the
  // layout could not use.
  check_wg_real_keys();
}

// A change of the record and the layout that follows it, both while the
// screen thread and the wideband stage keep off. The new layout's requests
// are made before the screen thread goes on: its waterfall drawing must
// restart before it draws another line.
template <class Change>
void remake_wg_window(int32_t redraw, Change change) {
  change_graph_settings([&] {
    change();
    layout_window(redraw);
    screen_request[SCREQ_WG_WATERFALL_RESET]++;
    screen_request[SCREQ_WG_BUTTONS]++;
    screen_request[SCREQ_WG_FREQ_SCALE]++;
  });
}

}  // namespace

void set_wg_x_defaults() {
  wg_par.xleft = 0;
  wg_par.xright = std::min(screen_width - 1, fft1_size + 6 * text_width - 1);
  int32_t P = wg_par.xright - 6 * text_width + 1;
  // Half the points per column, so the default view covers about half the transform. With 16384
  // points on 1024 columns it is 8: n = 8, 8192 points shown, starting at (16384 - 8192) / 3 =
  // 2730.
  double x = 0.5 * fft1_size / std::max(1, P);
  if (x > 1) {
    wg_par.xpoints_per_pixel = static_cast<int32_t>(x + 0.5);
    wg_par.pixels_per_xpoint = 0;
    wg_par.xpoints = wg_par.xpoints_per_pixel * P;
  } else {
    // For short transforms: 1024 points on 1024 columns give x = 0.5, p = 2 and 512 points.
    wg_par.pixels_per_xpoint = std::max(1, static_cast<int32_t>(1.01 / x));
    wg_par.xpoints = P / wg_par.pixels_per_xpoint;
    wg_par.xpoints_per_pixel = wg_par.pixels_per_xpoint == 1 ? 1 : 0;
  }
  wg_par.first_xpoint = (fft1_size - wg_par.xpoints) / 3;
  if (wg_par.first_xpoint < 0) tmverr(314);
}

void set_wg_defaults() {
  set_wg_y_defaults();
  set_wg_x_defaults();
  float seconds = fft1_seconds > 0 ? fft1_seconds : 1;
  // About 0.2 seconds of transforms plus one, at most 800: with 0.03 seconds each that is 6 + 1 =
  // 7. avg1num becomes a third of it, which may be 0 until normalise_wg_averages raises it to 1.
  wg_par.spek_avgnum = std::min(800, static_cast<int32_t>(std::min(0.2f / seconds, 1e6f)) + 1);
  wg_par.avg1num = wg_par.spek_avgnum / 3;
  if (second_fft() && fft2_seconds > 0)
    wg_par.waterfall_avgnum = static_cast<int32_t>(std::min(5 / fft2_seconds, 1e6f)) + 1;
  else
    wg_par.waterfall_avgnum = 2 * wg_par.spek_avgnum;
  wg_par.spur_inhibit = 0;
  wg_par.check = WG_PAR_CHECK;
  wg_par.yzero = 1.0f;
  wg_par.yrange = 32768.0f;
  wg_par.wat_db_zero = 20.0f;
  wg_par.wat_db_gain = 0.25f;
}

void check_wg_parameters() {
  WgParRecord& p = wg_par;
  // A record with another check value is replaced as a whole; otherwise just the failing group of
  // coordinates goes back to its defaults.
  if (p.check != WG_PAR_CHECK) {
    set_wg_defaults();
    return;
  }
  if (p.ytop < 0 || p.ytop > p.ybottom - 50) set_wg_y_defaults();
  if (p.ybottom >= screen_height) set_wg_y_defaults();
  if (p.xleft < 0 || p.xleft > p.xright - 6 * text_width - 32) set_wg_x_defaults();
  if (p.xright >= screen_width) set_wg_x_defaults();
  if (p.yborder < p.ytop + text_height + 8 || p.yborder > p.ybottom - 2 * text_height) set_wg_y_defaults();
  // One of the two factors says how points meet pixels; with both 0 no
  // layout can follow.
  if (int64_t{p.xpoints_per_pixel} * p.pixels_per_xpoint > 1 || p.xpoints_per_pixel < 0 ||
      p.pixels_per_xpoint < 0 || (p.xpoints_per_pixel == 0 && p.pixels_per_xpoint == 0))
    set_wg_x_defaults();
  // Added in 64 bits, so that large stored values cannot overflow and slip through the test.
  if (p.first_xpoint < 0 || p.xpoints < 0 || int64_t{p.first_xpoint} + p.xpoints > fft1_size)
    set_wg_x_defaults();
  // wg_button_callback flips this value and adds it to a counter, so it must be 0 or 1.
  p.spur_inhibit &= 1;
  if (second_fft() && p.waterfall_avgnum < 1) p.waterfall_avgnum = 1;
  check_wg_real_keys();
}

void init_wg_window() {
  if (read_window_pars(WINPAR_WG) != 1) set_wg_defaults();
  check_wg_parameters();
  if (kill_all_flag) return;
  // The second-FFT mapping works with a power of two here, so a stored factor is rounded before
  // the first layout.
  if (second_fft() && wg_par.pixels_per_xpoint > 2) round_to_power_of_two(wg_par.pixels_per_xpoint);
  normalise_wg_averages();
  if (fft1_size < 32) {
    mode_exit_code = -3;
    return;
  }
  iq_point_freq = 10000;
  wg_entry_state = 0;
  wg_entry_box = 0;
  wg_window_index = -1;
  graph_window_open[GRAPH_WG] = &wg_window_open;
  // The other windows read this rectangle through the registered address; it is set before the
  // first layout places the window.
  graph_window_rect[GRAPH_WG] = &wg_placed_rect;
  make_wg_window(0);
}

void make_wg_window(int32_t redraw) {
  remake_wg_window(redraw, [] {});
}

void free_wg_waterfall() {
  wg_waterfall_block = free_if_set(wg_waterfall_block);
  wg_waterfall = nullptr;
  wg_row_flags = nullptr;
  wg_labels = nullptr;
  wg_waterfall_ring = 0;
  // Marks the window closed, after which pick_wg_mouse_handler ignores clicks on it.
  wg_window_open = 0;
}

void normalise_wg_averages() {
  int32_t& a = wg_par.avg1num;
  a = std::clamp(a, 1, 9);
  // Rounds to the nearest whole number of groups: avg1num 5 and 23 asked for give (23 + 2) / 5 = 5
  // groups, so spek_avgnum becomes 25.
  int32_t c = (std::max(wg_par.spek_avgnum, a) + a / 2) / a;
  int32_t groups = power_groups();
  // One group fewer than the ring has rows, since the row at the write position is not complete
  // yet. With 4 rows kept, the example falls to 3 groups and 15.
  if (groups > 0 && c >= groups) c = groups - 1;
  if (c < 1) c = 1;
  wg_par.spek_avgnum = a * c;
  // Keeps the number within the five characters of its box.
  while (wg_par.spek_avgnum > 99998) {
    wg_par.spek_avgnum -= a;
    c--;
  }
  wg_avg_groups = c;
  if (!second_fft()) wg_par.waterfall_avgnum = a * ((std::max(wg_par.waterfall_avgnum, a) + a / 2) / a);
}

void compute_wg_scale_factors() {
  const float y2 = wg_par.yzero * wg_par.yzero;
  const int32_t n = wg_par.xpoints_per_pixel;
  wg_corr_factor = 0.25f / y2;
  wg_spek_factor = 0.25f / (y2 * std::max(1, wg_par.spek_avgnum));
  // Cancels the weight of the triangle in trace_curve, whose coefficients add up to n x n.
  if (n >= 2) wg_spek_factor /= static_cast<float>(n) * n;
  const int32_t avg = std::max(1, wg_par.waterfall_avgnum);
  float e = 0.14f / avg;
  if (n >= 2) e *= ui.rx_rf_channels;
  if (second_fft()) {
    // Replaces the first-FFT weight altogether; the lines after it adapt this new value to the
    // transform version, the attenuations and the window.
    e = 0.012f / (static_cast<float>(fft2_size) * fft1_size * std::sqrt(static_cast<float>(avg)));
    if (fft2_version_is_int16(ui.rx_rf_channels, genparm[GENPARM_SECOND_FFT_VERSION])) e *= static_cast<float>(2 << (2 * genparm[GENPARM_SECOND_FFT_ATT]));
    // Fourfold for each attenuation step.
    e *= static_cast<float>(1 << (2 * genparm[GENPARM_FIRST_BACKWARD_FFT_ATT]));
    e *= 1 / (genparm[GENPARM_FIRST_FFT_WINDOW] + 0.5f) + 1;
    e *= static_cast<float>(ui.rx_rf_channels * ui.rx_rf_channels);
  }
  if (wg_wf_weight != nullptr && fft1_size > 0) {
    for (int32_t k = 0; k < fft1_size; k++) {
      float a = fft1_filter_ampl != nullptr ? fft1_filter_ampl[k] : 1;
      // Divides out the filter's power response where it exceeds a tenth. 0.3162278 squared is
      // 0.1, so the limit of 10 x e joins on without a jump, and weak filter edges are not
      // amplified further.
      wg_wf_weight[k] = a > 0.3162278f ? e / (a * a) : 10 * e;
    }
    wg_wf_weight[0] = e;
    wg_wf_weight[fft1_size - 1] = e;
  }
  // The dB per row is 0 until the first layout has computed it.
  if (wg_db_per_px > 0) wg_px_per_10log = 10 / wg_db_per_px;
}

void compute_wf_colour_factors() {
  // One unit of gain moves 100 stored steps by one colour position; at 0.25 it takes 400 steps.
  wf_gain_factor = wg_par.wat_db_gain * 0.01f;
  wf_zero_offset = (wg_par.wat_db_zero + 1) * 100;
}

void wg_set_range_from_view() {
  wg_range_start_mhz = spectrum_base_100khz * 0.1 + wg_first_hz * 1e-6;
  // Uses the points shown, so applying the range unchanged asks for the same view again.
  wg_range_end_mhz = wg_range_start_mhz + wg_par.xpoints * double{fft1_hz_per_bin} * 1e-6;
}

int32_t wg_help_number() {
  static const int32_t box_help[WG_BUTTON_COUNT] = {100, 100, 100, 100, 100, 3,   4,   5,   6,   7,   8,
                                                    9,   10,  11,  58,  60,  64,  66,  316, 323, 324, 325};
  int32_t i = box_under_mouse(wg_buttons, WG_BUTTON_COUNT);
  // Outside the boxes there is one page for the graph itself.
  int32_t number = i < 0 ? 340 : box_help[i];
  // Averaging and waterfall boxes have a page of their own for the second FFT.
  if (second_fft() && i >= WG_AVG1NUM - 1 && i <= WG_WAT_DB_GAIN - 1) number++;
  return number;
}

void show_wg_help() { show_help(wg_help_number()); }

void pick_wg_mouse_handler() {
  int32_t i = box_under_mouse(wg_buttons, WG_BUTTON_COUNT);
  if (!wg_window_open) {
    install_mouse_handler(release_mouse, 1);
  } else if (i >= 0) {
    // The layout that a button may trigger clears this rectangle, so it is stored before an edge
    // can move.
    save_mouse_rect(wg_rect());
    // The handler receives the box number, which is one above the index.
    install_mouse_handler(wg_button_callback, i + 1);
  } else if (tx_test_or_radar()) {
    // In these modes there are no channels to place, so a click outside the boxes does nothing.
    install_mouse_handler(release_mouse, 1);
  } else {
    install_mouse_handler(wg_pick_handler, 1);
  }
}

void wg_button_callback() {
  const int32_t button = mouse_button_number;
  const bool released = mouse_left_state == 2;
  if (button <= WG_BORDER) {
    // Edges follow the mouse while the button is down; the full layout waits for the release.
    if (!released) {
      drag_edge(button);
      return;
    }
    clear_mouse_handler();
    mouse_left_state = 0;
    make_wg_window(1);
    return;
  }
  if (!released) return;
  switch (button) {
    case WG_SPEK_AVGNUM:
    case WG_WATERFALL_AVGNUM:
    case WG_WAT_DB_ZERO:
    case WG_WAT_DB_GAIN:
    case WG_RANGE_START:
    case WG_RANGE_END:
      open_wg_entry(button);
      return;
    case WG_SPUR_INHIBIT: {
      change_graph_settings([] { wg_par.spur_inhibit ^= 1; });
      // Adds 1 when the inhibit was just switched on and 0 when it was switched off.
      spur_clear_request += wg_par.spur_inhibit;
      save_window_pars(WINPAR_WG);
      screen_request[SCREQ_WG_REDRAW]++;
      clear_mouse_handler();
      mouse_left_state = 0;
      return;
    }
    default:
      clear_mouse_handler();
      mouse_left_state = 0;
      // The change runs inside remake_wg_window, so the drawing threads never see the new
      // parameters with the old layout.
      remake_wg_window(1, [button] { act_on_release(button); });
      return;
  }
}

void update_wg_buttons(int32_t all) {
  char text[40];
  set_text_colour(7);
  // The averaging box lies below the border, where a waterfall redraw does not paint, so it is
  // drawn just on request.
  if (all) {
    std::snprintf(text, sizeof text, "%5d", wg_par.spek_avgnum);
    draw_box_text(WG_SPEK_AVGNUM, text, sizeof text);
  }
  if (wg_entry_state > 0) {
    // A range box in use is left alone so that the typed text is not overwritten.
    if (!entry_open_in(WG_RANGE_START)) {
      std::snprintf(text, sizeof text, "%f", wg_range_start_mhz);
      draw_box_text(WG_RANGE_START, text, sizeof text);
    }
    if (!entry_open_in(WG_RANGE_END)) {
      std::snprintf(text, sizeof text, "%f", wg_range_end_mhz);
      draw_box_text(WG_RANGE_END, text, sizeof text);
    }
    const ButtonBox& b = wg_buttons[WG_FREQ_STRIP - 1];
    if (b.x1 >= 0 && b.x2 > b.x1) {
      set_text_colour(14);
      int32_t x = (b.x1 + b.x2) / 2 - 5 * text_width / 2;
      // Left out when the box is too narrow for the word.
      if (b.x2 - b.x1 > 5 * text_width + 6) write_text_px(x, b.y1 + 2, "Apply");
      set_text_colour(7);
    }
  }
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 2 && genparm[GENPARM_MAX_SPURS] != 0) {
    set_text_colour(wg_par.spur_inhibit ? 3 : 14);
    draw_box_text(WG_SPUR_INHIBIT, "c", 1);
    set_text_colour(7);
  }
  std::snprintf(text, sizeof text, "%4d", wg_par.waterfall_avgnum);
  draw_value_box(WG_WATERFALL_AVGNUM, text, sizeof text);
  std::snprintf(text, sizeof text, "%f", wg_par.wat_db_zero);
  // Cut to five characters, so 20.000000 shows as 20.00; the gain below gets four, 0.25.
  draw_value_box(WG_WAT_DB_ZERO, text, 5);
  std::snprintf(text, sizeof text, "%f", wg_par.wat_db_gain);
  draw_value_box(WG_WAT_DB_GAIN, text, 4);
}
