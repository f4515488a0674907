// The high-resolution graph window: record, layout, averaging and display
// sums, mouse actions and entry completions. Its updaters are in
// hg_drawing.cpp.
#include "graphs/hires_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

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
#include "frame/ui_params.h"
#include "graphs/freq_scales.h"
#include "graphs/graph_windows.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/unsynchronised_reads.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"

// Holds the graph's state and turns input into settings, layout and averaged spectra.
// init_hg_window reads and checks the record, then make_hg_window lays everything out with the
// screen thread paused and raises screen_request counters for the drawing code. A press goes
// through pick_hg_mouse_handler to a handler that changes the record under change_graph_settings
// and saves it; boxes and edges end in a remake of the window. Averages are kept as running sums
// over a ring of transforms, from hg_avg_start up to fft2_index: advance_hg_average moves them on
// row by row, and average_hg_spectrum sums anew when the start has changed.
ButtonBox hg_buttons[HG_BUTTON_COUNT];
HgLayout hg_layout;
HgScale hg_scale;
int32_t hg_snr_end_y[2];
// -1 stands for no bar on the screen, so the next drawing paints it whole.
int32_t hg_snr_drawn_y[2] = {-1, -1};
// Filled columns per channel; -1 makes draw_hg_overload repaint the whole bar.
int32_t hg_level_fill[2] = {-1, -1};
int32_t hg_clever_line_x = -1;
int32_t hg_dumb_line_x = -1;
// Points into hg_memory_block, like hg_row_colour; neither may be freed by itself.
int16_t* hg_curve_y;
int32_t hg_timf2_overflow;
float timf2_net_scale = 1;
int32_t hg_window_open;
int32_t hg_curve_first_x;
int32_t hg_curve_last_x;
double hg_first_freq;
float hg_hz_per_px = 1;
int32_t hg_marker_top;
// Below hg_marker_top, so the marker range is empty until place_snr_bars sets it.
int32_t hg_marker_bottom = -1;
uint8_t* hg_row_colour;
int32_t hg_first_bin;
// The oldest row in the running sums. Averaging and display both read it while it may move, hence
// the atomic.
std::atomic<int32_t> hg_avg_start;

namespace {

constexpr int32_t SMETER_SNR_SCALE = 4;
constexpr int32_t EXPERT_OPERATOR = 3;
constexpr int32_t HG_MEMORY_SLOTS = 3;
// The largest level of the level bar: a full-scale 16-bit sample's power.
constexpr double LEVEL_BAR_TOP = 1073676288;
// Values summed between two yields of a long rebuild.
constexpr int64_t REBUILD_VALUES_PER_YIELD = 3000000;
constexpr int64_t REBUILD_BINS_PER_YIELD = 1000000;

MemallocEntry hg_memory_table[HG_MEMORY_SLOTS];
void* hg_memory_block;
int32_t hg_window_index = -1;
// The rectangle the other windows are kept off.
WindowRect hg_placed_rect;

// Fractions of a column are cut: 4.5 columns of 8 pixels are 36.
int32_t tw(double columns) { return static_cast<int32_t>(columns * text_width); }
int32_t th(double lines) { return static_cast<int32_t>(lines * text_height); }
int32_t channels() { return ui.rx_rf_channels; }
bool expert() { return ui.operator_skill == EXPERT_OPERATOR; }

WindowRect hg_rect() { return {hg_par.ytop, hg_par.ybottom, hg_par.xleft, hg_par.xright, 0}; }
void set_hg_rect(const WindowRect& r) {
  hg_par.ytop = r.ytop;
  hg_par.ybottom = r.ybottom;
  hg_par.xleft = r.xleft;
  hg_par.xright = r.xright;
}

void set_hg_rect_defaults() {
  HgParRecord& p = hg_par;
  p.xleft = 0;
  p.xright = static_cast<int32_t>(0.4 * screen_width);
  p.ytop = wg_par.ybottom + 2;
  p.ybottom = wg_par.ybottom + static_cast<int32_t>(0.3 * screen_height) + 2;
  // Without room under the wide graph the window takes the bottom of the screen. On 1000 rows with
  // 16-pixel text and the wide graph ending at 800, the bottom would be 1102, beyond 983, so the
  // window gets rows 887..983.
  if (p.ybottom > screen_height - text_height - 1) {
    p.ytop = screen_height - 7 * text_height - 1;
    p.ybottom = screen_height - text_height - 1;
  }
}

// The tests whose failure replaces the whole record by the defaults; the
// switches are tested unsigned, so that a negative value fails.
bool hg_record_valid() {
  const HgParRecord& p = hg_par;
  auto at_most = [](int32_t v, uint32_t largest) { return static_cast<uint32_t>(v) <= largest; };
  if (p.check != HG_PAR_CHECK) return false;
  if (p.ytop < 0 || p.ybottom > screen_height - 1 || p.ybottom - p.ytop < 4 * text_height + 5) return false;
  if (p.xleft < 0 || p.xright > screen_width - 1 || p.xright - p.xleft < 4 * text_width) return false;
  if (!at_most(p.mode_dumb, 2) || !at_most(p.mode_clever, 2) || !at_most(p.timf2_display, 6)) return false;
  // Parameters 0 and 4 have three states, the others two, matching what a click in change_hg_box
  // can produce.
  if (!at_most(p.sellim_par[0], 2) || !at_most(p.sellim_par[4], 2)) return false;
  for (int32_t k : {1, 2, 3, 5, 6, 7})
    if (!at_most(p.sellim_par[k], 1)) return false;
  // Written as ranges that a NaN fails.
  if (!(p.factor_dumb >= 0.7f && p.factor_dumb <= 100000) || !(p.factor_clever >= 0.7f && p.factor_clever <= 100000))
    return false;
  return true;
}

void limit_hg_avgnum() {
  HgParRecord& p = hg_par;
  // The upper limit comes first and the lower one last: with a single stored transform the limit
  // is 0, and the second test lifts it to 1.
  if (p.spek_avgnum > fft2_stored_transforms - 1) p.spek_avgnum = fft2_stored_transforms - 1;
  if (p.spek_avgnum < 1) p.spek_avgnum = 1;
}

// The values a valid record may still not use here.
void correct_hg_record() {
  // Runs on defaults as well as on a stored record, so a default that does not fit this setup,
  // such as the clever mode without its correction flag, is switched off here too.
  HgParRecord& p = hg_par;
  if ((corr_flags & 1) == 0) p.mode_clever = 0;
  if (!expert()) p.timf2_display = 0;
  limit_hg_avgnum();
  p.map65_gain = std::clamp(p.map65_gain, 0, 15);
  p.map65_strong &= 1;
  // The negated tests also replace a NaN.
  if (!(p.sellim_fft1_sn >= 1.5f)) p.sellim_fft1_sn = 20.0f;
  if (!(p.sellim_fft2_sn >= 5.0f)) p.sellim_fft2_sn = 30.0f;
}

char mode_label(int32_t mode) { return mode == 0 ? '-' : mode == 1 ? 'A' : 'M'; }

// A gain as "%f" cut to 8 characters, trailing zeros stripped down to one
// digit after the point.
void format_gain(float gain, char* text, size_t size) {
  // 256 prints as 256.000000, is cut to 256.0000 and ends as 256.0.
  char full[64];
  std::snprintf(full, sizeof full, "%f", gain);
  std::snprintf(text, size, "%.8s", full);
  const char* point = std::strchr(text, '.');
  if (point == nullptr) return;
  for (size_t n = std::strlen(text); n > static_cast<size_t>(point - text) + 2 && text[n - 1] == '0'; n--)
    text[n - 1] = 0;
}

// The timf2 control row at yc; returns the row, lowered by 2 when the weak
// gain has room.
int32_t place_timf2_controls(int32_t yc) {
  const HgParRecord& p = hg_par;
  const int32_t xl = p.xleft, xr = p.xright;
  make_button(xr - tw(1), yc, hg_buttons, HG_WEAK_GAIN_UP, '+');
  make_button(xr - tw(3), yc, hg_buttons, HG_WEAK_GAIN_DOWN, '-');
  const int32_t d = xl + tw(3.5);
  char text[16];
  // Each control is placed if the window is wide enough for it, from left to right, with the
  // strong gain's text last. Those that do not fit keep the state clear_buttons gave them.
  if (xr >= d + tw(6)) {
    make_button(d, yc, hg_buttons, HG_TIMF2_LINES, p.timf2_display_lines == 1 ? 'P' : 'L');
    if (xr >= d + tw(8)) {
      make_button(d + tw(2), yc, hg_buttons, HG_TIMF2_HOLD, p.timf2_display_hold == 1 ? 'H' : 'C');
      if (xr >= d + tw(10)) {
        make_button(d + tw(4), yc, hg_buttons, HG_STRONG_GAIN_DOWN, '-');
        if (xr >= d + tw(12)) {
          make_button(d + tw(6), yc, hg_buttons, HG_STRONG_GAIN_UP, '+');
          if (xr >= d + tw(13.5)) {
            format_gain(p.timf2_display_gain_st, text, sizeof text);
            write_text_px(d + tw(7.5), yc - text_height / 2, text);
          }
        }
      }
    }
  }
  format_gain(p.timf2_display_gain_wk, text, sizeof text);
  const int32_t x = xr - tw(4.5) - static_cast<int32_t>(std::strlen(text)) * text_width;
  if (x <= xl) return yc;
  write_text_px(x, yc - text_height / 2, text);
  // The caller derives the baseline from this row, so the graph's height depends on whether the
  // text fitted.
  return yc - 2;
}

void place_entry_boxes(int32_t baseline) {
  const HgParRecord& p = hg_par;
  const int32_t xl = p.xleft, xr = p.xright;
  // The boxes stand on the baseline and share this top row, on which curve_pixel_free relies.
  const int32_t y1 = baseline - text_height;
  hg_buttons[HG_SPEK_AVGNUM] = {xl + 2, xl + tw(4.5) + 2, p.ytop + 2, p.ytop + text_height + 2};
  hg_buttons[HG_SPEK_GAIN] = {xl + tw(2.5) + 2, xl + tw(6) + 2, y1, baseline};
  hg_buttons[HG_SPEK_ZERO] = {xr - tw(3.5) - 2, xr - 2, y1, baseline};
  if (hg_map65_boxes_shown()) {
    hg_buttons[HG_MAP65_GAIN] = {xl + tw(6.5) + 2, xl + tw(9) + 2, y1, baseline};
    hg_buttons[HG_MAP65_STRONG] = {xl + tw(9.5) + 2, xl + tw(11) + 2, y1, baseline};
  }
  for (int32_t box = HG_SELLIM_PAR8; box >= HG_SELLIM_PAR1; box--) {
    // The last parameter sits 3.5 text widths from the right edge and each earlier one two further
    // left, so the first is at 17.5.
    const int32_t x = xr - tw(3.5) - (HG_SELLIM_PAR8 - box) * 2 * text_width;
    make_button(x, p.ytop + 2 * text_height + 2, hg_buttons, box,
                static_cast<char>('0' + std::clamp(p.sellim_par[box - HG_SELLIM_PAR1], 0, 9)));
  }
}

// The level bar and its logarithmic scale, with the level-100 marker.
void make_level_bar(int32_t yb) {
  HgLayout& l = hg_layout;
  l.level_left = hg_par.xleft + tw(4.5);
  l.level_right = hg_par.xright - 2 * text_width - 2;
  l.level_y[0] = yb - text_height / 2;
  l.level_y[1] = yb;
  // Two channels share the height of one text line, half each.
  l.level_height = channels() == 1 ? text_height : text_height / 2;
  const int32_t w = l.level_right - l.level_left;
  if (w > 0) fill_box(l.level_left, l.level_y[0], w + 1, channels() * l.level_height, 8);
  hg_level_fill[0] = hg_level_fill[1] = 0;
  double p = 1, c = 0;
  for (int pass = 0; pass < 4; pass++) {
    // The loop finds a scale on which column 0 stands for e^c and each further column for another
    // factor e^c, reaching LEVEL_BAR_TOP about half a pixel past the end. For w = 200, c goes from
    // 0.1037 to about 0.1032 and settles. w + 0.5 cannot be zero; a negative width gives a
    // negative c, which the users of the scale test for.
    c = std::log(LEVEL_BAR_TOP / p) / (w + 0.5);
    p = std::exp(c);
  }
  l.level_p = p;
  l.level_c = c;
  // Needs level_p and level_c, so it follows the loop.
  l.level100_x = hg_level_x(100);
  if (w > 0) fill_box(l.level100_x, l.level_y[0], 1, channels() * l.level_height, 12);
  hg_clever_line_x = -1;
  hg_dumb_line_x = -1;
}

// The S/N bars' geometry and ends, each value moved onto a whole pixel.
void place_snr_bars() {
  HgLayout& l = hg_layout;
  const HgParRecord& p = hg_par;
  l.bars_bottom = p.ybottom - th(1.5) - 1;
  l.bars_top = l.spectrum_top + text_height + 1;
  l.bar_height = l.bars_bottom - p.ytop - 2 * text_height;
  float* values[2] = {&hg_par.sellim_fft1_sn, &hg_par.sellim_fft2_sn};
  for (int32_t k = 0; k < 2; k++) {
    // The bar spans six decades. With a height of 180, a value of 30 gives 1.477 * 30 = 44 pixels,
    // and the value is then set back to what 44 pixels stand for, about 29.3.
    const double d = std::log10(std::max(*values[k], 1e-30f)) * l.bar_height / 6;
    hg_snr_end_y[k] = l.bars_bottom - static_cast<int32_t>(std::clamp(d, -1e6, 1e6));
    *values[k] = hg_snr_of_end(hg_snr_end_y[k]);
    hg_snr_drawn_y[k] = -1;
  }
  // Four fifths of the way down the marker range: for rows 100 to 200 this is 180. Above it
  // curve_background ignores the AFC marker.
  l.afc_fifth_y = (l.bars_top + 4 * (p.ybottom - th(1.5))) / 5;
  hg_marker_top = l.bars_top;
  hg_marker_bottom = p.ybottom - th(1.5);
}

// The "hires" block: previous rows of the curve and the row colours.
void allocate_hg_memory() {
  // Every remake of the window allocates anew, so the former block is released first.
  free_hg_memory();
  init_memalloc(hg_memory_table, HG_MEMORY_SLOTS);
  register_mem_array(1, &hg_curve_y, 2 * int64_t{channels()} * screen_width, 0);
  register_mem_array(2, &hg_row_colour, screen_height, 0);
  // Without memory both pointers are null, which keeps the updaters from drawing even though the
  // window counts as open.
  if (memalloc(&hg_memory_block, "hires") == 0) {
    hg_curve_y = nullptr;
    hg_row_colour = nullptr;
    tmverr(1066);
  }
}

void request(int32_t n) { screen_request[n]++; }

bool afc_enabled() {
  return genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 && genparm[GENPARM_AFC_LOCK_RANGE] != 0;
}

// The fft2 power rows and the averaged sums: one float per bin with one RF
// channel, four with two.
int32_t floats_per_power_bin() { return channels() == 1 ? 1 : 4; }
float* average_sums() { return channels() == 1 ? hg_average : hg_average_2ch; }
// The product is formed in 64 bits, since rows times four floats times the transform size can
// exceed an int.
const float* power_row(int32_t row) {
  return fft2_power + static_cast<int64_t>(row) * floats_per_power_bin() * fft2_size;
}

// The sum of rows start .. newest - 1 of the values v0 .. v1 - 1 of each
// row into `sums`; long sums yield the processor now and then. The end
// stays where it was: the rows the second FFT completes meanwhile it adds
// itself.
void sum_rows(int32_t start, int32_t newest, int64_t v0, int64_t v1, float* sums) {
  const platform::UnsynchronisedReads rows_being_written;
  const float* first = power_row(start);
  // The first row overwrites the old sums, so no clearing is needed. It is taken without a test,
  // which means start must differ from newest; if they were equal the loop would go round the
  // whole ring.
  for (int64_t v = v0; v < v1; v++) sums[v] = first[v];
  const int64_t per_yield = channels() == 1 ? REBUILD_VALUES_PER_YIELD : 4 * REBUILD_BINS_PER_YIELD;
  int64_t summed = v1 - v0;
  const int32_t mask = fft2_slot_mask;
  // With mask 15, start 14 and newest 2 the rows are 14, 15, 0 and 1.
  for (int32_t row = (start + 1) & mask; row != newest && !kill_all_flag; row = (row + 1) & mask) {
    const float* r = power_row(row);
    for (int64_t v = v0; v < v1; v++) sums[v] += r[v];
    summed += v1 - v0;
    if (summed >= per_yield) {
      summed = 0;
      std::this_thread::yield();
    }
  }
}

bool sums_in_use() {
  // The frequency is -1 while channel 0 is not placed; there is nothing to show then, so the
  // callers leave the sums alone.
  return mix1_channel_freq[0] >= 0 && average_sums() != nullptr && fft2_power != nullptr && fft2_slot_mask > 0;
}

// The co- and cross-polar powers of the first n visible columns over the
// averaging window.
void sum_polarized_columns(int32_t n) {
  if (hg_display_sum == nullptr || hg_pol_rows == nullptr) return;
  const platform::UnsynchronisedReads rows_being_written;
  const Polarization c = current_polarization();
  // The end is fixed once, so each column is summed over the same rows even if a transform
  // completes meanwhile.
  const int32_t newest = fft2_index, mask = fft2_slot_mask;
  // The window is summed from nothing on each call, so a change of polarization applies at once to
  // old rows as well as new ones.
  for (int32_t i = 0; i < n; i++) hg_display_sum[2 * i] = hg_display_sum[2 * i + 1] = 0;
  for (int32_t row = hg_avg_start; row != newest && !kill_all_flag; row = (row + 1) & mask) {
    const int64_t slot = static_cast<int64_t>(row) * 4 * fft2_size;
    // Each row keeps its own pair of powers per column, screen_width pairs to a row, beside the
    // sum over the rows.
    float* pol = hg_pol_rows + 2 * static_cast<int64_t>(row) * screen_width;
    for (int32_t i = 0; i < n; i++) {
      // A bin holds two complex values, x1 in the first two places and x2 in the last two.
      const int64_t v = slot + 4 * int64_t{hg_first_bin + i};
      float b[4];
      for (int32_t k = 0; k < 4; k++) b[k] = fft2_is_mmx ? fft2_int16[v + k] : fft2_float[v + k];
      // c1 x1 + (c2 - j c3) x2 and c1 x2 - (c2 + j c3) x1.
      const float co_re = c.c1 * b[0] + c.c2 * b[2] + c.c3 * b[3];
      const float co_im = c.c1 * b[1] + c.c2 * b[3] - c.c3 * b[2];
      const float cross_re = c.c1 * b[2] - c.c2 * b[0] + c.c3 * b[1];
      const float cross_im = c.c1 * b[3] - c.c2 * b[1] - c.c3 * b[0];
      // With c1 = 1 and c2 = c3 = 0 the co-polar power is that of x1 and the cross-polar power
      // that of x2.
      const float co = co_re * co_re + co_im * co_im;
      const float cross = cross_re * cross_re + cross_im * cross_im;
      pol[2 * i] = co;
      pol[2 * i + 1] = cross;
      hg_display_sum[2 * i] += co;
      hg_display_sum[2 * i + 1] += cross;
    }
  }
}

// The display sums of the visible columns; the screen thread alone writes
// them.
void sum_display_columns() {
  const platform::UnsynchronisedReads sums_being_written;
  // Columns past the last bin are left out, so a range near the upper end does not read beyond the
  // sums.
  const int32_t n = std::min(hg_layout.bins_shown, fft2_size - hg_first_bin);
  if (n <= 0 || hg_display_sum == nullptr) return;
  if (channels() == 2) {
    sum_polarized_columns(n);
    return;
  }
  for (int32_t i = 0; i < n; i++) hg_display_sum[i] = hg_average[hg_first_bin + i];
}

// New display sums at the next drawing of the curve.
void request_hg_sums() {
  screen_request[SCREQ_HG_SPECTRUM]++;
  wake_screen_thread();
}

// The edge of box `box` follows the pointer while the button is held.
void move_hg_edge(int32_t box) {
  const WindowRect r = hg_rect();
  WindowRect moved = r;
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  switch (box) {
    // An edge stops at the screen's border and keeps four text lines of height, or six text widths
    // and 32 pixels of width, between itself and the opposite edge.
    case HG_TOP: moved.ytop = std::max(0, std::min(y, r.ybottom - 4 * text_height)); break;
    case HG_BOTTOM: moved.ybottom = std::min(screen_height - 1, std::max(y, r.ytop + 4 * text_height)); break;
    case HG_LEFT: moved.xleft = std::max(0, std::min(x, r.xright - 6 * text_width - 32)); break;
    default: moved.xright = std::min(screen_width - 1, std::max(x, r.xleft + 6 * text_width + 32)); break;
  }
  // A pointer that stands still causes no pause of the screen thread and no repainting.
  if (moved.ytop == r.ytop && moved.ybottom == r.ybottom && moved.xleft == r.xleft && moved.xright == r.xright)
    return;
  pause_screen();
  // During the drag just the frame moves; the contents are laid out again on release. The widened
  // rectangle lets that remake clear every place the frame has been.
  draw_window_frame(r, 0);
  set_hg_rect(moved);
  draw_window_frame(moved, 15);
  resume_thread(THREAD_SCRE);
  widen_mouse_rect(moved);
}

// With last = 2 the value goes 0, 1, 2, 0; one already beyond the end also returns to 0.
void cycle(int32_t& value, int32_t last) { value = value >= last ? 0 : value + 1; }

void open_hg_entry(int32_t box, int32_t digits, void (*done)()) {
  const ButtonBox& b = hg_buttons[box];
  open_entry_field(ENTRY_INTEGER, b.x1 + text_width / 2 - 1, b.y1 + 2, digits, done);
}

// Boxes 13 to 16 open their entry field on release: true when one did.
bool open_hg_entry_of(int32_t box) {
  // A true result ends the mouse callback without saving or remaking the window: the completion
  // routine does what is left once the number is entered.
  switch (box) {
    case HG_SPEK_AVGNUM: open_hg_entry(box, 4, set_hg_avgnum); return true;
    case HG_SPEK_GAIN: open_hg_entry(box, 3, set_hg_spek_gain); return true;
    case HG_SPEK_ZERO: open_hg_entry(box, 3, set_hg_spek_zero); return true;
    case HG_MAP65_GAIN:
      if (!hg_map65_boxes_shown()) return false;
      open_hg_entry(box, 2, set_hg_map65_gain);
      return true;
    default: return false;
  }
}

// The action of a released box other than an edge or an entry.
void change_hg_box(int32_t box) {
  // Runs inside change_graph_settings, with the screen thread paused and critical section 1 held,
  // so nothing here may open an entry field or take that pause again.
  HgParRecord& p = hg_par;
  switch (box) {
    case HG_MAP65_STRONG:
      if (!hg_map65_boxes_shown()) return;
      p.map65_strong ^= 1;
      request(SCREQ_HG_MAP65_BOXES);
      return;
    case HG_MODE_DUMB: cycle(p.mode_dumb, 2); return;
    case HG_MODE_CLEVER:
      if (corr_flags & 1) cycle(p.mode_clever, 2);
      return;
    case HG_TIMF2_RATE:
      if (!expert()) return;
      cycle(p.timf2_display, 6);
      // Zero positions stop draw_hg_timf2 from drawing until a new position is set, so data
      // gathered at the old rate is not shown.
      timf2_display_count = 0;
      timf2_display_pos = 0;
      return;
    case HG_WEAK_GAIN_UP: p.timf2_display_gain_wk = std::min(256.0f, 2 * p.timf2_display_gain_wk); return;
    case HG_STRONG_GAIN_UP: p.timf2_display_gain_st = std::min(256.0f, 2 * p.timf2_display_gain_st); return;
    case HG_WEAK_GAIN_DOWN:
    case HG_STRONG_GAIN_DOWN: {
      float& g = box == HG_WEAK_GAIN_DOWN ? p.timf2_display_gain_wk : p.timf2_display_gain_st;
      g *= 0.5f;
      // The smallest gain is 1/32768, about 0.0000305: halving it gives 0.0000153, which is below
      // the test value and goes back to 1/32768.
      if (g < 0.00002f) g = 1.0f / 32768;
      return;
    }
    case HG_TIMF2_LINES: p.timf2_display_lines ^= 1; return;
    case HG_TIMF2_HOLD: p.timf2_display_hold ^= 1; return;
    default: break;
  }
  // Boxes without an action of their own end here; the parameter boxes are numbered in the order
  // of sellim_par.
  if (box < HG_SELLIM_PAR1 || box > HG_SELLIM_PAR8) return;
  const int32_t k = box - HG_SELLIM_PAR1;
  if (k == 0 || k == 4)
    cycle(p.sellim_par[k], 2);
  else
    p.sellim_par[k] ^= 1;
  // With this meter scale parameter 6 is held at 1, as in the defaults, so a click cannot switch
  // it off.
  if (k == 6 && mg_par.scale_type == SMETER_SNR_SCALE) p.sellim_par[k] = 1;
  request(SCREQ_HG_FLAGS_BOX);
}

// The end of every release action: the window is made again.
void finish_hg_action() {
  end_mouse_action();
  hg_level_fill[0] = hg_level_fill[1] = -1;
  // Must precede the remake, which sets hg_avg_start itself: in the other order the start would
  // already match and the sums would not be rebuilt for a new averaging.
  average_hg_spectrum();
  make_hg_window(1);
}

// An S/N drag of bar k: the end follows the pointer, the value its row.
void drag_snr(int32_t k) {
  const HgLayout& l = hg_layout;
  // The end stays between the bar's top and two pixels above its foot, the shortest bar
  // hg_snr_of_end accepts.
  int32_t end = std::max(std::min(static_cast<int32_t>(mouse_cursor_y), l.bars_bottom - 2), l.bars_top);
  const float value = hg_snr_of_end(end);
  // Row and value change together, so the screen thread does not see one without the other.
  change_graph_settings([k, end, value] {
    hg_snr_end_y[k] = end;
    (k == 0 ? hg_par.sellim_fft1_sn : hg_par.sellim_fft2_sn) = value;
  });
  request(SCREQ_HG_SCALES);
  // State 2 is the release: the value applies during the drag but is saved at its end.
  if (mouse_left_state != 2) return;
  save_window_pars(WINPAR_HG);
  end_mouse_action();
}

// A drag of a limit line along the level bar; a release off the bar ends
// it without saving.
void drag_limit(int32_t& limit, float& factor, int32_t mode) {
  const HgLayout& l = hg_layout;
  const int32_t x = mouse_cursor_x;
  const bool on_bar = x >= l.level_left && x <= l.level_right;
  if (on_bar) {
    // The inverse of hg_level_x for half the limit: the leftmost column stands for level_p and so
    // gives a limit of 2 * level_p.
    const double v = 2 * l.level_p * std::exp((x - l.level_left) * l.level_c);
    change_graph_settings([&] {
      // Capped at the largest int before the conversion, which would otherwise be undefined for a
      // large level.
      limit = static_cast<int32_t>(static_cast<uint32_t>(std::min(v, 2147483647.0)));
      // In mode 1 the drag also sets the factor over sellim_floor: a limit of 500 with a floor of
      // 100 gives 5. It is kept at 0.7 or more, because hg_record_valid rejects less and the whole
      // record would then be replaced by the defaults.
      if (mode == 1) factor = std::max(0.7f, static_cast<float>(limit) / static_cast<float>(std::max(1, sellim_floor)));
    });
    request(SCREQ_HG_OVERLOAD);
  }
  if (mouse_left_state != 2) return;
  if (on_bar) save_window_pars(WINPAR_HG);
  end_mouse_action();
}

void free_channel(int32_t c) {
  // A frequency of -1 marks the channel as unused, the state that sums_in_use and
  // pick_hg_frequency test for.
  mix1_channel_marker[c] = -1;
  mix1_channel_freq[c] = -1;
  mix1_channel_bin[c] = -1;
}

}  // namespace

void free_hg_memory() {
  if (hg_memory_block == nullptr) return;
  // Skipped at shutdown, where the block is just released.
  if (!kill_all_flag) check_memalloc(1066, hg_memory_table, &hg_memory_block);
  hg_memory_block = free_if_set(hg_memory_block);
  hg_curve_y = nullptr;
  hg_row_colour = nullptr;
  // Closes the window for the updaters; make_hg_window, which gets here through the allocation,
  // opens it again once the new arrays are in place.
  hg_window_open = 0;
}

bool hg_map65_boxes_shown() {
  return genparm[GENPARM_ENABLE_SECOND_FFT] != 0 && (ui.network_flag & NET_SEND_TIMF2) != 0;
}

// Converts a level to a column with the bar's logarithmic scale: with level_c = 0.1, a level e
// times level_p lies 10 pixels from the left end. The result may fall outside the bar; level_line
// and erase_level_line then draw nothing.
int32_t hg_level_x(double level) {
  const HgLayout& l = hg_layout;
  // A zero, negative or NaN level, or a bar without a valid scale, goes to the left end instead of
  // into the logarithm.
  if (!(level > 0) || !(l.level_c > 0)) return l.level_left;
  const double d = std::log(level / l.level_p) / l.level_c;
  return l.level_left + static_cast<int32_t>(std::clamp(d, -1e6, 1e6));
}

float hg_snr_of_end(int32_t& end_y) {
  const HgLayout& l = hg_layout;
  int32_t d = l.bars_bottom - end_y;
  // A bar shorter than two pixels is lengthened, and the caller's end_y is moved with it so that
  // row and value agree.
  if (d < 2) {
    d = 2;
    end_y = l.bars_bottom - 2;
  }
  // Six decades over the bar's height: 60 pixels of 180 give 10^2 = 100. place_snr_bars does the
  // reverse.
  return static_cast<float>(std::pow(10.0, 6.0 * d / std::max(1, l.bar_height)));
}

void set_hg_defaults() {
  HgParRecord& p = hg_par;
  // The averaging survives the reset; check_hg_parameters limits it afterwards.
  const int32_t avgnum = p.spek_avgnum;
  p = HgParRecord{};
  set_hg_rect_defaults();
  p.mode_dumb = 1;
  p.mode_clever = 1;
  p.spek_avgnum = avgnum;
  // The limits agree with factor_dumb and factor_clever below: 5 and 10 times sellim_floor.
  p.limit_dumb = 5 * sellim_floor;
  p.limit_clever = 10 * sellim_floor;
  p.spek_gain = 500;
  p.spek_zero = 500;
  p.map65_strong = 1;
  p.sellim_par[0] = 2;
  p.sellim_par[6] = mg_par.scale_type == SMETER_SNR_SCALE ? 1 : 0;
  p.check = HG_PAR_CHECK;
  p.factor_dumb = 5.0f;
  p.factor_clever = 10.0f;
  p.sellim_fft1_sn = 30.0f;
  p.sellim_fft2_sn = 30.0f;
  p.timf2_display_gain_wk = 1.0f;
  p.timf2_display_gain_st = 1.0f;
}

void check_hg_parameters() {
  // An invalid field costs the whole record, while correct_hg_record mends single values. It comes
  // second so that the defaults are corrected as well.
  if (!hg_record_valid()) set_hg_defaults();
  correct_hg_record();
}

void read_hg_parameters() {
  if (read_window_pars(WINPAR_HG) != 1) set_hg_defaults();
  check_hg_parameters();
}

void init_hg_window() {
  read_hg_parameters();
  hg_window_index = -1;
  hg_first_bin = 0;
  hg_timf2_overflow = 0;
  make_hg_window(0);
}

// The order matters throughout: the rectangle is settled before the boxes, the baseline before the
// entry boxes and curve rows, and the level scale before anything that asks for a column. The
// screen thread stays paused from the clearing to the last request, since it would otherwise draw
// from a half-built layout or freed arrays.
void make_hg_window(int32_t redraw) {
  HgParRecord& p = hg_par;
  HgLayout& l = hg_layout;
  pause_screen();
  if (redraw) clear_window_rect(mouse_saved_rect);
  new_window_width = 25 * text_width;
  new_window_height = th(3.5);
  // Placed in its own placed rectangle, which the placement skips.
  hg_placed_rect = hg_rect();
  avoid_window_overlap(hg_placed_rect);
  set_hg_rect(hg_placed_rect);
  clear_buttons(hg_buttons, HG_BUTTON_COUNT);
  const int32_t xe = p.xright - text_width - 3;
  const int32_t xs = p.xleft + 2 * text_width + 2;
  // With fewer bins than columns the window shrinks from its left side. The new left edge puts the
  // first bin two text widths and 2 pixels inside the frame, the same margin as in the other case.
  if (fft2_size < xe - xs) {
    l.bins_shown = fft2_size;
    hg_curve_first_x = xe - fft2_size;
    p.xleft = p.xright - 3 * text_width - fft2_size - 5;
  } else {
    l.bins_shown = std::max(0, xe - xs);
    hg_curve_first_x = xs;
  }
  hg_curve_last_x = hg_curve_first_x + l.bins_shown - 1;
  // Until channel 0 places the range, a click still finds its frequency.
  if (fft2_size > 0) hg_hz_per_px = fft1_bandwidth / fft2_size;
  hg_first_freq = std::trunc(double{hg_hz_per_px} * hg_first_bin) + 1;
  // Taken again, because the left edge may just have moved.
  const WindowRect r = hg_rect();
  hg_placed_rect = r;
  set_edge_boxes(r, hg_buttons);
  register_screen_window(hg_window_index, WINDOW_HG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame(r, 7);

  const int32_t yb = p.ybottom - text_height / 2 - 2;
  // The mode letters have the colours of their limit lines in the level bar.
  set_text_colour(14);
  make_button(p.xleft + text_width, yb, hg_buttons, HG_MODE_DUMB, mode_label(p.mode_dumb));
  set_text_colour(11);
  make_button(p.xleft + 3 * text_width, yb, hg_buttons, HG_MODE_CLEVER, mode_label(p.mode_clever));
  set_text_colour(7);
  if (expert())
    make_button(p.xright - text_width, yb, hg_buttons, HG_TIMF2_RATE,
                p.timf2_display == 0 ? 'o' : static_cast<char>('0' + p.timf2_display));
  l.spectrum_top = p.ytop + th(1.5);
  int32_t row = p.ybottom - text_height / 2 - 4;
  // The timf2 controls take a row of their own, which raises the baseline and makes the graph
  // lower.
  if (p.timf2_display != 0) row = place_timf2_controls(row - text_height - 2);
  l.baseline = row - text_height / 2 - 2;
  place_entry_boxes(l.baseline);

  allocate_hg_memory();
  if (hg_curve_y != nullptr)
    std::fill(hg_curve_y, hg_curve_y + int64_t{channels()} * screen_width, static_cast<int16_t>(l.baseline));
  make_level_bar(yb);
  save_window_pars(WINPAR_HG);
  // Set after the allocation, because freeing the former memory cleared it.
  hg_window_open = 1;
  graph_window_open[GRAPH_HG] = &hg_window_open;
  graph_window_rect[GRAPH_HG] = &hg_placed_rect;
  // Recomputed for the current averaging. This does not rebuild the sums, which is why
  // finish_hg_action averages first.
  hg_avg_start = hg_average_start(fft2_index);
  place_snr_bars();
  for (int32_t n : {SCREQ_HG_REDRAW, SCREQ_HG_OVERLOAD, SCREQ_HG_BOXES, SCREQ_HG_SPECTRUM}) request(n);
  hg_afc_marker_x = -1;
  hg_ch0_marker_x = 0;
  // The gain counts in dB of amplitude: 6 gives a scale of about 0.5 and 15 about 0.18.
  timf2_net_scale = static_cast<float>(std::pow(10.0, -0.05 * p.map65_gain));
  if (hg_map65_boxes_shown()) request(SCREQ_HG_MAP65_BOXES);
  resume_thread(THREAD_SCRE);
  wake_screen_thread();
  if (afc_enabled()) request(SCREQ_AFC_MARKER);
}

int32_t hg_average_start(int32_t newest) {
  // With newest 5, 16 stored transforms, an averaging of 10 and mask 15 the start is 21 - 10 = 11,
  // and rows 11..15 and 0..4 make ten. Adding the stored count first keeps the difference from
  // going negative.
  return (newest + fft2_stored_transforms - hg_par.spek_avgnum) & fft2_slot_mask;
}

void average_hg_spectrum() {
  if (!sums_in_use()) return;
  const int32_t newest = fft2_index;
  const int32_t start = hg_average_start(newest);
  // An unchanged start means advance_hg_average has kept the sums current, so the costly rebuild
  // is skipped.
  if (start != hg_avg_start) {
    hg_avg_start = start;
    sum_rows(start, newest, 0, int64_t{floats_per_power_bin()} * fft2_size, average_sums());
  }
  request_hg_sums();
}

void advance_hg_average(int32_t row) {
  float* sums = average_sums();
  if (sums == nullptr || fft2_slot_mask <= 0) return;
  const int64_t values = int64_t{floats_per_power_bin()} * fft2_size;
  const float* added = power_row(row);
  // The new row goes in before old ones come out; `row` must hold a finished transform, since it
  // is not read again until it is dropped.
  for (int64_t v = 0; v < values; v++) sums[v] += added[v];
  // The window may be longer than asked for after a rebuild that the
  // transforms overtook: drop rows until it fits.
  const int32_t next = (row + 1) & fft2_slot_mask;
  // The averaging may change while it is read.
  const platform::UnsynchronisedReads settings_being_written;
  int32_t start = hg_avg_start;
  // With averaging 10, mask 15 and start 11, a new row 5 gives next = 6 and (6 - 11) & 15 = 11
  // rows, so row 11 is subtracted and the start becomes 12. Dropping works because the old row's
  // powers are still in the ring.
  while (((next - start) & fft2_slot_mask) > hg_par.spek_avgnum) {
    const float* dropped = power_row(start);
    for (int64_t v = 0; v < values; v++) sums[v] -= dropped[v];
    start = (start + 1) & fft2_slot_mask;
  }
  // Stored once, after the subtractions, so it matches the finished sums.
  hg_avg_start = start;
}

void sum_hg_display() {
  if (sums_in_use()) sum_display_columns();
}

void sum_hg_polarized_display() {
  // With one channel the display is copied from the averages and does not depend on polarization.
  if (channels() == 2) request_hg_sums();
}

void rebuild_hg_average_bins(int32_t first, int32_t last) {
  if (!sums_in_use()) return;
  first = std::max(first, 0);
  last = std::min(last, fft2_size - 1);
  if (last < first) return;
  const int32_t per = floats_per_power_bin();
  // `last` is included, hence the + 1. With two channels, bins 10 to 12 are values 40 up to but
  // not including 52.
  sum_rows(hg_avg_start, fft2_index, int64_t{per} * first, int64_t{per} * (last + 1), average_sums());
  request_hg_sums();
}

void hg_button_callback() {
  // The handler was installed with index + 1.
  const int32_t box = mouse_button_number - 1;
  if (box <= HG_RIGHT) {
    if (mouse_left_state == 1) move_hg_edge(box);
    if (mouse_left_state == 2) finish_hg_action();
    return;
  }
  // Entry fields are tried first because open_entry_field must not be called with the screen
  // thread paused, as it is inside change_graph_settings.
  if (mouse_left_state != 2 || open_hg_entry_of(box)) return;
  change_graph_settings([box] { change_hg_box(box); });
  save_window_pars(WINPAR_HG);
  finish_hg_action();
}

void drag_hg_fft1_snr() { drag_snr(0); }
void drag_hg_fft2_snr() { drag_snr(1); }
void drag_hg_clever_limit() { drag_limit(hg_par.limit_clever, hg_par.factor_clever, hg_par.mode_clever); }
void drag_hg_dumb_limit() { drag_limit(hg_par.limit_dumb, hg_par.factor_dumb, hg_par.mode_dumb); }

void pick_hg_frequency() {
  if (mouse_left_state != 2) return;
  const float b = hg_hz_per_px;
  // The inverse of the frequency scale: the first column's frequency plus the columns passed times
  // the bin width.
  float f = static_cast<float>(hg_first_freq + (mouse_cursor_x - hg_curve_first_x) * double{b});
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires.
  f = std::clamp(f, mix1_lowest_freq, std::max(mix1_lowest_freq, mix1_highest_freq));
  const int32_t n = std::clamp<int32_t>(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX);
  for (int32_t c = 1; c < n; c++) {
    const float g = mix1_channel_freq[c];
    // Another channel within three wide graph pixels of the chosen place is given up: at 50 Hz per
    // pixel that means within 150 Hz.
    if (g >= 0 && std::fabs(g - f) <= 3 * wg_hz_per_px) free_channel(c);
  }
  mix1_channel_marker[0] = -1;
  set_mix1_frequency(0, f);
  for (int32_t r : {SCREQ_FREQ_READOUT, SCREQ_HG_BOXES, SCREQ_BG_FREQ_SCALE}) request(r);
  // Raised after the new frequency is set, so whoever notices the count finds the frequency in
  // place.
  narrowband_setup_count++;
  end_mouse_action();
}

void pick_hg_mouse_handler() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  const HgLayout& l = hg_layout;
  // The first box that holds the pointer wins, so the edges, being boxes 0 to 3, take precedence
  // over a box they overlap. show_hg_help differs: there the last one counts.
  for (int32_t i = 0; i < HG_BUTTON_COUNT; i++) {
    if (!point_in_box(hg_buttons[i], x, y)) continue;
    // Saved before any drag, because the remake at the end clears this rectangle.
    save_mouse_rect(hg_rect());
    install_mouse_handler(hg_button_callback, i + 1);
    return;
  }
  if (y < l.bars_bottom) {
    // Left of the curve and below the bars' top a press drags an S/N bar, the left one within the
    // first text width. Elsewhere above the bars' foot it picks a frequency.
    if (x < hg_curve_first_x && y > l.bars_top)
      install_mouse_handler(x <= hg_par.xleft + text_width ? drag_hg_fft1_snr : drag_hg_fft2_snr, 1);
    else
      install_mouse_handler(pick_hg_frequency, 1);
    return;
  }
  // The nearer limit line, the dumb one when both are as near; a line of a
  // limiter that is off counts a screen width further.
  const int32_t dumb = std::abs(x - hg_level_x(hg_par.limit_dumb / 2.0)) + (hg_par.mode_dumb == 0 ? screen_width : 0);
  const int32_t clever =
      std::abs(x - hg_level_x(hg_par.limit_clever / 2.0)) + (hg_par.mode_clever == 0 ? screen_width : 0);
  // A line must lie within a text width of the pointer. The added screen width therefore puts the
  // line of a switched-off limiter out of reach.
  if (std::min(dumb, clever) < text_width)
    install_mouse_handler(dumb <= clever ? drag_hg_dumb_limit : drag_hg_clever_limit, 1);
  else
    install_mouse_handler(release_mouse, 1);
}

void show_hg_help() {
  // Indexed by box number, so the order must follow the boxes' numbering.
  static const int32_t box_help[HG_BUTTON_COUNT] = {100, 100, 100, 100, 17,  18,  19,  75,  76,
                                                    73,  74,  77,  78,  62,  318, 317, 334, 335,
                                                    345, 346, 347, 348, 349, 350, 351, 352};
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  const HgLayout& l = hg_layout;
  const int32_t box = box_under_mouse(hg_buttons, HG_BUTTON_COUNT);
  int32_t help = -1;
  if (box >= 0)
    help = box == HG_TIMF2_RATE && channels() == 2 ? 20 : box_help[box];
  else if (y < l.bars_bottom)
    help = x < hg_curve_first_x && y > l.bars_top ? (x <= hg_par.xleft + text_width ? 15 : 16) : 13;
  else if (x >= l.level_left && x <= l.level_right && y >= l.level_y[0] &&
           y < l.level_y[0] + channels() * l.level_height)
    help = 14;
  // Places that belong to no box, bar or curve leave -1, and no help is shown.
  if (help >= 0) show_help(help);
}

// Entry completions.
void set_hg_avgnum() {
  change_graph_settings([] {
    // Limited under the same lock, so the averaging thread and the drawing do not work with an
    // entry that exceeds the stored transforms.
    hg_par.spek_avgnum = entry_field_int;
    limit_hg_avgnum();
    // The redraw requested below clears the bars, so their remembered ends must be forgotten.
    reset_hg_snr_bars();
  });
  save_window_pars(WINPAR_HG);
  // Called once the lock is released, since rebuilding the sums can take long.
  average_hg_spectrum();
  for (int32_t r : {SCREQ_HG_BOXES, SCREQ_HG_SPECTRUM, SCREQ_HG_REDRAW}) request(r);
}

static void set_hg_scale_entry(int32_t& field) {
  change_graph_settings([&field] {
    // Taken without limits: redraw_hg_window clamps what it derives from these two fields.
    field = entry_field_int;
    reset_hg_snr_bars();
  });
  save_window_pars(WINPAR_HG);
  request(SCREQ_HG_REDRAW);
  request(SCREQ_HG_SPECTRUM);
}
void set_hg_spek_gain() { set_hg_scale_entry(hg_par.spek_gain); }
void set_hg_spek_zero() { set_hg_scale_entry(hg_par.spek_zero); }

void set_hg_map65_gain() {
  change_graph_settings([] { hg_par.map65_gain = std::clamp(entry_field_int, 0, 15); });
  // The same formula as in make_hg_window; the two must stay alike, or a remake would change the
  // scale.
  timf2_net_scale = static_cast<float>(std::pow(10.0, -0.05 * hg_par.map65_gain));
  save_window_pars(WINPAR_HG);
  request(SCREQ_HG_MAP65_BOXES);
}
