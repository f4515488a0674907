// The coherent graph's baseband oscilloscope: selected baseband rings as
// scrolling traces over the right of the screen. "Oscill on" bit 0 is the
// switch; the first update counts the trace rows (bit 2), the second lays
// the traces flat (bit 1), the later ones draw data.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "narrowband/baseband_buffers.h"
#include "platform/unsynchronised_reads.h"

// Keeps a store of pixel heights for the traces, one row per trace value, and draws it as joined
// lines. An update runs in a fixed order: the reset erases the old lines, shifts the store left
// and frees the value numbers, the plot calls take numbers in call order and write the new
// columns, and the redraw shows the store and advances the ring position. Since a value number is
// just a place in that order, the plot calls must come in the same order on each update, or a row
// would mix two signals. Stepping runs the same update several times with the display held back.
int32_t cg_scope_highest_row;
int32_t cg_scope_position;
int32_t cg_scope_width;
int32_t cg_scope_new_columns;

namespace {

// With the switch on, the state word goes 1, 5, 7 over the first two updates.
constexpr int32_t ROWS_COUNTED = 4;
constexpr int32_t STORE_LAID = 2;

int32_t values_used;
int32_t value_colour[CG_SCOPE_VALUES];
int32_t value_centre[CG_SCOPE_VALUES];
// At least 1, as the redraw steps down the screen by this amount and would never end with 0.
int32_t row_height = 1;
int32_t first_new_column;
// Draws of a step not yet shown; above 1 the store holds traces that are
// not on the screen.
int32_t frozen;

// "Oscill on": the narrowband thread reads it while this thread sets the
// state bits.
int32_t oscill_bits() { return std::atomic_ref<int32_t>(cg_par.oscill_on).load(std::memory_order_relaxed); }
void add_oscill_bits(int32_t bits) {
  // The OR changes just the given bits in one step, so the narrowband thread never reads a
  // half-made state.
  std::atomic_ref<int32_t>(cg_par.oscill_on).fetch_or(bits, std::memory_order_relaxed);
}

// The stride is the full column count, not the current width, so rows keep their places when the
// width changes.
int16_t* store_row(int32_t value) { return cg_scope_store + static_cast<size_t>(value) * CG_SCOPE_COLUMNS; }
// A 1920 pixel screen gives width 768 and origin 1151, so the last column is at 1918.
int32_t x_origin() { return screen_width - 1 - cg_scope_width; }
int32_t new_points() { return static_cast<int32_t>(baseb_fft.new_points); }

// The fatal error of a store overflow, by kind.
int32_t overflow_error(int32_t kind) {
  switch (kind) {
    case CG_TRACE_POWER: return 8877222;
    case CG_TRACE_INT16: return 8877223;
    case CG_TRACE_RE_IM:
    case CG_TRACE_RE_IM_HALF:
    case CG_TRACE_ARRAY: return 8877224;
    case CG_TRACE_TWO_GAINS:
    case CG_TRACE_FLOAT: return 887322;
    case CG_TRACE_LEVEL: return 8877225;
    case CG_TRACE_FLAGS: return 8877226;
    case CG_TRACE_ENVELOPE: return 8877227;
    default: return 8877221;
  }
}

// Takes the next trace values; false (after the fatal error) when the
// store has no room for them.
bool take_values(int32_t count, int32_t kind, int32_t centre, const int32_t* colours) {
  // Checked before anything is written: with 23 values in use, a trace of two is refused.
  if (values_used + count > CG_SCOPE_VALUES) {
    tmverr(overflow_error(kind));
    return false;
  }
  // The count in use is left alone here; plot_cg_trace raises it once the rows are filled.
  for (int32_t i = 0; i < count; i++) {
    value_colour[values_used + i] = colours[i];
    value_centre[values_used + i] = centre;
  }
  return true;
}

void draw_trace(int32_t value, int32_t colour) {
  // Erasing is the same drawing in colour 0, so it works only while the store still holds the
  // heights last drawn.
  const int16_t* rows = store_row(value);
  const int32_t x0 = x_origin();
  for (int32_t i = 1; i < cg_scope_width; i++) draw_line(x0 + i - 1, rows[i - 1], x0 + i, rows[i], colour);
}

void write_trace_label(int32_t kind, const char* label, int32_t centre, int32_t label_offset, int32_t first_point,
                       int32_t last_point) {
  const int32_t th = text_height, x0 = x_origin();
  const int32_t y = centre + label_offset - th + 2;
  set_text_colour(7);
  if (label[0] != 0) write_text_px(x0, y, label);
  if (kind == CG_TRACE_RE_IM || kind == CG_TRACE_RE_IM_HALF) {
    // Colours 10 and 13 match those plot_cg_trace gives to the two parts.
    set_text_colour(10);
    write_text_px(x0, y + th, "Re");
    set_text_colour(13);
    write_text_px(x0, y + 2 * th, "Im");
    set_text_colour(7);
  }
  char text[80];
  // Every trace writes to the same place, so the range of the last one plotted stays; the padding
  // covers longer text.
  std::snprintf(text, sizeof text, "%6d to %6d  inc=%d  ", first_point, last_point, cg_scope_inc);
  write_text(x0 / text_width + 33, screen_last_line, text);
}

}  // namespace

void thaw_cg_oscilloscope() { frozen = 0; }

int32_t cg_scope_values() { return values_used; }
int32_t cg_scope_row(int32_t value, int32_t column) { return store_row(value)[column]; }
int32_t cg_scope_colour(int32_t value) { return value_colour[value]; }

void reset_cg_oscilloscope() {
  cg_scope_width = std::min(screen_width / 2, CG_SCOPE_COLUMNS);
  // Limited to the width so that the move below never gets a negative length.
  cg_scope_new_columns = std::clamp(new_points(), 0, cg_scope_width);
  // With highest row 9 and a height of 1000 each row gets 100 pixels.
  row_height = std::max(screen_height / (cg_scope_highest_row + 1), 1);
  const int32_t w = cg_scope_width, n = cg_scope_new_columns;
  if ((oscill_bits() & STORE_LAID) && frozen <= 1 && cg_scope_store) {
    for (int32_t v = 0; v < values_used; v++) {
      // The erase must come before the move, which destroys the heights that were drawn.
      draw_trace(v, 0);
      int16_t* rows = store_row(v);
      // Source and target overlap, hence memmove.
      std::memmove(rows, rows + n, sizeof(int16_t) * (w - n));
    }
  }
  values_used = 0;
  first_new_column = std::max(w - n, 0);
}

void plot_cg_trace(int32_t kind, const char* label, const void* ring, int32_t row, int32_t label_offset) {
  const int32_t on = oscill_bits();
  if (on == 0 || !ring || !cg_scope_store) return;
  // Just the switch is set: the row heights are not known yet, so the call only reports its row.
  if (on == 1) {
    cg_scope_highest_row = std::max(cg_scope_highest_row, row);
    return;
  }
  const int32_t w = cg_scope_width, mask = baseb_mask;
  // Row 2 with a row height of 100 has its centre at 250 and a swing of 46 pixels, which leaves a
  // gap between rows.
  const int32_t c = row * row_height + row_height / 2, a = row_height / 2 - 4;
  // Adding the ring size keeps the sum from going negative for a lag up to that size; the mask
  // then wraps it.
  const int32_t p = (cg_scope_position + baseb_size - cg_scope_lag) & mask;
  // Kinds 6 and 11 fill the whole width, the others the new columns.
  const bool whole = kind == CG_TRACE_ARRAY || kind == CG_TRACE_ENVELOPE;
  const int32_t from = whole ? 0 : first_new_column;
  // A full-width trace starts earlier by the old columns, so that column first_new_column shows
  // point p for it as for the others.
  const int32_t first_point = (p - (whole ? first_new_column : 0)) & mask;
  if (!frozen)
    write_trace_label(kind, label, c, label_offset, (p - first_new_column) & mask,
                      (p + cg_scope_new_columns - 1) & mask);
  const double f = bg_output_scale * 0.5 / output_full_scale, f1 = bg_output_scale / output_full_scale;
  auto shown = [a](double v) { return clamp_to_int(v, -a, a); };
  // The angle divided by a full turn lies within a half, so phase uses at most half the swing.
  auto phase = [a](const float* z) { return static_cast<int32_t>(a * std::atan2(z[1], z[0]) / (2 * M_PI)); };
  const float* floats = static_cast<const float*>(ring);
  static const int32_t amplitude_phase[] = {15, 12}, re_im[] = {10, 13}, gains[] = {14, 14}, one_14[] = {14},
                       one_10[] = {10}, one_12[] = {12}, one_15[] = {15};
  const int32_t* colours = amplitude_phase;
  int32_t count = 2;
  switch (kind) {
    case CG_TRACE_POWER: colours = one_14, count = 1; break;
    case CG_TRACE_INT16: colours = one_10, count = 1; break;
    case CG_TRACE_RE_IM:
    case CG_TRACE_ARRAY:
    case CG_TRACE_RE_IM_HALF: colours = re_im; break;
    case CG_TRACE_TWO_GAINS: colours = gains; break;
    case CG_TRACE_PHASE: colours = one_12, count = 1; break;
    case CG_TRACE_LEVEL:
    case CG_TRACE_FLAGS: colours = one_15, count = 1; break;
    case CG_TRACE_FLOAT: colours = one_14, count = 1; break;
    default: break;
  }
  // The label is already written by now, but no row is touched when there is no room.
  if (!take_values(count, kind, c, colours)) return;
  int16_t* r0 = store_row(values_used);
  int16_t* r1 = count == 2 ? store_row(values_used + 1) : nullptr;
  for (int32_t i = from; i < w; i++) {
    const int32_t j = (first_point + i - from) & mask;
    // The array kind is indexed by column and does not wrap, so it needs a pair for each column of
    // the width.
    const float* z = kind == CG_TRACE_ARRAY ? floats + 2 * i : floats + 2 * j;
    int32_t y0 = c, y1 = c;
    switch (kind) {
      case CG_TRACE_AMPLITUDE_PHASE:
        y0 = c - shown(50 * f * std::hypot(z[0], z[1]));
        y1 = c - phase(z);
        break;
      // A negative power counts as 0, which keeps the root from giving NaN.
      case CG_TRACE_POWER: y0 = c - shown(50 * f * std::sqrt(std::max(floats[j], 0.0f))); break;
      case CG_TRACE_INT16: y0 = c - shown(static_cast<const int16_t*>(ring)[j]); break;
      case CG_TRACE_RE_IM:
        y0 = c - shown(50 * f * z[0]);
        y1 = c - shown(50 * f * z[1]);
        break;
      case CG_TRACE_TWO_GAINS:
        y0 = c - shown(100 * f * z[0]);
        // The second gain goes downwards, so the two curves open away from the centre line.
        y1 = c + shown(100 * f * z[1]);
        break;
      case CG_TRACE_ARRAY:
        y0 = c - shown(0.9 * a * z[0]);
        y1 = c - shown(0.9 * a * z[1]);
        break;
      case CG_TRACE_RE_IM_HALF:
        y0 = c - shown(0.45 * a * z[0]);
        y1 = c - shown(0.45 * a * z[1]);
        break;
      case CG_TRACE_PHASE: y0 = c - phase(z); break;
      case CG_TRACE_LEVEL: y0 = c - shown(50 * f1 * floats[j]); break;
      // A set flag lifts the line by a quarter of the swing, 11 pixels for a swing of 46.
      case CG_TRACE_FLAGS: y0 = c - (static_cast<const uint8_t*>(ring)[j] != 0 ? a / 4 : 0); break;
      case CG_TRACE_ENVELOPE:
        y0 = c - shown(50 * f1 * std::hypot(z[0], z[1]));
        y1 = c - phase(z);
        break;
      default: y0 = c - shown(100 * f * floats[j]); break;
    }
    r0[i] = static_cast<int16_t>(y0);
    if (r1) r1[i] = static_cast<int16_t>(y1);
  }
  values_used += count;
}

void redraw_cg_oscilloscope() {
  const int32_t w = cg_scope_width;
  if ((oscill_bits() & ROWS_COUNTED) && !(oscill_bits() & STORE_LAID)) {
    add_oscill_bits(STORE_LAID);
    // Replaces what the plot calls just wrote, because the older columns have no data yet; the
    // next update starts from level lines.
    for (int32_t v = 0; v < values_used; v++) std::fill(store_row(v), store_row(v) + w, value_centre[v]);
  } else {
    const int32_t x0 = x_origin();
    // These lines run through the row centres and are redrawn each time, since erasing a trace
    // cuts them.
    for (int32_t y = row_height / 2; y < screen_height; y += row_height) draw_hline(x0, y, x0 + w - 1, 8);
    for (int32_t v = 0; v < values_used && !kill_all_flag; v++) draw_trace(v, value_colour[v]);
  }
  // The next update's columns then follow directly on these.
  cg_scope_position = (cg_scope_position + new_points()) & baseb_mask;
}

void draw_cg_oscilloscope() {
  if (!baseb_memory || !cg_scope_store) return;
  // The narrowband thread writes the rings meanwhile, ahead of the points
  // shown.
  const platform::UnsynchronisedReads written_meanwhile;
  reset_cg_oscilloscope();
  const int32_t th = text_height;
  // At most 23 of the 24 values are used: 8 up to here and the next three calls, 2 for the AGC, 11
  // for Morse decoding and 2 for the carrier.
  plot_cg_trace(CG_TRACE_AMPLITUDE_PHASE, "Raw", baseb_raw, 0, 0);
  plot_cg_trace(CG_TRACE_RE_IM, "Raw", baseb_raw, 1, 0);
  plot_cg_trace(CG_TRACE_AMPLITUDE_PHASE, "Coh1", baseb_coherent, 2, 0);
  plot_cg_trace(CG_TRACE_RE_IM, "Coh1", baseb_coherent, 3, 0);
  if (bg_par.agc_flag == 1) {
    plot_cg_trace(CG_TRACE_POWER, "Thr", baseb_threshold, 4, 0);
    plot_cg_trace(CG_TRACE_FLOAT, "AGC", baseb_agc, 5, 0);
  } else if (bg_par.agc_flag == 2) {
    plot_cg_trace(CG_TRACE_TWO_GAINS, "AGC", baseb_agc, 6, 0);
  }
  if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) {
    plot_cg_trace(CG_TRACE_INT16, "", cw_runs, 2, 0);
    plot_cg_trace(CG_TRACE_AMPLITUDE_PHASE, "Det", baseb_detected, 4, -th);
    plot_cg_trace(CG_TRACE_ENVELOPE, "Env", baseb_envelope, 5, 0);
    plot_cg_trace(CG_TRACE_AMPLITUDE_PHASE, "SH1", baseb_sh1, 6, 0);
    plot_cg_trace(CG_TRACE_RE_IM, "SH2", baseb_sh2, 7, 0);
    plot_cg_trace(CG_TRACE_RE_IM, "Wide", baseb_wide, 9, 0);
  }
  plot_cg_trace(CG_TRACE_PHASE, "Carr", baseb_carrier, 8, 0);
  plot_cg_trace(CG_TRACE_LEVEL, "", baseb_carrier_level, 8, 0);
  // A frozen update ends with the store filled; step_cg_oscilloscope moves the position itself.
  if (kill_all_flag || !(oscill_bits() & 1) || frozen) return;
  if (oscill_bits() & (ROWS_COUNTED | STORE_LAID)) redraw_cg_oscilloscope();
  // Set last, so that every plot call of the first update still sees the bare switch and counts
  // its row.
  add_oscill_bits(ROWS_COUNTED);
}

void step_cg_oscilloscope(int32_t points) {
  if (!baseb_memory || cg_scope_new_columns <= 0) return;
  // Kept within the ring size, which the start point in plot_cg_trace relies on.
  cg_scope_lag = std::clamp(cg_scope_lag + points, 0, baseb_size);
  const int32_t n = cg_scope_new_columns;
  // Rounded up: width 768 and 100 new columns give 8 draws. The position goes back 800, forward
  // 700 in the loop and 100 in the last redraw, so it ends where it was.
  const int32_t k = (cg_scope_width + n - 1) / n;
  cg_scope_position = (cg_scope_position - k * n) & baseb_mask;
  frozen = 1;
  for (int32_t i = 1; i < k && !kill_all_flag; i++) {
    draw_cg_oscilloscope();
    cg_scope_position = (cg_scope_position + n) & baseb_mask;
    frozen++;
  }
  // Cleared before the last draw, which may then write labels and show the traces.
  frozen = 0;
  draw_cg_oscilloscope();
}
