// The phasing window: the polarization as the amplitude ratio of channel 2
// to channel 1 and their phase difference, with step buttons, three
// memories and typed values.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/polarization.h"

// Shows the polarization as an amplitude ratio and a phase and lets the mouse change them.
// make_xg_window opens the window beside the polarization graph, and layout_xg_window sets the
// boxes and row positions that the drawing and mouse routines read. A press installs
// xg_button_callback, which at the release makes a new pair from the shown one and passes it to
// set_pol_from_ampl_phase. The coefficients stay the master copy and the shown pair is worked out
// from them; typed values wait apart until they are applied.
ButtonBox xg_buttons[XG_BUTTON_COUNT];
int32_t xg_window_open;
float xg_typed_ampl;
float xg_typed_phase;

namespace {

constexpr float AMPL_LIMIT = 50;
constexpr float PHASE_LIMIT = 180;

// The screen thread leaves the values alone while the window is dragged.
std::atomic<int32_t> xg_drag_active{0};
// The centres of the amplitude and the phase row.
int32_t ampl_row_y;
int32_t phase_row_y;
// 'T' gives -50 dB first, then +50 dB, and so on.
bool test_ampl_high;

WindowRect xg_rect() { return {xg_par.ytop, xg_par.ybottom, xg_par.xleft, xg_par.xright, 0}; }
void set_xg_rect(const WindowRect& r) {
  xg_par.ytop = r.ytop;
  xg_par.ybottom = r.ybottom;
  xg_par.xleft = r.xleft;
  xg_par.xright = r.xright;
}
int32_t column_x(double columns) { return xg_par.xleft + static_cast<int32_t>(columns * text_width); }
int32_t ampl_text_y() { return ampl_row_y - text_height / 2; }
int32_t phase_text_y() { return phase_row_y - text_height / 2; }

void set_xg_window_size() {
  new_window_width = 41 * text_width;
  new_window_height = static_cast<int32_t>(8.6 * text_height);
}

ForcedSizeWindow xg_window{xg_rect, set_xg_rect, set_xg_window_size, WINDOW_XG, xg_buttons, XG_BUTTON_COUNT};

void set_xg_defaults() {
  xg_par = XgParRecord{};
  xg_par.ytop = pg_current.ytop;
  xg_par.ybottom = pg_current.ytop + static_cast<int32_t>(8.6 * text_height);
  xg_par.xleft = pg_current.xright + text_width;
  xg_par.xright = pg_current.xright + 42 * text_width;
}

// A value of the file that no button could have made is held to the
// limits, or 0 when it is no number.
float held_value(float v, float limit) { return std::isfinite(v) ? std::clamp(v, -limit, limit) : 0; }
// A recall hands a memory on to set_pol_from_ampl_phase without a range check, so the six values
// are limited here, after the file is read or the defaults are set.
void hold_memories() {
  for (float* ampl : {&xg_par.m1_ampl, &xg_par.m2_ampl, &xg_par.m3_ampl}) *ampl = held_value(*ampl, AMPL_LIMIT);
  for (float* phase : {&xg_par.m1_phase, &xg_par.m2_phase, &xg_par.m3_phase})
    *phase = held_value(*phase, PHASE_LIMIT);
}

void write_at(int32_t x, int32_t y, const char* format, float value) {
  char text[40];
  std::snprintf(text, sizeof text, format, value);
  write_text_px(x, y, text);
}

float* memory_ampl(int32_t k) { return k == 0 ? &xg_par.m1_ampl : k == 1 ? &xg_par.m2_ampl : &xg_par.m3_ampl; }
float* memory_phase(int32_t k) { return k == 0 ? &xg_par.m1_phase : k == 1 ? &xg_par.m2_phase : &xg_par.m3_phase; }

// The amplitude and phase a button asks for, from the ones shown.
AmplPhase stepped(int32_t box, AmplPhase v) {
  float& a = v.ampl;
  float& p = v.phase;
  switch (box) {
    // Goes to the next multiple of 0.2 dB instead of adding 0.2: 0.3 gives floor(1.51) + 1 = 2, so
    // 0.4. The 0.01 keeps a value that rounding left just below its multiple from stepping onto
    // itself.
    case XG_AMPL_FINE_UP: a = a >= 49.8f ? AMPL_LIMIT : (std::floor(5 * a + 0.01f) + 1) * 0.2f; break;
    case XG_AMPL_FINE_DOWN: a = a <= -49.8f ? -AMPL_LIMIT : (std::ceil(5 * a - 0.01f) - 1) * 0.2f; break;
    case XG_AMPL_UP: a = a >= 49 ? AMPL_LIMIT : std::floor(a) + 1; break;
    case XG_AMPL_DOWN: a = a <= -49 ? -AMPL_LIMIT : std::ceil(a) - 1; break;
    // Phase steps wrap at the ends: 179 goes up to -180, and -180 goes down to 180, the same angle
    // with the other sign.
    case XG_PHASE_FINE_UP: p = p < 179 ? std::floor(p) + 1 : -PHASE_LIMIT; break;
    case XG_PHASE_FINE_DOWN: p = p > -179 ? std::ceil(p) - 1 : PHASE_LIMIT; break;
    case XG_PHASE_UP: p = p < 175 ? (std::floor(0.2f * p + 0.01f) + 1) * 5 : -PHASE_LIMIT; break;
    case XG_PHASE_DOWN: p = p > -175 ? (std::ceil(0.2f * p - 0.01f) - 1) * 5 : PHASE_LIMIT; break;
    // The orthogonal polarization has the inverse ratio and the opposite phase: 3 dB at 30 degrees
    // becomes -3 dB at -150.
    case XG_ORTHOGONAL:
      a = -a;
      p = p < 0 ? p + 180 : p - 180;
      break;
    case XG_NEGATE_PHASE: p = -p; break;
    case XG_INVERT: p = p < 0 ? p + 180 : p - 180; break;
    case XG_TEST:
      a = test_ampl_high ? AMPL_LIMIT : -AMPL_LIMIT;
      p = 0;
      test_ampl_high = !test_ampl_high;
      break;
    case XG_RECALL_1:
    case XG_RECALL_1 + 1:
    case XG_RECALL_1 + 2: v = {*memory_ampl(box - XG_RECALL_1), *memory_phase(box - XG_RECALL_1)}; break;
    case XG_APPLY_TYPED: v = {xg_typed_ampl, xg_typed_phase}; break;
    default: break;
  }
  return v;
}

// Storing only copies the shown pair into a memory; the other buttons yield a pair that becomes
// the polarization. The store boxes are tested first because stepped has no case for them.
void act_on_xg_button(int32_t box) {
  const AmplPhase shown = ampl_phase_of(current_polarization());
  if (box >= XG_STORE_1 && box < XG_STORE_1 + 3) {
    pause_screen();
    *memory_ampl(box - XG_STORE_1) = shown.ampl;
    *memory_phase(box - XG_STORE_1) = shown.phase;
    resume_thread(THREAD_SCRE);
    return;
  }
  if (box < XG_AMPL_FINE_UP || box >= XG_BUTTON_COUNT) {
    tmverr(211053);
    return;
  }
  const AmplPhase v = stepped(box, shown);
  set_pol_from_ampl_phase(v.ampl, v.phase);
}

void show_typed_values() {
  pause_screen();
  show_xg_entries();
  resume_thread(THREAD_SCRE);
}

}  // namespace

// The inverse of polarization_from_ampl_phase, rounded to tenths. With c1 = cos t the channel
// ratio is |tan t|. atan covers only -90 to 90 degrees, so a negative c1 moves the phase by half a
// turn, down when c3 >= 0 and up otherwise. For (-0.6, 0.8, 0) the ratio 1.333 gives 2.5 dB, and
// the phase is -180.
AmplPhase ampl_phase_of(Polarization p) {
  const Polarization u = unit_polarization(p);
  const double t = std::acos(std::clamp(double{u.c1}, -1.0, 1.0));
  // The 1e-11 keeps the logarithm finite when channel 2 has no part: the result is -220 dB, which
  // the clamp makes -50.
  const double a = std::clamp(20 * std::log10(std::abs(std::tan(t)) + 1e-11), -50.0, 50.0);
  const double h = u.c1 < 0 ? -1 : 0, m = u.c3 >= 0 ? 1 : -1;
  const double phase = (h * m + std::atan(u.c3 / (u.c2 + 1e-11)) / M_PI) * 180;
  return {static_cast<float>(std::round(10 * a) / 10), static_cast<float>(std::round(10 * phase) / 10)};
}

// Does nothing unless the polarization graph is open with phasing enabled; the default position is
// taken from that graph's edges.
void make_xg_window() {
  xg_window_open = 0;
  if (!pg_window_open || pg_current.enable_phasing != 1) return;
  if (read_window_pars(WINPAR_XG) != 1) set_xg_defaults();
  hold_memories();
  const AmplPhase v = ampl_phase_of(current_polarization());
  xg_par.ampl_ratio = v.ampl;
  xg_par.phase_shift = v.phase;
  xg_typed_ampl = v.ampl;
  xg_typed_phase = v.phase;
  test_ampl_high = false;
  xg_drag_active = 0;
  xg_window_open = 1;
  xg_window.index = -1;
  graph_window_open[GRAPH_XG] = &xg_window_open;
  graph_window_rect[GRAPH_XG] = &xg_window.placed;
  // The layout sets the rows show_xg_values writes at, so it comes first. It also resumes the
  // screen thread, hence the new pause after it.
  layout_xg_window(0);
  pause_screen();
  show_xg_values();
  resume_thread(THREAD_SCRE);
}

// place_forced_window returns with the screen thread paused and the resume at the end is its
// counterpart, so a return in between would leave the screen stopped. Only the typed values are
// written here; the shown pair and the memories come from show_xg_values.
void layout_xg_window(int32_t redraw) {
  const int32_t th = text_height;
  const WindowRect r = place_forced_window(xg_window, redraw);
  xg_buttons[0] = ButtonBox{r.xleft, r.xright, r.ytop, r.ytop};
  xg_buttons[1] = ButtonBox{r.xleft, r.xright, r.ybottom, r.ybottom};
  xg_buttons[2] = ButtonBox{r.xleft, r.xleft, r.ytop, r.ybottom};
  xg_buttons[3] = ButtonBox{r.xright, r.xright, r.ytop, r.ybottom};
  draw_window_frame(r, 7);
  const int32_t top_row = r.ytop + th / 2 + 4;
  ampl_row_y = top_row + th + 5;
  phase_row_y = ampl_row_y + 3 * th / 2;
  set_text_colour(12);
  make_button(column_x(33), top_row, xg_buttons, XG_APPLY_TYPED, '<');
  set_text_colour(9);
  make_button(column_x(9.5), top_row, xg_buttons, XG_ORTHOGONAL, 'O');
  make_button(column_x(10.5) + 6, top_row, xg_buttons, XG_NEGATE_PHASE, '-');
  make_button(column_x(11.5) + 12, top_row, xg_buttons, XG_INVERT, 'I');
  make_button(column_x(12.5) + 18, top_row, xg_buttons, XG_TEST, 'T');
  // Coarse down, fine down, fine up, coarse up.
  const int32_t step_x[4] = {column_x(1), column_x(2) + 6, column_x(21), column_x(22) + 6};
  const char step_glyph[4] = {25, 25, 24, 24};
  const int32_t ampl_boxes[4] = {XG_AMPL_DOWN, XG_AMPL_FINE_DOWN, XG_AMPL_FINE_UP, XG_AMPL_UP};
  const int32_t phase_boxes[4] = {XG_PHASE_DOWN, XG_PHASE_FINE_DOWN, XG_PHASE_FINE_UP, XG_PHASE_UP};
  set_text_colour(7);
  for (int32_t i = 0; i < 4; i++) {
    make_button(step_x[i], ampl_row_y, xg_buttons, ampl_boxes[i], step_glyph[i]);
    make_button(step_x[i], phase_row_y, xg_buttons, phase_boxes[i], step_glyph[i]);
  }
  const int32_t bottom_row = r.ybottom - th / 2 - 2;
  set_text_colour(11);
  for (int32_t k = 0; k < 3; k++) {
    make_button(column_x(10 + 10 * k), bottom_row, xg_buttons, XG_RECALL_1 + k, '<');
    make_button(column_x(11 + 10 * k) + 6, bottom_row, xg_buttons, XG_STORE_1 + k, 'M');
  }
  show_xg_entries();
  save_window_pars(WINPAR_XG);
  resume_thread(THREAD_SCRE);
}

void show_xg_values() {
  const AmplPhase v = ampl_phase_of(current_polarization());
  xg_par.ampl_ratio = v.ampl;
  xg_par.phase_shift = v.phase;
  const int32_t x = column_x(4) + 6;
  set_text_colour(9);
  write_at(x, ampl_text_y(), " [dB]  %+.1f  ", v.ampl);
  write_at(x, phase_text_y(), "[deg] %+.1f  ", v.phase);
  set_text_colour(11);
  const int32_t ampl_y = xg_par.ytop + 5 * text_height, phase_y = xg_par.ytop + 6 * text_height;
  // The label fills eight columns, which puts the first memory at column 9, in step with 19 and 29
  // for the others.
  write_at(column_x(1), ampl_y, " [dB]   %+.1f   ", xg_par.m1_ampl);
  write_at(column_x(1), phase_y, "[deg]   %+.1f   ", xg_par.m1_phase);
  for (int32_t k = 1; k < 3; k++) {
    write_at(column_x(9 + 10 * k), ampl_y, "%+.1f   ", *memory_ampl(k));
    write_at(column_x(9 + 10 * k), phase_y, "%+.1f   ", *memory_phase(k));
  }
}

void show_xg_entries() {
  set_text_colour(12);
  write_at(column_x(26), ampl_text_y(), " [dB] %+.1f   ", xg_typed_ampl);
  write_at(column_x(26), phase_text_y(), "[deg] %+.1f   ", xg_typed_phase);
}

void refresh_xg_values() {
  if (xg_window_open && !xg_drag_active) show_xg_values();
}

// The edges are boxes 0 to 3 and are tested first, so they win where a button touches them. The
// handler number is the box plus one, which xg_button_callback takes off again.
void pick_xg_mouse_handler() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  for (int32_t i = 0; i < XG_BUTTON_COUNT && xg_window_open; i++) {
    if (!point_in_box(xg_buttons[i], x, y)) continue;
    if (i <= 3) {
      xg_window.drag_x = NO_WINDOW_DRAG;
      xg_drag_active = 1;
    }
    install_mouse_handler(xg_button_callback, i + 1);
    return;
  }
  const int32_t th = text_height;
  if (xg_window_open && x > column_x(26) && x < column_x(38) && y > ampl_text_y() - th / 2 &&
      y < phase_text_y() + th) {
    const bool phase = y > ampl_text_y() + th;
    open_entry_field(ENTRY_FLOAT, column_x(32), phase ? phase_text_y() : ampl_text_y(), 7,
                     phase ? set_xg_phase_entry : set_xg_ampl_entry);
    return;
  }
  install_mouse_handler(release_mouse, 1);
}

// Runs while the mouse button is held and again at its release, when mouse_left_state is 2. During
// the hold only an edge does something; the other boxes act at the release. The new layout follows
// in both cases and redraws a dragged window at its new place.
void xg_button_callback() {
  const int32_t box = mouse_button_number - 1;
  const bool edge = box >= 0 && box <= 3;
  if (mouse_left_state != 2) {
    if (edge) drag_window_step(xg_window);
    return;
  }
  end_mouse_action();
  xg_drag_active = 0;
  // The polarization of another instance's stream is not ours to set.
  if (!edge && (ui.network_flag & NET_RECEIVE_MASK) == 0) act_on_xg_button(box);
  layout_xg_window(1);
}

// Changes the typed value only; the polarization waits for XG_APPLY_TYPED.
void set_xg_ampl_entry() {
  xg_typed_ampl = std::clamp(entry_field_float, -AMPL_LIMIT, AMPL_LIMIT);
  show_typed_values();
}

void set_xg_phase_entry() {
  const float p = entry_field_float;
  // The lower end stops short of -180 while the upper end is reached: -200 gives -179.9 and 200
  // gives 180.
  xg_typed_phase = p <= -PHASE_LIMIT ? -179.9f : std::min(p, PHASE_LIMIT);
  show_typed_values();
}
