/*
 * Turns the running power sums and the waterfall memory into pixels. A trace goes through
 * trace_curve, which maps transform points to columns, and the drawers remember one row per column
 * so that an update can erase exactly what the last one painted. Code that paints over a curve
 * column sets its remembered row to NOT_DRAWN. The waterfall memory is a ring in which newer rows
 * lie at lower offsets: new lines are painted upward in a narrow band, and when the band is full
 * the picture below it is rebuilt from memory. A layout has to call reset_wg_curves before the
 * first spectrum update and reset_wg_waterfall before the first waterfall line.
 */
#include "graphs/wg_spectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/wide_graph.h"
#include "io/net_control.h"
#include "io/network.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/spurs.h"
#include "platform/unsynchronised_reads.h"
#include "tx/txtest.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// sum = seed + the rows of a ring parallel to the power ring with `width`
// floats per bin, `groups` rows from the row at float offset `oldest` on.
void sum_rows(float* sum, const float* ring, int32_t width, int32_t oldest, int32_t first, int32_t last,
              float seed) {
  // Row offsets count power ring floats, so they are wrapped with the power mask first and
  // multiplied by `width` afterwards; the cross ring holds two floats per bin but shares the same
  // offsets.
  const int32_t n = fft1_size;
  for (int32_t k = width * first; k < width * (last + 1); k++) sum[k] = seed + ring[width * oldest + k];
  // The first row was taken in the assignment above, so this adds the other wg_avg_groups - 1
  // rows; with one group it adds nothing.
  for (int32_t g = 1, row = oldest; g < wg_avg_groups; g++) {
    row = (row + n) & fft1_power_mask;
    for (int32_t k = width * first; k < width * (last + 1); k++) sum[k] += ring[width * row + k];
  }
}

}  // namespace

void sum_wg_spectra(int32_t newest, int32_t first, int32_t last) {
  // Cleared ahead of the checks, so the early returns leave the request cleared too.
  fft1_sums_dirty = 0;
  if (mode_exit_code == -6) return;
  if (first < 0) {
    tmverr(521233);
    return;
  }
  if (last < first) {
    tmverr(521234);
    return;
  }
  if (last >= fft1_size) {
    tmverr(521235);
    return;
  }
  // The ring length is added before the subtraction so that the offset cannot go negative before
  // the mask wraps it. With 1024 bins, 8192 floats, mask 8191, 3 groups and the newest row at
  // 1024, this gives 1024 + 8192 - 2048 = 7168, and the rows summed are 7168, 0 and 1024.
  const int32_t oldest = (newest + fft1_power_floats - fft1_size * (wg_avg_groups - 1)) & fft1_power_mask;
  // The seed keeps an empty sum above zero for the logarithm, yet below the 1e-6 from which
  // trace_curve starts to lift a spread point off the bottom.
  sum_rows(fft1_power_sum, fft1_power, 1, oldest, first, last, 1e-7f);
  // The cross sums are signed pairs whose magnitude is taken later, so they start from a plain
  // zero.
  if (correlation_on) sum_rows(fft1_cross_sum, fft1_cross, 2, oldest, first, last, 0);
}

// Position 0 is black, positions 1 to 20 run through palette entries 36 to 55, and 21 and 22 share
// entry 15.
const uint8_t waterfall_colours[23] = {0,  36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                       47, 48, 49, 50, 51, 52, 53, 54, 55, 15, 15};
// Negative until reset_wg_waterfall sets it, which keeps draw_wg_waterfall_line from touching the
// memory.
int32_t wg_waterfall_draw_pos = -1;
int32_t wg_redraw_start;
int32_t wg_label_limit;
int32_t wg_label_line_count;
int16_t* wg_curve_y;
int32_t wg_drawn_marker[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

namespace {

// Marks a column whose pixel is gone or painted over, so that plot draws it again without erasing
// first. Neither a screen row nor a negated one takes this value.
constexpr int16_t NOT_DRAWN = INT16_MIN;

// Remembered rows per column: the spectrum curve, the TX-test curves and the
// correlation curves.
std::vector<int16_t> curve_rows;
// Index 0 holds the peak curve, 1 the averaged peak and 2 the mean, in the order of `values` in
// draw_txtest_segments.
std::vector<int16_t> txtest_rows_drawn[3];
std::vector<int16_t> cross_rows;
// Separate from cross_rows because both correlation curves are on the screen at once and each
// erases its own old pixels.
std::vector<int16_t> corr_rows;
// The row buffer of the waterfall drawing.
std::vector<uint8_t> row_pixels;
// Restarted by reset_wg_curves; every eleventh pass of draw_txtest_segments paints the peak curve
// in full.
int32_t txtest_update_count;

// The first and last rows a curve may use, both inclusive; the border row and the window's bottom
// row stay outside.
int32_t top_row() { return wg_par.yborder + 1; }
int32_t bottom_row() { return wg_par.ybottom - 1; }

// The waterfall colour position of a stored value.
int32_t colour_position(int16_t v) {
  // The upper clamp lies far above the 23 colours on purpose: draw_wg_waterfall_line counts
  // positions from 23 up as saturated. With zero 20 and gain 0.25 the offset is 2100 and the
  // factor 0.0025, so a stored 4200 gives 5.25, position 5, palette entry 40.
  return clamp_to_int((v - wf_zero_offset) * wf_gain_factor, -1, 1000);
}

uint8_t waterfall_colour(int16_t v) { return waterfall_colours[std::clamp(colour_position(v), 0, 22)]; }

// What lies under a curve pixel: the grid, or a marker line.
uint8_t background_colour(int32_t x, int32_t y) {
  // Network markers win over channel markers, and those over the grid. The columns tested are the
  // ones drawn, not the ones wanted, so an erased curve pixel gets back what the screen really
  // shows there.
  if (ui.network_flag & NET_SEND_MASK)
    for (int32_t i = 0; i < 32; i++)
      if (net_marker_drawn_x[i] == x) return 6;
  const int32_t channels = std::min<int32_t>(genparm[GENPARM_MIX1_CHANNELS], MIX1_CHANNELS_MAX);
  for (int32_t c = 0; c < channels; c++)
    if (wg_drawn_marker[c] == x) return c == 0 ? 32 : 1;
  // The flags are indexed by screen row and set by draw_db_grid.
  return wg_row_flags != nullptr && wg_row_flags[y] ? 1 : 0;
}

// Sets a curve point; a remembered row that matches (with its colour sign
// when `signed_colour`) leaves the pixel as it is.
void plot(std::vector<int16_t>& rows, int32_t x, int32_t row, uint8_t colour, bool signed_colour) {
  // The sign makes a change of colour count as a change: row 300 in colour 12 is stored as -300,
  // so the same row in colour 15 does not match and is painted again.
  int16_t wanted = static_cast<int16_t>(signed_colour && colour == 12 ? -row : row);
  int16_t& stored = rows[x];
  if (stored == wanted) return;
  if (stored != NOT_DRAWN) {
    int32_t old_row = std::abs(stored);
    // The old pixel goes before the new one is set. In the other order a point that changed only
    // its colour would erase itself.
    if (old_row >= top_row() && old_row <= bottom_row()) set_pixel(x, old_row, background_colour(x, old_row));
  }
  set_pixel(x, row, colour);
  stored = wanted;
}

// A row of the spectrum area from a value in rows above the bottom.
int32_t row_of_value(double v) {
  // The value is limited before the subtraction, so a huge one cannot overflow the row; it ends at
  // the top row.
  int32_t up = clamp_to_int(v, 0, 1 << 20);
  return std::max(top_row(), bottom_row() - up);
}

// The three ways points become columns: one point per column, several
// points averaged with a triangle, one point spread over several columns
// and joined by straight lines. `power(k)` is the sum of point k, `mark(k)`
// its strong flag, `draw(x, row, colour)` the pixel; `drawn(p)` leaves out
// points of no weight.
template <class Power, class Mark, class Draw, class Shown>
void trace_curve(Power power, Mark mark, float factor, uint8_t colour, uint8_t strong_colour, Draw draw,
                 Shown drawn) {
  const int32_t i = wg_par.first_xpoint;
  const int32_t n = wg_par.xpoints_per_pixel;
  const int32_t p = wg_par.pixels_per_xpoint;
  const int32_t size = fft1_size;
  auto colour_of = [&](bool strong) { return strong ? strong_colour : colour; };
  // Either factor being 1 means one point per column. After this test n > 1 leaves the averaging
  // case, and otherwise p decides the spread case.
  if (n == 1 || p == 1) {
    for (int32_t x = wg_first_px, k = i; x <= wg_last_px && k < size; x++, k++) {
      float P = power(k);
      if (!drawn(P)) continue;
      draw(x, wg_curve_row(P, factor, wg_px_per_10log), colour_of(mark(k)));
    }
    return;
  }
  if (n > 1) {
    // The triangle stays inside the transform, whatever the first point.
    const float rows = std::trunc(wg_px_per_10log);
    for (int32_t x = wg_first_px, c = i; x < wg_last_px && c < size; x++, c += n) {
      // The centre has weight n and its neighbours n - k, which adds up to n x n: for n = 4 the
      // weights are 1 2 3 4 3 2 1, together 16. compute_wg_scale_factors divides wg_spek_factor by
      // that square. The sum is kept in double while the weighted points are added.
      double P = double{power(c)} * n;
      // One strong point anywhere under the triangle gives the whole column the strong colour.
      bool strong = mark(c);
      for (int32_t k = 1; k < n; k++) {
        if (c - k >= 0) {
          P += double{power(c - k)} * (n - k);
          strong = strong || mark(c - k);
        }
        if (c + k < size) {
          P += double{power(c + k)} * (n - k);
          strong = strong || mark(c + k);
        }
      }
      if (!drawn(static_cast<float>(P))) continue;
      draw(x, wg_curve_row(static_cast<float>(P), factor, rows), colour_of(strong));
    }
    return;
  }
  // Covers both factors being 0 and a first point beyond the transform, before value(i) reads the
  // sums.
  if (p < 1 || i >= size) return;
  // Heights stay fractional here, so the interpolation between two points does not move in
  // whole-row steps.
  auto value = [&](int32_t k) {
    float P = power(k);
    return P > 1e-6f ? power_log10(P * factor) * wg_px_per_10log : 0.0f;
  };
  float old = value(i);
  uint8_t old_colour = colour_of(mark(i));
  draw(wg_first_px, row_of_value(old), old_colour);
  for (int32_t start = wg_first_px, k = i + 1; start < wg_last_px && k < size; start += p, k++) {
    float next = value(k);
    uint8_t next_colour = colour_of(mark(k));
    // The line runs from the previous point to this one. With p = 4, old = 10 and next = 18 the
    // four columns get heights 12, 14, 16 and 18; the first two take the old point's colour and
    // the last two the new one's.
    for (int32_t j = 1; j <= p && start + j <= wg_last_px; j++)
      draw(start + j, row_of_value(old + j * (next - old) / p), j <= p / 2 ? old_colour : next_colour);
    old = next;
    old_colour = next_colour;
  }
}

// For curves that draw a column whatever its power, so an empty one drops to the bottom row.
bool any_power(float) { return true; }

// Moves marker lines whose wanted column differs from the drawn one. It runs before the spectrum
// trace, which then fills in the curve points that the moved lines destroyed.
void draw_markers() {
  const int32_t channels = std::min<int32_t>(genparm[GENPARM_MIX1_CHANNELS], MIX1_CHANNELS_MAX);
  auto move_marker = [](int32_t& drawn, int32_t x, uint8_t colour) {
    if (x == drawn) return;
    int32_t old = drawn;
    // Stored before the old column is repainted: background_colour looks at the drawn markers and
    // would otherwise paint the old line again.
    drawn = x;
    // A wanted column of -1 draws nothing, so the marker is merely removed below.
    if (x != -1 && x >= 0 && x < screen_width) {
      draw_line(x, bottom_row(), x, top_row(), colour);
      // The curve goes on top of the new line.
      curve_rows[x] = NOT_DRAWN;
    }
    if (old != -1 && old >= 0 && old < screen_width) {
      for (int32_t y = top_row(); y <= bottom_row(); y++) set_pixel(old, y, background_colour(old, y));
      // The curve point of that column is drawn again.
      curve_rows[old] = NOT_DRAWN;
    }
  };
  for (int32_t c = 0; c < channels; c++) {
    // The colours must match those in background_colour, which restores marker pixels under a
    // moving curve.
    move_marker(wg_drawn_marker[c], mix1_channel_marker[c], c == 0 ? 32 : 1);
    if (kill_all_flag) return;
  }
  if (ui.network_flag & NET_SEND_MASK)
    for (int32_t m = 0; m < 32 && !kill_all_flag; m++) move_marker(net_marker_drawn_x[m], net_marker_x[m], 6);
}

void write_right_aligned(const char* text, int32_t y) {
  // Ends two pixels short of the right edge; the text must be shorter than the window is wide.
  write_text_px(wg_par.xright - static_cast<int32_t>(std::strlen(text)) * text_width - 2, y, text);
}

float cross_magnitude(const float* values, int32_t k) { return std::hypot(values[2 * k], values[2 * k + 1]); }

void draw_correlation() {
  char text[32];
  const int32_t count = fft1_cross_count;
  std::snprintf(text, sizeof text, "%d", count);
  write_right_aligned(text, wg_par.yborder + text_height);
  const float hz = fft1_hz_per_bin;
  const float f0 = mix1_channel_freq[0];
  // The ratio needs a selected channel 0 and a count to divide by; without them the figure is not
  // written.
  if (f0 >= 0 && count > 0 && hz > 0) {
    // The bins summed reach baseb_filter_hz to either side of channel 0, cut at the ends of the
    // transform.
    int32_t c = clamp_to_int(f0 / hz, 0, fft1_size - 1);
    int32_t h = clamp_to_int(baseb_filter_hz / hz, 0, fft1_size);
    double sum = 0, magnitude = 0;
    for (int32_t k = std::max(0, c - h); k <= std::min(c + h, fft1_size - 1); k++) {
      sum += fft1_power_sum[k];
      magnitude += std::hypot(fft1_cross_acc[2 * k], fft1_cross_acc[2 * k + 1]);
    }
    const int32_t n = wg_par.xpoints_per_pixel;
    // wg_spek_factor carries a division by n x n for the triangle in trace_curve. These are plain
    // bin sums, so that division is undone here.
    double spek = sum * wg_spek_factor * (n >= 1 ? static_cast<double>(n) * n : 1.0);
    double corr = magnitude * wg_corr_factor / count;
    // The averaged power over the averaged cross magnitude, in dB. Both factors contain the same
    // yzero term, so the vertical scale drops out of the ratio.
    std::snprintf(text, sizeof text, "%6.2f", 10 * power_log10(static_cast<float>(spek / corr)));
    write_right_aligned(text, wg_par.yborder + 2 * text_height);
  }
  auto no_mark = [](int32_t) { return false; };
  auto cross = [](int32_t k) { return cross_magnitude(fft1_cross_sum, k); };
  auto plot_cross = [](int32_t x, int32_t row, uint8_t colour) { plot(cross_rows, x, row, colour, false); };
  trace_curve(cross, no_mark, wg_spek_factor, 14, 14, plot_cross, [](float P) { return P > 1e-6f; });
  if (kill_all_flag) return;
  // The long-term average; with no transforms in it yet its points are not
  // numbers and lie on the bottom row.
  auto corr = [count](int32_t k) {
    return static_cast<float>(std::hypot(fft1_cross_acc[2 * k], fft1_cross_acc[2 * k + 1]) / count);
  };
  auto plot_corr = [](int32_t x, int32_t row, uint8_t colour) { plot(corr_rows, x, row, colour, false); };
  trace_curve(corr, no_mark, wg_corr_factor, 10, 10, plot_corr, any_power);
}

// The TX-test spectrum is a connected line: each column's vertical segment
// from the previous column's row.
void draw_txtest_spectrum() {
  std::vector<int16_t>& rows = curve_rows;
  // -1 says that no column came before, so the first segment is just its own row.
  int32_t previous_old = -1, previous_new = -1;
  auto segment = [&](int32_t x, int32_t row, uint8_t) {
    // A column without a remembered row is treated as if the old line had passed through the new
    // row.
    int32_t old = rows[x] == NOT_DRAWN ? row : std::abs(rows[x]);
    int32_t from_old = previous_old < 0 ? old : previous_old;
    // The old segment is rebuilt from the remembered rows and erased before the new one is drawn.
    // If two columns went from rows 100, 104 to 102, 101, the second column erases 100 to 104 and
    // then draws 101 to 102.
    for (int32_t y = std::min(old, from_old); y <= std::max(old, from_old); y++)
      if (y >= top_row() && y <= bottom_row()) set_pixel(x, y, background_colour(x, y));
    int32_t from_new = previous_new < 0 ? row : previous_new;
    draw_line(x, std::min(row, from_new), x, std::max(row, from_new), 15);
    rows[x] = static_cast<int16_t>(row);
    // The old row is carried along because rows[x] has just been overwritten and the next column
    // needs it to find its old segment.
    previous_old = old;
    previous_new = row;
  };
  const bool spread = wg_par.pixels_per_xpoint > 1;
  auto power = [](int32_t k) { return fft1_power_sum[k]; };
  // In the spread layout trace_curve does not consult this test; elsewhere weak columns are left
  // out and the line joins the columns on either side.
  trace_curve(power, [](int32_t) { return false; }, wg_spek_factor, 15, 15, segment,
              [spread](float P) { return spread || P > 0.5f; });
}

// The three segment curves of the TX-test analysis, each a line between
// the segments' start columns.
void draw_txtest_segments() {
  if (txtest_segments <= 0 || txtest_seg_pixels <= 0) return;
  const float* values[3] = {txtest_peak, txtest_peak_avg, txtest_mean};
  const uint8_t colours[3] = {10, 14, 12};
  // The peak curve lies under the two drawn after it, so a periodic full repaint restores pixels
  // that they have covered, even where its row did not change.
  const bool redraw_peak = ++txtest_update_count % 11 == 0;
  // These values are not scaled by a factor; anything up to 0.5 goes to the bottom row instead of
  // through the logarithm.
  auto row_of = [](float P) { return row_of_value(P > 0.5f ? power_log10(P) * wg_px_per_10log : 0.0f); };
  for (int32_t curve = 0; curve < 3; curve++) {
    if (values[curve] == nullptr) continue;
    if (curve == 1 && !(fft1_seconds < 0.5f)) continue;
    std::vector<int16_t>& rows = txtest_rows_drawn[curve];
    for (int32_t seg = 0; seg < txtest_segments; seg++) {
      int32_t x0 = txtest_first_x + seg * txtest_seg_pixels;
      float from = row_of(values[curve][seg]);
      // The last segment has no right neighbour and is drawn level.
      float to = seg + 1 < txtest_segments ? row_of(values[curve][seg + 1]) : from;
      for (int32_t j = 0; j < txtest_seg_pixels; j++) {
        int32_t x = x0 + j;
        if (x < wg_first_px || x > wg_last_px) continue;
        int32_t row = static_cast<int32_t>(from + (to - from) * j / txtest_seg_pixels);
        if (rows[x] == row && !(curve == 0 && redraw_peak)) continue;
        if (rows[x] != NOT_DRAWN && rows[x] >= top_row() && rows[x] <= bottom_row()) {
          int32_t old = rows[x];
          // Where curves cross, the other curves keep their pixels.
          uint8_t under = background_colour(x, old);
          if (curve != 1 && txtest_rows_drawn[1][x] == old) under = 14;
          // Tested last, so the peak's colour wins where both remembered curves lie on this row.
          if (curve != 0 && txtest_rows_drawn[0][x] == old) under = 10;
          set_pixel(x, old, under);
        }
        set_pixel(x, row, colours[curve]);
        rows[x] = static_cast<int16_t>(row);
      }
    }
  }
}

// The time of day of the newest line, seconds.
int32_t waterfall_seconds() {
  // In a replay the clock follows the data: the start time plus the frames read so far over the
  // sampling speed, folded into one day.
  if (replay_state > 1 && ui.rx_ad_speed > 0)
    return static_cast<int32_t>(std::fmod(replay_start_time + replay_blocks_read * snd[RXAD].block_frames / ui.rx_ad_speed,
                                          86400.0));
  return get_utc_seconds() % 86400;
}

void add_time_label() {
  if (wg_labels == nullptr || wg_label_slots <= 0) return;
  // Newest first: the oldest label drops off the end. Label rows therefore grow with the index,
  // which lets redraw_wg_waterfall stop at the first one too low.
  std::memmove(wg_labels + 1, wg_labels, sizeof(WgTimeLabel) * (wg_label_slots - 1));
  int32_t t = waterfall_seconds();
  WgTimeLabel& label = wg_labels[0];
  label.y = wg_wf_row + text_height / 2;
  std::snprintf(label.text, sizeof label.text, "%02d.%02d.%02d", t / 3600 % 24, t / 60 % 60, t % 60);
  write_text_px(wg_par.xleft + 2, label.y, label.text);
  // A label appears when the count passes two text heights, so with a height of 16 it comes on
  // every 33rd line.
  wg_label_line_count = 0;
}

// One memory row on one screen row.
void put_waterfall_row(const int16_t* values, int32_t y, bool with_margin) {
  // A redraw passes the margin so that labels at their former rows are blanked. A single new line
  // leaves the margin alone and with it the labels just written there.
  int32_t x0 = with_margin ? wg_par.xleft + 1 : wg_first_px;
  int32_t x1 = std::min(wg_first_px + wg_pixels - 1, screen_width - 1);
  // Also catches a layout whose left edge or width leaves no pixel to draw.
  if (y < 0 || y >= screen_height || x1 < x0 || x0 < 0) return;
  row_pixels.resize(static_cast<size_t>(x1 - x0 + 1));
  uint8_t* out = row_pixels.data();
  for (int32_t x = x0; x < wg_first_px; x++) *out++ = 0;
  for (int32_t x = std::max(x0, wg_first_px); x <= x1; x++) *out++ = waterfall_colour(values[x - wg_first_px]);
  put_box(x0, y, x1 - x0 + 1, 1, row_pixels.data());
}

// After every 200 rows of a redraw: false when the redraw must end (a stop,
// or a pause, after which the layout may have changed).
bool redraw_may_go_on() {
  // With these settings the redraw runs through without looking at the thread's command or
  // yielding.
  if (realtime_checks_off && no_of_processors >= 3) return true;
  int32_t command = thread_command[THREAD_SCRE];
  if (command == THRCMD_STOP) return false;
  // Just the screen thread may answer its own pause; a redraw run by another thread goes on.
  if (command == THRCMD_PAUSE && current_thread_number() == THREAD_SCRE) {
    // Tells the thread that asked for the pause that drawing has stopped. The caller has left
    // critical section 1 by now, so others can use the waterfall memory during the wait.
    thread_status[THREAD_SCRE] = THRSTAT_PAUSED;
    while (thread_command[THREAD_SCRE] == THRCMD_PAUSE && !kill_all_flag) sleep_us(3000);
    if (thread_command[THREAD_SCRE] == THRCMD_RUN) thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
    return false;
  }
  yield_thread();
  return true;
}

}  // namespace

// With ybottom 400, 20 rows per 10log and power x factor = 1000 the point lies 60 rows up, at row
// 339.
int32_t wg_curve_row(float power, float factor, float rows_per_10log) {
  // A sum that is 0 or not a number counts as the floor, far below the
  // bottom row.
  const int32_t up = clamp_to_int(power_log10(power * factor) * rows_per_10log, 0, 1 << 20);
  return std::max(wg_par.yborder + 1, wg_par.ybottom - 1 - up);
}

void reset_wg_curves() {
  const size_t width = static_cast<size_t>(std::max(0, screen_width));
  // The row where layout_window draws its line in colour 15, so the remembered rows agree with the
  // fresh screen and the first update erases that line point by point.
  const int16_t bottom = static_cast<int16_t>(wg_par.ybottom - 1);
  curve_rows.assign(width, bottom);
  for (auto& rows : txtest_rows_drawn) rows.assign(width, bottom);
  cross_rows.assign(width, bottom);
  corr_rows.assign(width, bottom);
  // Taken again here because assign may have moved the storage.
  wg_curve_y = curve_rows.data();
  txtest_update_count = 0;
}

// The wideband stage writes the rows under critical section 1; whatever
// touches rows the writer may reach takes it too.
void clear_wg_waterfall_memory() {
  enter_critical(1);
  if (wg_waterfall != nullptr) std::fill(wg_waterfall, wg_waterfall + wg_waterfall_ring, WATERFALL_NO_DATA);
  if (wg_labels != nullptr)
    for (int32_t i = 0; i < wg_label_slots; i++) wg_labels[i] = WgTimeLabel{WG_LABEL_FREE, {}};
  leave_critical(1);
}

void reset_wg_waterfall() {
  enter_critical(1);
  // Drawing starts at the writer's present row. The caller holds critical section 1 here and
  // enters it again through clear_wg_waterfall_memory, so the section has to allow nested entry by
  // one thread.
  wg_waterfall_draw_pos = wg_waterfall == nullptr ? -1 : wg_waterfall_line.load(std::memory_order_acquire);
  wg_wf_row = wg_wf_band_bottom;
  wg_redraw_start = std::max(0, wg_waterfall_draw_pos);
  wg_label_limit = wg_par.yborder;
  wg_label_line_count = 0;
  clear_wg_waterfall_memory();
  leave_critical(1);
}

void update_wg_spectrum() {
  // Until a layout has sized the remembered rows for this screen width, the drawers would index
  // past their end.
  if (fft1_power_sum == nullptr || wg_curve_y == nullptr || curve_rows.size() < static_cast<size_t>(screen_width))
    return;
  if (rx_mode == MODE_TXTEST) {
    draw_txtest_spectrum();
    if (!kill_all_flag) draw_txtest_segments();
    return;
  }
  draw_markers();
  if (kill_all_flag) return;
  const bool strong = fft1_strong_mark != nullptr;
  auto power = [](int32_t k) { return fft1_power_sum[k]; };
  auto mark = [strong](int32_t k) { return strong && fft1_strong_mark[k] != 0; };
  auto draw = [](int32_t x, int32_t row, uint8_t colour) { plot(curve_rows, x, row, colour, true); };
  // Ordinary points are drawn in 15 and strong ones in 12, the colour that plot stores negated.
  trace_curve(power, mark, wg_spek_factor, 15, 12, draw, any_power);
  if (kill_all_flag) return;
  if (correlation_on && fft1_cross_sum != nullptr && fft1_cross_acc != nullptr) draw_correlation();
}

void draw_wg_waterfall_line() {
  if (wg_waterfall_draw_pos < 0 || wg_waterfall == nullptr || wg_pixels <= 0) return;
  int16_t* row = wg_waterfall + wg_waterfall_draw_pos;
  // A row with too many saturated pixels is blacked out in the memory itself, so later redraws
  // show it black as well.
  if (wg_sat_count != 0) {
    int32_t saturated = 0;
    for (int32_t k = 0; k < wg_pixels; k++)
      if (colour_position(row[k]) >= 23) saturated++;
    if (saturated >= wg_sat_count) {
      // The zero offset is the value whose colour position is 0.
      const int16_t black = static_cast<int16_t>(clamp_to_int(wf_zero_offset, -32767, 32767));
      std::fill(row, row + wg_pixels, black);
    }
  }
  put_waterfall_row(row, wg_wf_row, false);
  wg_wf_row--;
  if (++wg_label_line_count > 2 * text_height) add_time_label();
  // One row back in the ring, which is a whole number of rows long, so the wrap lands on a row
  // start.
  wg_waterfall_draw_pos -= wg_pixels;
  if (wg_waterfall_draw_pos < 0) wg_waterfall_draw_pos += wg_waterfall_ring;
  // The band is full. Labels and picture move down by its height, and drawing starts again at its
  // bottom line.
  if (wg_wf_row < wg_wf_top) {
    for (int32_t i = 0; i < wg_label_slots; i++)
      if (wg_labels[i].y != WG_LABEL_FREE) wg_labels[i].y += wg_wf_band_lines;
    wg_redraw_start -= wg_wf_band_lines * wg_pixels;
    while (wg_redraw_start < 0) wg_redraw_start += wg_waterfall_ring;
    // Set before the redraw, which takes this row as its first screen row.
    wg_wf_row = wg_wf_band_bottom;
    redraw_wg_waterfall();
    // Empties the band for the coming lines. This includes its bottom line, where the redraw put
    // the memory row that is due to be drawn next.
    if (!kill_all_flag && wg_waterfall != nullptr)
      fill_box(wg_par.xleft + 1, wg_wf_top, wg_last_px - wg_par.xleft, wg_wf_band_bottom - wg_wf_top + 1, 0);
  }
}

void redraw_wg_waterfall() {
  // Memory holds values, not colours, so a new zero or gain recolours the whole picture here.
  compute_wf_colour_factors();
  if (wg_waterfall == nullptr || wg_pixels <= 0) return;
  int32_t pos = wg_redraw_start;
  // From the band's bottom line down to the row above the border: with 180 lines and a band of 14,
  // 166 rows.
  const int32_t rows = wg_wf_lines - wg_wf_band_lines;
  // The memory is read under the writer's lock, 200 rows at a time; a pause
  // is obeyed between them with the lock free.
  enter_critical(1);
  for (int32_t r = 0; r < rows; r++) {
    if (pos + wg_pixels > wg_waterfall_ring) pos = 0;
    put_waterfall_row(wg_waterfall + pos, wg_wf_row + r, true);
    pos += wg_pixels;
    if (kill_all_flag) break;
    if ((r + 1) % 200 == 0) {
      leave_critical(1);
      if (!redraw_may_go_on()) return;
      enter_critical(1);
    }
  }
  leave_critical(1);
  if (kill_all_flag) return;
  for (int32_t i = 0; i < wg_label_slots && wg_labels[i].y < wg_label_limit - 2 * text_height; i++)
    write_text_px(wg_par.xleft + 2, wg_labels[i].y, wg_labels[i].text);
  // The rows have painted over the value boxes above the border; 0 leaves out the averaging box
  // below it.
  update_wg_buttons(0);
}

void draw_wg_spur_strip() {
  const int32_t r = wg_par.ytop + text_height;
  const int32_t right_end = wg_last_px - 2 * text_width;
  // Drawing these lines again removes the old spur marks, which are two pixels tall on rows r + 3
  // and r + 4, directly above the waterfall.
  draw_hline(wg_first_px, r + 4, right_end, 7);
  draw_hline(wg_first_px, r + 3, right_end, 0);
  draw_hline(wg_par.xleft + 1, r + 4, wg_first_px, 7);
  draw_hline(right_end, r + 4, wg_par.xright - 1, 7);
  draw_hline(right_end, r + 3, wg_par.xright - 1, 0);
  if (spur_count <= 0 || spur_bin == nullptr) {
    fill_box(wg_par.xright - 4 * text_width - 2, r + 6, 4 * text_width, text_height, 0);
    return;
  }
  const int32_t n = wg_par.xpoints_per_pixel, p = wg_par.pixels_per_xpoint;
  // With the second FFT on, spur bins count its finer bins and are divided down to points of the
  // first one.
  const int32_t per_fft1 = genparm[GENPARM_ENABLE_SECOND_FFT] != 0 && fft1_size > 0 ? std::max(1, fft2_size / fft1_size) : 1;
  // The spur code moves the bins meanwhile; a marker a bin off lasts one draw.
  [[maybe_unused]] const platform::UnsynchronisedReads moved_meanwhile;
  for (int32_t i = 0; i < spur_count; i++) {
    int32_t x = (spur_bin[i] + 3) / per_fft1 - wg_par.first_xpoint;
    // The averaging case rounds to the nearest column: offset 10 with n = 4 gives (10 + 2) / 4 =
    // 3. With n = 0 a point is p columns wide.
    if (n != 1 && p != 1) x = n != 0 ? (x + n / 2) / n : x * p;
    x += wg_first_px;
    if (x < wg_first_px || x > wg_last_px) continue;
    set_pixel(x, r + 4, 15);
    set_pixel(x, r + 3, 15);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", spur_count.load());
  write_text_px(wg_par.xright - static_cast<int32_t>(std::strlen(text)) * text_width - 2, r + 7, text);
}
