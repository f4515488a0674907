// The high-resolution graph's updaters, run by the screen thread: the
// visible range and its frequency scale, the dB scale with its grid and
// colour strip, the curves, the S/N bars, the level bar and the timf2
// display.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/freq_scales.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/unsynchronised_reads.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/selective_limiter.h"

namespace {

// Paints the window piece by piece on the screen thread, comparing what is to be shown with what
// was last drawn and touching the difference. The remembered rows, fills and line positions live
// in globals shared with the window's layout and mouse code. redraw_hg_window has to run before
// the curve means anything: it clears the area, puts the remembered curve rows on the baseline and
// derives hg_scale, which curve_row uses to turn power sums into rows. draw_hg_spectrum then
// refreshes the display sums and moves the curve pixels. The public drawing routines return at
// once unless drawable() holds.
constexpr uint8_t CURVE_ONE = 15;
constexpr uint8_t CURVE_CO = 10;
constexpr uint8_t CURVE_CROSS = 13;
constexpr uint8_t CURVES_MET = 15;
constexpr uint8_t CH0_MARKER = 8;
constexpr uint8_t LEVEL_EMPTY = 8;
constexpr uint8_t LEVEL100_COLOUR = 12;
constexpr uint8_t CLEVER_COLOUR = 11;
constexpr uint8_t DUMB_COLOUR = 14;
constexpr uint8_t LEVEL_FILL[2] = {2, 4};
// Samples of the newest timf2 data in which the level bar looks for each
// channel's peak.
constexpr int32_t LEVEL_PEAK_SAMPLES = 4096;

int32_t channels() { return ui.rx_rf_channels; }
// The row colours are null after a failed allocation or once the memory is freed, so this test
// also covers the curve rows, which are allocated and dropped together with them.
bool drawable() { return hg_window_open != 0 && screen_buffer != nullptr && hg_row_colour != nullptr; }

// `format` must take exactly one int, since it reaches snprintf unchecked; text longer than 15
// characters is cut.
void box_text(int32_t box, const char* format, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  set_text_colour(7);
  draw_cleared_button_box(hg_buttons[box], text);
}

// The rows at or below the box row's top stay untouched outside the gap
// between the left boxes and box 15.
bool curve_pixel_free(int32_t x, int32_t y) {
  // The box that reaches furthest right bounds the gap: the strong box ends at 11 text widths, the
  // gain box at 6.
  const ButtonBox& left = hg_buttons[hg_map65_boxes_shown() ? HG_MAP65_STRONG : HG_SPEK_GAIN];
  const ButtonBox& right = hg_buttons[HG_SPEK_ZERO];
  if (x > left.x2 && x < right.x1) return true;
  // Outside the gap a curve pixel is allowed just above the boxes, which share one top row.
  return y < left.y1;
}

// What lies under a curve pixel: a marker line or the row's colour.
uint8_t curve_background(int32_t x, int32_t y) {
  if (y >= hg_marker_top && y <= hg_marker_bottom) {
    // The channel 0 marker wins where both markers share a column; the AFC marker counts from
    // afc_fifth_y downwards, in the colour it was last drawn with.
    if (x == hg_ch0_marker_x) return CH0_MARKER;
    if (x == hg_afc_marker_x && y >= hg_layout.afc_fifth_y) return static_cast<uint8_t>(hg_afc_marker_drawn_colour);
  }
  return hg_row_colour[y];
}

// Erasing goes through the same test as drawing, so a curve that drops behind an entry box does
// not wipe the box's text.
void put_curve_pixel(int32_t x, int32_t y, uint8_t colour) {
  if (curve_pixel_free(x, y)) set_pixel(x, y, colour);
}

// Power 1 after scaling is the baseline, and smaller values or a NaN land there too. With 20
// pixels per decade, a scaled power of 100 gives log10 = 2 and a row 40 above the baseline. The
// height is limited before the cast to int, and the row stops at spectrum_top.
int32_t curve_row(double sum) {
  const double v = hg_scale.power_factor * sum;
  double h = v > 1 ? std::log10(v) * hg_scale.px_per_log10 : 0;
  h = std::clamp(h, 0.0, 1e6);
  return std::max(hg_layout.baseline - static_cast<int32_t>(h), hg_layout.spectrum_top);
}

void draw_one_curve() {
  const int32_t n = hg_layout.bins_shown;
  for (int32_t i = 0; i < n && !kill_all_flag; i++) {
    const int32_t x = hg_curve_first_x + i;
    const int32_t y = curve_row(hg_display_sum[i]);
    const int32_t old = hg_curve_y[i];
    // After a redraw the remembered rows equal the baseline, so a bin lying on the baseline stays
    // unpainted until it moves.
    if (y == old) continue;
    put_curve_pixel(x, old, curve_background(x, old));
    put_curve_pixel(x, y, CURVE_ONE);
    hg_curve_y[i] = static_cast<int16_t>(y);
  }
}

// The co-polar curve in one colour, the cross-polar one in another, and
// where they meet a third; a pixel one curve leaves shows the other one if
// it is still there.
void draw_two_curves() {
  const int32_t n = hg_layout.bins_shown;
  for (int32_t i = 0; i < n && !kill_all_flag; i++) {
    const int32_t x = hg_curve_first_x + i;
    const int32_t co = curve_row(hg_display_sum[2 * i]);
    const int32_t cross = curve_row(hg_display_sum[2 * i + 1]);
    const int32_t old_co = hg_curve_y[2 * i], old_cross = hg_curve_y[2 * i + 1];
    if (co == old_co && cross == old_cross) continue;
    // Old pixels go first, then both curves are painted even if one stood still, because its
    // colour may change. With both at row 50 and the co-polar one moving to 40, row 50 turns from
    // the meeting colour to the cross-polar one.
    for (int32_t old : {old_co, old_cross})
      if (old != co && old != cross) put_curve_pixel(x, old, curve_background(x, old));
    put_curve_pixel(x, cross, co == cross ? CURVES_MET : CURVE_CROSS);
    put_curve_pixel(x, co, co == cross ? CURVES_MET : CURVE_CO);
    hg_curve_y[2 * i] = static_cast<int16_t>(co);
    hg_curve_y[2 * i + 1] = static_cast<int16_t>(cross);
  }
}

// A bar standing on `base`: rows end .. base - 1 are coloured.
void move_bar_end(int32_t x1, int32_t x2, int32_t base, int32_t old_end, int32_t new_end, uint8_t colour) {
  // A negative old end means no bar is on the screen. With base 100, an end moving from 80 to 70
  // colours rows 70..79, and one moving from 80 to 90 blanks rows 80..89.
  if (old_end < 0) old_end = base;
  const int32_t w = x2 - x1 + 1;
  if (w <= 0 || new_end == old_end) return;
  if (new_end < old_end)
    fill_box(x1, new_end, w, old_end - new_end, colour);
  else
    fill_box(x1, old_end, w, new_end - old_end, 0);
}

// The largest weak-part power of channel c in the newest timf2 samples.
double channel_peak(int32_t c) {
  if (timf2_mask <= 0 || (timf2_float == nullptr && timf2_int16 == nullptr)) return 0;
  const platform::UnsynchronisedReads samples_being_limited;
  const int32_t per_sample = 4 * channels();
  // The scan covers at most half the ring. One channel and 65536 values give min(4096, 8192) =
  // 4096 samples; two channels and 16384 values give 1024.
  const int32_t samples = std::min(LEVEL_PEAK_SAMPLES, (timf2_mask + 1) / per_sample / 2);
  // Read once, so that the whole scan counts back from the same end while the writer moves on.
  const int32_t end = timf2_wr.load(std::memory_order_acquire);
  double peak = 0;
  for (int32_t s = 1; s <= samples; s++) {
    // The mask wraps negative positions: with end 0, one channel and mask 65535, the newest sample
    // starts at -4 & 65535 = 65532.
    const int32_t v = (end - s * per_sample + 2 * c) & timf2_mask;
    const double re = timf2_is_float ? timf2_float[v] : timf2_int16[v];
    const double im = timf2_is_float ? timf2_float[v + 1] : timf2_int16[v + 1];
    peak = std::max(peak, re * re + im * im);
  }
  return peak;
}

int32_t level_length(double level) {
  const HgLayout& l = hg_layout;
  const int32_t w = l.level_right - l.level_left;
  // Written so that a NaN level, or a scale from a bar without width, gives length 0.
  if (!(level > l.level_p) || !(l.level_c > 0)) return 0;
  // Each pixel stands for a factor e^level_c, so the length is the logarithm of level over level_p
  // divided by level_c. It is cut to 1e6 before the cast and then to the bar's width less one.
  const double h = std::log(level / l.level_p) / l.level_c;
  return std::clamp(static_cast<int32_t>(std::min(h, 1e6)), 0, std::max(0, w - 1));
}

void level_line(int32_t x, uint8_t colour) {
  const HgLayout& l = hg_layout;
  if (x < l.level_left || x > l.level_right) return;
  // One box covers both channels, because their rows follow each other without a gap.
  fill_box(x, l.level_y[0], 1, channels() * l.level_height, colour);
}

// A limit line off its column: each channel's segment back to its fill.
void erase_level_line(int32_t x) {
  const HgLayout& l = hg_layout;
  if (x < l.level_left || x > l.level_right) return;
  for (int32_t c = 0; c < channels(); c++) {
    // A fill of 10 colours columns level_left to level_left + 9. A fill of -1, not yet drawn,
    // counts as 0. draw_hg_overload updates the fills before it moves the lines, so the restored
    // colour is the current one.
    const uint8_t colour = x < l.level_left + std::max(0, hg_level_fill[c]) ? LEVEL_FILL[c] : LEVEL_EMPTY;
    fill_box(x, l.level_y[c], 1, l.level_height, colour);
  }
}

// A limiter's percentage as "%02d" with a leading zero blanked.
void write_percent(int32_t x, int32_t y, int32_t percent, uint8_t colour) {
  char text[8];
  // Limited to 99 to stay at two characters, so 100 percent reads 99.
  std::snprintf(text, sizeof text, "%02d", std::clamp(percent, 0, 99));
  if (text[0] == '0') text[0] = ' ';
  set_text_colour(colour);
  write_text_px(x, y, text);
  set_text_colour(7);
}

// A negative x hides the line. One that has not moved is painted again all the same, because a
// growing or shrinking fill may have gone over it.
void move_limit_line(int32_t& drawn, int32_t x, uint8_t colour) {
  if (drawn != x && drawn >= 0) erase_level_line(drawn);
  drawn = x;
  if (x >= 0) level_line(x, colour);
}

// The timf2 display's traces: per column 4 x channels + 1 rows.
std::vector<int16_t> timf2_trace_y;

int32_t timf2_traces() { return 4 * channels() + 1; }

void draw_timf2_traces(const std::vector<int16_t>& ys, int32_t columns, bool erase) {
  const int32_t t = timf2_traces();
  const bool lines = hg_par.timf2_display_lines == 1;
  // Colours by place within each group of four values, 15 the amplitude.
  for (int32_t k = 0; k < t && !kill_all_flag; k++) {
    // Within a group the colours run 14, 13, 12, 11. Erasing repeats the same strokes in colour 0,
    // so it needs the rows as they were when drawn.
    const uint8_t colour = erase ? 0 : k == t - 1 ? 15 : static_cast<uint8_t>(14 - k % 4);
    for (int32_t col = 0; col < columns; col++) {
      const int32_t y = ys[static_cast<size_t>(col) * t + k];
      // A row of -1 marks a column without a value; no line is drawn to or from it.
      if (y < 0) continue;
      if (lines && col > 0 && ys[static_cast<size_t>(col - 1) * t + k] >= 0)
        draw_line(col - 1, ys[static_cast<size_t>(col - 1) * t + k], col, y, colour);
      else
        set_pixel(col, y, colour);
    }
  }
}

}  // namespace

// With -1 the next draw_hg_snr_bars paints the bars from their foot. This is needed before a
// redraw, which clears the bars' columns but leaves the remembered ends alone.
void reset_hg_snr_bars() { hg_snr_drawn_y[0] = hg_snr_drawn_y[1] = -1; }

void draw_hg_frequency_scale() {
  if (!drawable()) return;
  box_text(HG_SPEK_AVGNUM, "%4d", hg_par.spek_avgnum);
  const float f0 = mix1_channel_freq[0];
  // A negative frequency means channel 0 is not placed; the old range then stays as it is.
  if (f0 < 0 || fft2_size <= 0) return;
  const double b = fft1_bandwidth / fft2_size;
  const int32_t width = hg_layout.bins_shown;
  // The range is centred on channel 0. At 2 Hz per bin, 500 columns and 10000 Hz, the left edge is
  // 9500 Hz, the first bin 4750 and hg_first_freq 9501.
  const double left = std::trunc(f0 - b * width / 2);
  int32_t first = std::max(0, static_cast<int32_t>(std::clamp(left / b, -1e9, 1e9)));
  // Near the upper end the range slides down until its last column is the last bin. A negative
  // start would mean more columns than bins, which the layout in make_hg_window rules out for the
  // same fft2_size.
  if (first + width > fft2_size) {
    first = fft2_size - width;
    if (first < 0) {
      tmverr(9998888);
      return;
    }
  }
  hg_first_bin = first;
  hg_hz_per_px = static_cast<float>(b);
  hg_first_freq = std::trunc(b * first) + 1;
  draw_frequency_scale(hg_buttons[HG_SPEK_AVGNUM].x2, hg_par.xright, hg_par.ytop, hg_curve_first_x, hg_first_freq,
                       hg_hz_per_px);
  // The marker's column depends on the range just set, so it comes last.
  draw_hg_ch0_marker();
}

void redraw_hg_window() {
  if (!drawable()) return;
  const HgParRecord& p = hg_par;
  HgLayout& l = hg_layout;
  const int32_t top = p.ytop + text_height + 4;
  if (l.baseline - 2 >= top && p.xright - 2 > p.xleft)
    fill_box(p.xleft + 1, top, p.xright - p.xleft - 2, l.baseline - 1 - top, 0);
  // The area is now blank, so the remembered rows must not point at pixels of the old curve.
  std::fill(hg_curve_y, hg_curve_y + int64_t{channels()} * screen_width, static_cast<int16_t>(l.baseline));
  draw_hg_sellim_boxes();
  std::memset(hg_row_colour, 0, static_cast<size_t>(screen_height));
  const double v = p.spek_zero;
  // Both branches meet at 1: spek_zero 500 and 501 give 1, 400 gives about 10 and 600 gives 0.1. A
  // larger value thus means fewer dB per pixel and a taller curve.
  const double s = v <= 500 ? std::sqrt(501 - v) : std::sqrt(1 / (v - 500));
  // With a waterfall gain of 1 and s = 1 this is 0.5 dB per pixel; the lower limit keeps a zero
  // gain from dividing.
  const double g = 0.5 * s / std::max(wg_par.wat_db_gain, 0.01f);
  double step = 1.3 * text_height * g;
  round_to_125(step);
  const double u = wg_par.wat_db_zero - 0.08 * g * (l.baseline - p.ytop);
  // One unit of spek_gain shifts the baseline by one grid step. With u / step = 3.2, a gain of 500
  // gives trunc(3.7) = 3 and 501 gives 2, which lifts the curve by a step.
  const double r = std::trunc(std::clamp(u / step + 500.5 - p.spek_gain, -1e9, 1e9));
  const double a = r * step + 0.00001;
  hg_scale.db_per_px = static_cast<float>(g);
  hg_scale.baseline_db = a;
  // Grid lines every step up from the baseline, with their levels.
  const double px_per_step = step / g;
  set_text_colour(7);
  for (int32_t k = 0; !kill_all_flag; k++) {
    const int32_t y = l.baseline - static_cast<int32_t>(k * px_per_step);
    if (!(y > p.ytop + 2.5 * text_height + px_per_step)) break;
    const double level = a + k * step;
    if (y + text_height + 2 < p.ybottom) {
      draw_hline(hg_curve_first_x, y, hg_curve_last_x, 4);
      // Remembered so that curve_background restores the grid line when a curve pixel leaves this
      // row.
      hg_row_colour[y] = 4;
    }
    // The nudge keeps small errors from cutting a whole level to its neighbour: -9.99999 becomes
    // -10, not -9.
    const int32_t whole = static_cast<int32_t>(level + (level < 0 ? -0.001 : 0.001));
    // Labels have two characters and belong to whole levels: with a step of 0.5 the line at 0.5
    // differs from 0 by more than 0.25 and gets none.
    if (y + 2 * text_height - 1 < p.ybottom && whole >= -9 && whole <= 99 && std::fabs(level - whole) < step / 2) {
      char text[8];
      std::snprintf(text, sizeof text, "%2d", whole);
      write_text_px(p.xleft + 2, y - text_height / 2 + 2, text);
    }
  }
  hg_scale.px_per_log10 = static_cast<float>(10 / g);
  const double new_points = std::max(1, fft1_new_points);
  // Scaled so that a sum at the baseline's level comes out as 1. Dividing by spek_avgnum keeps the
  // curve at the same height when more transforms are summed.
  double k = 0.4 * new_points / (static_cast<double>(fft1_size) * fft1_size) /
             (std::pow(10.0, a / 10) * std::max(1, p.spek_avgnum) * std::max(1, fft2_size));
  // An attenuation of n bits in amplitude is 2n bits in power: 3 bits are made up for by a factor
  // of 64.
  k = std::ldexp(k, 2 * genparm[GENPARM_FIRST_BACKWARD_FFT_ATT]);
  if (fft2_is_mmx) k = std::ldexp(k, 2 * genparm[GENPARM_SECOND_FFT_ATT]);
  hg_scale.power_factor = k;
  // The colour strip right of the curve: each row in the waterfall colour
  // of its level.
  for (int32_t y = l.baseline; y >= l.spectrum_top + text_height + 1 && !kill_all_flag; y--) {
    const double level = g * (l.baseline - y) + a - wg_par.wat_db_zero;
    // Limited as a double before the cast, then to the 23 colours 0..22.
    const int32_t index = static_cast<int32_t>(std::clamp(level * wf_gain_factor * 100, -1.0, 100.0));
    draw_hline(hg_curve_last_x + 2, y, p.xright - 1, waterfall_colours[std::clamp(index, 0, 22)]);
  }
  // The strong-signal search reads the wide graph's factors under this lock.
  enter_critical(1);
  compute_wg_scale_factors();
  leave_critical(1);
  draw_hg_snr_bars();
  box_text(HG_SPEK_ZERO, "%3d", p.spek_zero);
  box_text(HG_SPEK_GAIN, "%3d", p.spek_gain);
  draw_hg_ch0_marker();
  hg_afc_marker_x = -1;
  if (hg_map65_boxes_shown()) draw_hg_map65_boxes();
}

void draw_hg_spectrum() {
  if (!drawable() || hg_curve_y == nullptr || hg_display_sum == nullptr) return;
  if (!(mix1_channel_freq[0] > 0) || narrowband_state < 0) return;
  sum_hg_display();
  if (channels() == 2)
    draw_two_curves();
  else
    draw_one_curve();
}

void draw_hg_snr_bars() {
  if (!drawable()) return;
  const HgLayout& l = hg_layout;
  // Bar 0 stands at the window's left edge, bar 1 right beside the curve; each is one text width
  // wide.
  const int32_t x1[2] = {hg_par.xleft + 1, hg_curve_first_x - text_width};
  const int32_t x2[2] = {hg_par.xleft + text_width, hg_curve_first_x - 1};
  const uint8_t colour[2] = {1, 35};
  for (int32_t k = 0; k < 2; k++) {
    move_bar_end(x1[k], x2[k], l.bars_bottom, hg_snr_drawn_y[k], hg_snr_end_y[k], colour[k]);
    hg_snr_drawn_y[k] = hg_snr_end_y[k];
  }
}

void draw_hg_overload() {
  if (!drawable()) return;
  // The limiter moves its limits and percentages while they are shown.
  const platform::UnsynchronisedReads limiter_values;
  const HgParRecord& p = hg_par;
  const HgLayout& l = hg_layout;
  for (int32_t c = 0; c < channels(); c++) {
    const int32_t y = l.level_y[c];
    int32_t& fill = hg_level_fill[c];
    // A negative fill asks for the whole bar to be painted empty first; after that the difference
    // is enough, such as columns 30..44 when the fill grows from 30 to 45.
    if (fill < 0) {
      fill_box(l.level_left, y, l.level_right - l.level_left + 1, l.level_height, LEVEL_EMPTY);
      fill = 0;
    }
    const int32_t h = level_length(channel_peak(c));
    if (h > fill) fill_box(l.level_left + fill, y, h - fill, l.level_height, LEVEL_FILL[c]);
    if (h < fill) fill_box(l.level_left + h, y, fill - h, l.level_height, LEVEL_EMPTY);
    fill = h;
  }
  level_line(l.level100_x, LEVEL100_COLOUR);
  int32_t clever = -1, dumb = -1;
  if (p.mode_clever != 0) {
    write_percent(p.xright - 2 * text_width - 2, l.spectrum_top, sellim_pulse_percent, CLEVER_COLOUR);
    // Limits are stored as twice the level, as drag_limit writes them, so they are halved to find
    // their column.
    clever = hg_level_x(p.limit_clever / 2.0);
  }
  if (p.mode_dumb != 0) {
    write_percent(p.xleft + 2, l.spectrum_top, sellim_blank_percent, DUMB_COLOUR);
    dumb = hg_level_x(p.limit_dumb / 2.0);
    // One pixel aside, so that both lines stay visible when the limits coincide.
    if (dumb == clever) dumb++;
  }
  move_limit_line(hg_clever_line_x, clever, CLEVER_COLOUR);
  move_limit_line(hg_dumb_line_x, dumb, DUMB_COLOUR);
  if (hg_timf2_overflow != 0) {
    char text[24];
    std::snprintf(text, sizeof text, "OVFL %d", hg_timf2_overflow);
    set_text_colour(7);
    write_text_px(l.level_right - static_cast<int32_t>(std::strlen(text)) * text_width, p.ybottom - text_height, text);
  }
}

void draw_hg_timf2() {
  if (!drawable() || hg_par.timf2_display == 0 || timf2_mask <= 0) return;
  const int32_t centre = timf2_display_pos;
  if (centre <= 0 || (timf2_float == nullptr && timf2_int16 == nullptr)) return;
  const int32_t columns = screen_width / 4;
  const int32_t t = timf2_traces();
  const size_t values = static_cast<size_t>(columns) * t;
  // A new screen width or channel count makes the old rows useless; -1 keeps them from being
  // erased at wrong places.
  if (timf2_trace_y.size() != values) timf2_trace_y.assign(values, -1);
  // With hold on, earlier traces stay and new ones are drawn over them.
  if (hg_par.timf2_display_hold != 1) draw_timf2_traces(timf2_trace_y, columns, true);
  // Bands of the traces over the graph's height, trace 0 at the bottom.
  const int32_t top = hg_par.ytop + text_height + 4, bottom = hg_layout.baseline - 2;
  const int32_t band = std::max(1, (bottom - top) / t);
  const int32_t rf = channels();
  const int32_t per_sample = 4 * rf;
  const float weak_gain = hg_par.timf2_display_gain_wk, strong_gain = hg_par.timf2_display_gain_st;
  for (int32_t col = 0; col < columns && !kill_all_flag; col++) {
    // One sample per column, starting a quarter of the columns before the centre: a 1600-pixel
    // screen gives 400 columns and a start 100 samples early.
    const int32_t s = centre - screen_width / 16 + col;
    const int32_t base = s * per_sample;
    float v[8];
    double weak_power = 0;
    for (int32_t k = 0; k < per_sample; k++) {
      const int32_t at = (base + k) & timf2_mask;
      v[k] = timf2_is_float ? timf2_float[at] : timf2_int16[at];
      if (k < 2 * rf) weak_power += double{v[k]} * v[k];
    }
    int16_t* ys = timf2_trace_y.data() + static_cast<size_t>(col) * t;
    // Weak values on the upper baselines, strong below them, the amplitude
    // on top; place k within its group of four gives the colour.
    for (int32_t k = 0; k < t; k++) {
      int32_t baseline_index;
      double value;
      if (k == t - 1) {
        baseline_index = t - 1;
        value = std::sqrt(weak_power) * weak_gain;
      } else if (rf == 1) {
        // weak I, weak Q, strong I, strong Q on baselines 3, 2, 1, 0.
        baseline_index = 3 - k;
        value = v[k] * (k < 2 ? weak_gain : strong_gain);
      } else {
        baseline_index = 7 - k;
        value = v[k] * (k < 4 ? weak_gain : strong_gain);
      }
      const int32_t centre_y = bottom - band * baseline_index - band / 2;
      const double y = centre_y - std::clamp(value, -1e6, 1e6);
      // Each trace stays in its own band. With bottom 300, band 40 and baseline 2 the centre is
      // row 200 and the limits are 180 and 219.
      ys[k] = static_cast<int16_t>(std::clamp(static_cast<int32_t>(y), centre_y - band / 2, centre_y + band / 2 - 1));
    }
  }
  draw_timf2_traces(timf2_trace_y, columns, false);
  if (!timf2_is_float && timf2_max_ampl > 65529) hg_timf2_overflow++;
}

void draw_hg_map65_boxes() {
  if (!drawable() || !hg_map65_boxes_shown()) return;
  box_text(HG_MAP65_GAIN, "%2d", hg_par.map65_gain);
  box_text(HG_MAP65_STRONG, "%d", hg_par.map65_strong);
}

void draw_hg_sellim_boxes() {
  if (!drawable()) return;
  for (int32_t box = HG_SELLIM_PAR1; box <= HG_SELLIM_PAR8; box++)
    box_text(box, "%d", hg_par.sellim_par[box - HG_SELLIM_PAR1]);
}
