/*
 * Draws labelled frequency scales and the two vertical marker lines of the high-resolution graph.
 * draw_frequency_scale picks a round step wide enough for its labels and walks along the strip
 * from the first multiple of that step above the base. The markers remember their drawn column, so
 * the next call can restore the background there before drawing the new line.
 */
#include "graphs/freq_scales.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/numeric.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/window_rects.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc.h"
#include "narrowband/mix1.h"

int32_t hg_afc_marker_x;
int32_t hg_afc_marker_drawn_colour;
int32_t hg_ch0_marker_x;

namespace {

struct ScaleUnit {
  const char* name;
  const char* format;
  double factor;
};

// The step, not the frequency, selects the unit, so that neighbouring labels differ in the printed
// decimals: a step of 500 Hz gives kHz with three decimals.
ScaleUnit unit_for(double step) {
  if (step >= 100000) return {"MHz", "%.1f", 1e-6};
  if (step >= 1000) return {"MHz", "%.3f", 1e-6};
  if (step > 1) return {"kHz", "%.3f", 0.001};
  return {"Hz", "%.1f", 1};
}

// The label width in characters for a strip of w pixels whose highest
// frequency is `top`.
int32_t label_width(int32_t w, double top) {
  // Narrow strips get shorter labels, never below 7 characters. A 600 pixel strip topping out at
  // 144 MHz gets 12, one at 7 MHz gets 11.
  int32_t t = std::min(13, w / 3 - 3);
  if (top < 1e9 && t > 12) t = 12;
  if (top < 1e7 && t > 11) t = 11;
  if (top < 1e6 && t > 10) t = 10;
  return std::max(t, 7);
}

void tick(int32_t x, int32_t y, uint8_t colour) {
  if (x < 0 || x >= screen_width) return;
  draw_line(x, y + text_height, x, y + text_height + 2, colour);
}

// The marker column of a frequency in the high-resolution graph.
int32_t hg_column(double f) {
  if (!(hg_hz_per_px > 0)) return hg_curve_first_x;
  // The limits leave room to add the first column without integer overflow.
  return hg_curve_first_x + clamp_to_int((f - hg_first_freq) / hg_hz_per_px + 0.5, -(1 << 20), 1 << 20);
}

uint8_t hg_background(int32_t y) { return hg_row_colour != nullptr ? hg_row_colour[y] : 0; }

}  // namespace

void draw_frequency_scale(int32_t x1, int32_t x2, int32_t y, int32_t x0, double f0, float h) {
  if (!(h > 0) || !std::isfinite(h) || x2 - x1 < 5) return;
  const double base = spectrum_base_hz + f0;
  const int32_t w = x2 - x1;
  const int32_t t = label_width(w, base + w * double{h});
  // The room one label needs, in Hz, is the smallest useful distance between labels.
  double step = text_width * t * double{h};
  const int32_t digit = round_to_125(step);
  const ScaleUnit unit = unit_for(step);
  fill_box(x1 + 2, y + 1, w - 4, text_height + 2, 0);
  draw_hline(x1, y + text_height + 3, x2, 7);
  set_text_colour(7);
  write_text_px(x1 + 3, y + 3, unit.name);
  const int32_t unit_end = x1 + (unit.name[0] == 'H' ? 2 : 3) * text_width + 2;
  const double r = base / step;
  // The distance from the base to the next multiple of the step. For base 6952000 and step 5000, r
  // is 1390.4 and F is 3000, so the first label is 6955000.
  const double F = step - step * (r - std::trunc(r));
  double p = x0 + F / h;
  double v = base + F;
  // Column of the last label drawn; -1 until there is one, as the smaller ticks need a label on
  // both sides.
  int32_t q = -1;
  for (int32_t guard = 0; guard < 100000 && !kill_all_flag; guard++) {
    char text[48];
    std::snprintf(text, sizeof text, unit.format, v * unit.factor);
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    const int32_t column = clamp_to_int(p, -(1 << 20), 1 << 20);
    const int32_t left = column - length * text_width / 2;
    const int32_t right = left + length * text_width + 2;
    if (right >= x2) break;
    // A label that would touch the unit name is skipped, but the walk goes on.
    if (left > unit_end) {
      // A label that is too long loses its leading characters: with t = 7, 1296.100 shows as
      // 296.100.
      write_text_px(left, y + 2, length > t ? text + (length - t) : text);
      if (q >= 0) {
        // A step of 5 is split in five and other steps in two. Measuring from both ends keeps the
        // ticks symmetrical: 50 pixels give 10, 20, 30 and 40.
        if (digit == 5) {
          int32_t a = static_cast<int32_t>(0.2 * (column - q) + 0.5);
          int32_t b = static_cast<int32_t>(0.4 * (column - q) + 0.5);
          tick(q + a, y, 15);
          tick(column - a, y, 15);
          tick(q + b, y, 15);
          tick(column - b, y, 15);
        } else {
          tick((column + q) / 2, y, 14);
        }
      }
      tick(column, y, 15);
      tick(column + 1, y, 15);
      tick(column - 1, y, 15);
      q = column;
    }
    p += step / h;
    v += step;
  }
}

void update_wg_freq_scale() {
  if (mode_exit_code == -6) return;
  const ButtonBox& left = wg_buttons[WG_ZOOM_IN_RIGHT - 1];
  const ButtonBox& right = wg_buttons[WG_ZOOM_IN_LEFT - 1];
  if (left.x1 < 0 || right.x1 < 0) return;
  draw_frequency_scale(left.x2, right.x1, wg_par.ytop, wg_first_px, wg_first_hz, wg_hz_per_px);
}

void draw_hg_afc_marker() {
  const float a = afc_newest_freq(0);
  if (a < 0) return;
  const int32_t x = std::clamp(hg_column(a), hg_curve_first_x, hg_curve_last_x);
  if (x == hg_afc_marker_x && afc_marker_colour == hg_afc_marker_drawn_colour) return;
  const uint8_t colour = static_cast<uint8_t>(afc_marker_colour);
  for (int32_t y = hg_marker_top; y <= hg_marker_bottom; y++) {
    // The old column is restored before the new one is drawn, so a mere colour change in the same
    // column works. Where channel 0's marker stands, its colour 8 is put back instead of the
    // background.
    if (hg_afc_marker_x > 0)
      set_pixel(hg_afc_marker_x, y, hg_afc_marker_x == hg_ch0_marker_x ? 8 : hg_background(y));
    set_pixel(x, y, colour);
  }
  hg_afc_marker_x = x;
  hg_afc_marker_drawn_colour = afc_marker_colour;
}

int32_t draw_hg_ch0_marker() {
  const float f = mix1_channel_freq[0];
  if (f < 0) return 0;
  const int32_t x = std::clamp(hg_column(f), 0, screen_width - 1);
  for (int32_t y = hg_marker_top; y <= hg_marker_bottom; y++) {
    if (hg_ch0_marker_x > 0) set_pixel(hg_ch0_marker_x, y, hg_background(y));
    set_pixel(x, y, 8);
  }
  hg_ch0_marker_x = x;
  return x;
}
