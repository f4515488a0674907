// The polarization coefficients, their set-up screen, the channel-2
// correction and the polarization graph with its ellipse, phase bar,
// Adapt/Fixed button and averaging bar.

#include "graphs/polarization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"

// Holds the polarization as a unit vector of three coefficients under one lock, and draws and
// changes it. setup_polarization edits pg_par and saves it; init_pg_window reads it back, checks
// it, copies it to pg_current and derives the channel-2 factor. Mouse actions change pg_current
// and end in make_pg_window, which rebuilds the boxes and requests an update, and
// draw_pg_polarization draws the ellipse into those boxes. place_forced_window and
// drag_window_step also serve the phasing window.
float ch2_gain_cos = 1;
float ch2_gain_sin = 0;
// Fixed and plain until a two-channel mode reads its file.
PgParRecord pg_current = {0, 0, 0, 0, 1, 1, 0, 0, PG_PAR_CHECK, 0, 1, 0, 0, 0, 0};
ButtonBox pg_buttons[PG_BUTTON_COUNT];
int32_t pg_window_open;
int32_t pg_cx;
int32_t pg_cy;
int32_t pg_radius;
float pg_phase;
float pg_angle_shown;
double pg_update_time;

namespace {

// Guards c1, c2 and c3 as a set, so that a reader cannot get parts of two polarizations. It is not
// recursive: code that holds it must not call current_polarization or set_current_polarization.
std::mutex polarization_lock;

constexpr double DEGREE = M_PI / 180;
// The phase bar spans +-0.6 pi over its width, held inside +-89.8 degrees.
constexpr double PHASE_BAR_SPAN = 3.7699111843077517;
constexpr double PHASE_BAR_LIMIT = 1.5676547;
// The phase marker's offset from the centre per radian and pixel of 2r.
constexpr double PHASE_MARKER_SCALE = 0.2801126998417358;
constexpr int32_t ADAPTIVE = 0;

WindowRect pg_rect() { return {pg_current.ytop, pg_current.ybottom, pg_current.xleft, pg_current.xright, 0}; }
void set_pg_rect(const WindowRect& r) {
  pg_current.ytop = r.ytop;
  pg_current.ybottom = r.ybottom;
  pg_current.xleft = r.xleft;
  pg_current.xright = r.xright;
}

void set_pg_window_size() {
  new_window_width = 7 * text_width;
  new_window_height = static_cast<int32_t>(3.5 * text_height + 7 * text_width);
}

ForcedSizeWindow pg_window{pg_rect, set_pg_rect, set_pg_window_size, WINDOW_PG, pg_buttons, PG_BUTTON_COUNT};

void set_pg_defaults() {
  PgParRecord& p = pg_par;
  p.ytop = static_cast<int32_t>(0.72 * screen_height);
  p.ybottom = p.ytop + static_cast<int32_t>(3.5 * text_height + 7 * text_width);
  p.xleft = 27 * text_width;
  p.xright = 34 * text_width;
  p.adapt = ADAPTIVE;
  p.avg = 8;
  p.startpol = 0;
  p.enable_phasing = 0;
  p.angle = 0;
  p.c1 = 1;
  p.c2 = 0;
  p.c3 = 0;
  p.ch2_amp = 0;
  p.ch2_phase = 0;
}

// Written as ranges that a NaN fails.
bool pg_record_valid(const PgParRecord& p) {
  // This is the squared length, so 0.98 to 1.02 lets the vector be about 1 percent too long or too
  // short; take_pg_record scales that out.
  const double norm = double{p.c1} * p.c1 + double{p.c2} * p.c2 + double{p.c3} * p.c3;
  return (p.enable_phasing == 0 || p.enable_phasing == 1) && p.check == PG_PAR_CHECK && p.avg > 0 &&
         p.avg <= 1000 && norm >= 0.98 && norm <= 1.02 && p.angle >= 0 && p.angle <= 180.00001f &&
         (p.adapt == 0 || p.adapt == 1) && p.startpol >= 0 && p.startpol < 180 && p.ch2_amp >= -30 &&
         p.ch2_amp <= 30 && p.ch2_phase >= -360 && p.ch2_phase <= 360;
}

bool load_pg_par() { return read_window_pars(WINPAR_PG) == 1 && pg_record_valid(pg_par); }

// pg_current becomes the record, its coefficients as a unit vector.
void take_pg_record(const PgParRecord& p) {
  const Polarization unit = unit_polarization({p.c1, p.c2, p.c3});
  std::lock_guard<std::mutex> hold(polarization_lock);
  pg_current = p;
  pg_current.c1 = unit.c1;
  pg_current.c2 = unit.c2;
  pg_current.c3 = unit.c3;
}

// Channel 2 is corrected unless the factor is 1 in both parts.
void set_ch2_correction() {
  // The factor takes the amplitude entered for channel 2 out again: 6 dB gives 0.501, and with a
  // phase of 90 degrees the parts are 0 and 0.501.
  const double h = std::pow(10.0, -0.05 * pg_current.ch2_amp);
  const double q = pg_current.ch2_phase * DEGREE;
  const double re = h * std::cos(q), im = h * std::sin(q);
  if (std::abs(re - 1) < 0.0001 && std::abs(im) < 0.0001) {
    ch2_gain_cos = 1;
    ch2_gain_sin = 0;
  } else {
    ch2_gain_cos = static_cast<float>(re);
    ch2_gain_sin = static_cast<float>(im);
  }
}

// An angle into 0 .. pi by adding or subtracting pi.
double within_half_turn(double t) {
  while (t < 0) t += M_PI;
  while (t > M_PI) t -= M_PI;
  return t;
}

// The coefficients a mouse action chose; the high-resolution graph sums
// its two-channel curve with them.
void change_polarization(Polarization p) {
  // Scaled first, because draw_pg_polarization rejects a vector whose squared length is more than
  // 0.01 off, and stored before the sum so that the curve gets the new coefficients.
  set_current_polarization(unit_polarization(p));
  if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) sum_hg_polarized_display();
}

void draw_outline_box(const ButtonBox& b, int32_t colour) {
  draw_window_frame(WindowRect{b.y1, b.y2, b.x1, b.x2, 0}, colour);
}

void lay_out_pg_boxes() {
  const int32_t tw = text_width, th = text_height;
  const WindowRect r = pg_rect();
  set_edge_boxes(r, pg_buttons);
  draw_window_frame(r, 7);
  pg_cx = (r.xleft + r.xright) / 2;
  // Three text heights stay free for the controls below the circle. With text of 8 by 16 pixels
  // the window is 56 wide and 112 high, and the radius is min(64, 54) / 2 = 27.
  pg_radius = std::min(r.ybottom - r.ytop - 3 * th, r.xright - r.xleft - 2) / 2;
  pg_cy = r.ytop + pg_radius + 2;
  const int32_t cx = pg_cx, cy = pg_cy, rad = pg_radius;
  const int32_t l = tw / 2 + 1;
  pg_buttons[PG_ADAPT] = ButtonBox{r.xleft + l, r.xleft + 2 * l + 5 * tw, r.ybottom - th - 4, r.ybottom - 2};
  draw_outline_box(pg_buttons[PG_ADAPT], 7);
  set_text_colour(7);
  write_text_px(r.xleft + 2 * l, r.ybottom + l / 2 - th - 4, pg_current.adapt == ADAPTIVE ? "Adapt" : "Fixed");
  pg_buttons[PG_CIRCLE] = ButtonBox{cx - rad, cx + rad, r.ytop + 2, r.ytop + 2 * rad + 2};
  pg_buttons[PG_PHASE_BAR] = ButtonBox{cx - rad, cx + rad, cy + rad + th / 2, cy + rad + th};
  pg_buttons[PG_AVERAGING] = ButtonBox{cx + 1, cx + rad, cy + rad + th + 1, r.ytop + 2 * rad + 2 * th};
  if (pg_current.adapt != ADAPTIVE) return;
  // Keeps the marker inside the bar, which starts one pixel right of the centre: a radius of 27
  // allows 25. The outer max still gives 1 when the radius is tiny.
  pg_current.avg = std::max(1, std::min(pg_current.avg, rad - 2));
  const ButtonBox& bar = pg_buttons[PG_AVERAGING];
  fill_box(cx + 1, bar.y1, rad - 1, th - 3, 43);
  const int32_t x = cx + 1 + pg_current.avg;
  draw_line(x, bar.y1, x, bar.y2, 15);
}

// While an edge is held the frame follows the mouse; on the release the
// graph is made where it was left.
void release_pg_box(int32_t box) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  const Polarization now = current_polarization();
  switch (box) {
    case PG_CIRCLE: {
      const int32_t dx = x - pg_cx, dy = y - pg_cy;
      // Screen y grows downwards, hence -dy. Adding the antenna angle, which the drawing
      // subtracts, turns the picture angle into the coefficient angle t. With an antenna angle of
      // 0, a click straight above the centre gives t = pi / 2 and c1 = 0. The exact centre has no
      // direction and gives t = 0.
      const double t = dx == 0 && dy == 0 ? 0 : within_half_turn(std::atan2(-dy, dx) + pg_current.angle * DEGREE);
      const double p = polarization_phase(now);
      change_polarization({static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t) * std::cos(p)),
                           static_cast<float>(std::sin(t) * std::sin(p))});
      break;
    }
    case PG_PHASE_BAR: {
      const ButtonBox& bar = pg_buttons[PG_PHASE_BAR];
      const double p = std::clamp((x - pg_cx) * PHASE_BAR_SPAN / std::max(1, bar.x2 - bar.x1), -PHASE_BAR_LIMIT,
                                  PHASE_BAR_LIMIT);
      // Only the phase between c2 and c3 is to change, so c1 and the length of that pair are kept.
      // Zeros become 0.0001, since with c2 and c3 both 0 the chosen phase would be lost.
      const double c1 = now.c1 == 0 ? 0.0001 : now.c1;
      double s = std::copysign(std::sqrt(std::max(0.0, 1 - c1 * c1)), now.c2);
      if (s == 0) s = 0.0001;
      change_polarization(
          {static_cast<float>(c1), static_cast<float>(s * std::cos(p)), static_cast<float>(s * std::sin(p))});
      break;
    }
    case PG_ADAPT: pg_current.adapt ^= 1; break;
    case PG_AVERAGING: pg_current.avg = std::min(pg_current.xright - pg_cx, std::max(1, x - pg_cx)); break;
    default: break;
  }
}

// Each line takes one value in show_setup_screen, so a changed conversion here needs a matching
// argument type there.
const char* const setup_lines[] = {
    "A => Angle for channel 1 (0=Hor.) %.1f deg", "B => Phase for channel 2          %.1f deg",
    "C => Amplitude for channel 2      %.1f dB",  "D => Toggle adjust mode           %s",
    "E => Start polarization           %d",       "F => Initial averaging            %d",
    "H => Toggle phasing graph         %s",
};

void show_setup_screen() {
  const PgParRecord& p = pg_par;
  clear_screen();
  set_text_colour(14);
  write_text(5, 5, "INIT POLARISATION PARAMETERS FOR TWO CHANNEL RADIO");
  set_text_colour(7);
  write_textf(5, 8, setup_lines[0], p.angle);
  write_textf(5, 9, setup_lines[1], p.ch2_phase);
  write_textf(5, 10, setup_lines[2], p.ch2_amp);
  write_textf(5, 11, setup_lines[3], p.adapt == ADAPTIVE ? "Auto" : "Man");
  write_textf(5, 12, setup_lines[4], p.startpol);
  write_textf(5, 13, setup_lines[5], p.avg);
  write_textf(5, 14, setup_lines[6], p.enable_phasing ? "ON" : "OFF");
  write_text(5, 16, "S => Save to disk and exit");
}

// A value typed after the prompt on line 19.
float typed_real(const char* prompt, int32_t column, double lo, double hi) {
  write_text(10, 19, prompt);
  return static_cast<float>(input_float(column, 19, 7, lo, hi));
}
int32_t typed_integer(const char* prompt, int32_t column, int32_t lo, int32_t hi) {
  write_text(10, 19, prompt);
  return input_integer(column, 19, 4, lo, hi);
}

// The start polarization "startpol" degrees from the channel-1 antenna.
void save_setup() {
  PgParRecord& p = pg_par;
  // With an angle of 30 and a start of 90, t is 120 degrees, so c1 = -0.5 and c2 = 0.866. The
  // drawing subtracts the angle again and shows 90. With c3 = 0 the polarization is linear.
  const double t = (p.startpol + p.angle) * DEGREE;
  p.c1 = static_cast<float>(std::cos(t));
  p.c2 = static_cast<float>(std::sin(t));
  p.c3 = 0;
  p.check = PG_PAR_CHECK;
  save_window_pars(WINPAR_PG);
}

}  // namespace

Polarization current_polarization() {
  std::lock_guard<std::mutex> hold(polarization_lock);
  return {pg_current.c1, pg_current.c2, pg_current.c3};
}

// Stores the values as given, so the caller has to pass a unit vector.
void set_current_polarization(Polarization p) {
  std::lock_guard<std::mutex> hold(polarization_lock);
  pg_current.c1 = p.c1;
  pg_current.c2 = p.c2;
  pg_current.c3 = p.c3;
}

// A zero, infinite or NaN length gives channel 1 alone. Reversing all three signs describes the
// same polarization, so the form with c2 >= 0 is chosen: (0.6, -0.8, 0) becomes (-0.6, 0.8, 0).
// ampl_phase_of relies on that sign.
Polarization unit_polarization(Polarization p) {
  double norm = std::sqrt(double{p.c1} * p.c1 + double{p.c2} * p.c2 + double{p.c3} * p.c3);
  if (!(norm > 0) || !std::isfinite(norm)) return {1, 0, 0};
  if (p.c2 < 0) norm = -norm;
  return {static_cast<float>(p.c1 / norm), static_cast<float>(p.c2 / norm), static_cast<float>(p.c3 / norm)};
}

// Without the test for 0, a negative c2 with c3 = 0 would give a phase of pi.
float polarization_phase(Polarization p) { return p.c3 == 0 ? 0.0f : std::atan2(p.c3, p.c2); }

// Returns with the screen thread paused; the caller draws the contents and must then resume
// THREAD_SCRE. The old picture is erased at w.drawn, not at the record's edges, because a drag has
// already moved those.
WindowRect place_forced_window(ForcedSizeWindow& w, int32_t redraw) {
  pause_screen();
  if (redraw) clear_window_rect(w.drawn);
  clear_buttons(w.boxes, w.box_count);
  // Fills the shared new_window_width and new_window_height, which may still hold another window's
  // size, so it has to run before set_window_size.
  w.set_size();
  w.placed = w.rect_of();
  avoid_window_overlap(w.placed);
  set_window_size(w.placed);
  w.store(w.placed);
  w.drawn = w.placed;
  const WindowRect r = w.placed;
  register_screen_window(w.index, w.type, r.xleft, r.xright, r.ytop, r.ybottom);
  return r;
}

// The first call after NO_WINDOW_DRAG only notes the mouse position. Later calls shift the edges
// by the movement since the last one: from 100 to 103 adds 3 to xleft and xright. Only the frame
// is drawn, and w.drawn keeps the old place for place_forced_window to erase.
void drag_window_step(ForcedSizeWindow& w) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (w.drag_x == NO_WINDOW_DRAG) {
    w.drag_x = x;
    w.drag_y = y;
    return;
  }
  const int32_t dx = x - w.drag_x, dy = y - w.drag_y;
  w.drag_x = x;
  w.drag_y = y;
  if (dx == 0 && dy == 0) return;
  pause_screen();
  WindowRect rect = w.rect_of();
  draw_window_frame(rect, 0);
  rect.xleft += dx;
  rect.xright += dx;
  rect.ytop += dy;
  rect.ybottom += dy;
  w.set_size();
  set_window_size(rect);
  w.store(rect);
  draw_window_frame(rect, 15);
  resume_thread(THREAD_SCRE);
}

// Edits pg_par in place, but only 'S' writes it to the file; when kill_all_flag ends the loop, the
// changes are not saved.
void setup_polarization() {
  if (!load_pg_par()) set_pg_defaults();
  PgParRecord& p = pg_par;
  while (!kill_all_flag) {
    show_setup_screen();
    switch (get_command_key()) {
      case 'A': p.angle = typed_real("Angle: 0=Hor, 90=V =>", 32, 0, 90); break;
      case 'B': p.ch2_phase = typed_real("Ch2 phase (deg) =>", 29, -360, 360); break;
      case 'C': p.ch2_amp = typed_real("Ch2 ampl (dB) =>", 27, -30, 30); break;
      case 'D': p.adapt ^= 1; break;
      case 'E': p.startpol = typed_integer("Start polarization:", 30, 0, 179); break;
      case 'F': {
        const int32_t most = std::max(1, p.xright - (p.xleft + p.xright) / 2);
        p.avg = typed_integer("Averages:", 20, 1, most);
        break;
      }
      case 'H': p.enable_phasing ^= 1; break;
      case 'S':
        save_setup();
        return;
      default: break;
    }
  }
}

// Unless there are two channels, both windows stay closed. A record that cannot be read or is out
// of range ends here too, with the defaults in pg_par and mode_exit_code at -4, before pg_current
// is touched.
void init_pg_window() {
  pg_window_open = 0;
  xg_window_open = 0;
  if (ui.rx_rf_channels != 2) return;
  if (!load_pg_par()) {
    set_pg_defaults();
    mode_exit_code = -4;
    return;
  }
  take_pg_record(pg_par);
  set_ch2_correction();
  pg_window_open = 1;
  pg_window.index = -1;
  graph_window_open[GRAPH_PG] = &pg_window_open;
  graph_window_rect[GRAPH_PG] = &pg_window.placed;
  make_pg_window(0);
}

void make_pg_window(int32_t redraw) {
  const WindowRect r = place_forced_window(pg_window, redraw);
  lay_out_pg_boxes();
  // Only the edges are copied to pg_par before the save; a polarization, mode or averaging chosen
  // with the mouse stays in pg_current.
  pg_par.ytop = r.ytop;
  pg_par.ybottom = r.ybottom;
  pg_par.xleft = r.xleft;
  pg_par.xright = r.xright;
  resume_thread(THREAD_SCRE);
  save_window_pars(WINPAR_PG);
  pg_update_time = current_time();
  // The layout draws the frame and the controls only; the ellipse waits for this request.
  screen_request[SCREQ_PG_UPDATE]++;
}

void draw_pg_polarization() {
  if (!pg_window_open) return;
  const Polarization c = current_polarization();
  const ButtonBox& circle = pg_buttons[PG_CIRCLE];
  const ButtonBox& bar = pg_buttons[PG_PHASE_BAR];
  fill_box(circle.x1, circle.y1, circle.x2 - circle.x1 + 1, circle.y2 - circle.y1 + 1, 38);
  const double t = std::acos(std::clamp(double{c.c1}, -1.0, 1.0));
  const double p = polarization_phase(c);
  pg_phase = static_cast<float>(p);
  const double norm = double{c.c1} * c.c1 + double{c.c2} * c.c2 + double{c.c3} * c.c3;
  if (std::abs(1 - norm) > 0.01) {
    char line[120];
    std::snprintf(line, sizeof line, "pol error c1 %f  c2 %f  c3 %f", c.c1, c.c2, c.c3);
    log_line(line);
    tmverr(887999);
    return;
  }
  const double a = within_half_turn(t - pg_current.angle * DEGREE);
  const double e = 0.45 * 2 * pg_radius;
  // k equals sin^2(2t) * sin^2(p) and is the second axis as a fraction of the first: phase 0 gives
  // 0, a straight line, and t = 45 degrees with a phase of 90 gives 1, a circle.
  const double k = 0.5 * std::pow(std::sin(2 * t), 2) * (1 - std::cos(2 * p));
  const int32_t steps = static_cast<int32_t>(std::trunc(std::trunc(2 * e / M_PI) * std::sqrt(std::abs(k))));
  // An even count puts a point on the far tip. With k = 0 the two steps run to that tip and back,
  // which draws the line; with a radius of 27 and k = 1, e is 24.3 and n becomes 16.
  const int32_t n = std::max(2, 2 * ((steps + 1) / 2));
  int32_t last_x = static_cast<int32_t>(pg_cx + e * std::cos(a));
  int32_t last_y = static_cast<int32_t>(pg_cy - e * std::sin(a));
  for (int32_t i = 0; i <= n; i++) {
    const double s = i * 2 * M_PI / n;
    const double u = e * std::cos(s), v = e * k * std::sin(s);
    const int32_t x = static_cast<int32_t>(pg_cx + u * std::cos(a) + v * std::sin(a));
    const int32_t y = static_cast<int32_t>(pg_cy + v * std::cos(a) - u * std::sin(a));
    draw_line(last_x, last_y, x, y, 7);
    last_x = x;
    last_y = y;
  }
  pg_angle_shown = static_cast<float>(a / DEGREE);
  char text[16];
  std::snprintf(text, sizeof text, "%3d", static_cast<int32_t>(pg_angle_shown));
  set_text_colour(7);
  write_text_px(bar.x1 + text_width / 2, bar.y2 + 1, text);
  fill_box(bar.x1, bar.y1, bar.x2 - bar.x1 + 1, bar.y2 - bar.y1 + 1, 43);
  // A negative c1 reverses the sense that the sign of the phase stands for; a phase of 0 gives
  // "L".
  write_text_px(pg_cx - text_width / 4, pg_cy - text_height / 3, (t >= M_PI / 2 ? -1 : 1) * p <= 0 ? "L" : "R");
  const int32_t x = pg_cx + static_cast<int32_t>(2 * pg_radius * p * PHASE_MARKER_SCALE);
  draw_line(x, bar.y1, x, bar.y2 - 1, 15);
}

void pick_pg_mouse_handler() {
  for (int32_t i = 0; i < PG_BUTTON_COUNT; i++) {
    if (pg_window_open && point_in_box(pg_buttons[i], mouse_cursor_x, mouse_cursor_y)) {
      pg_window.drag_x = NO_WINDOW_DRAG;
      install_mouse_handler(pg_button_callback, i + 1);
      return;
    }
  }
  install_mouse_handler(release_mouse, 1);
}

// release_pg_box has no case for the edges, so the release of an edge only rebuilds the graph
// where the drag left it.
void pg_button_callback() {
  const int32_t box = mouse_button_number - 1;
  if (mouse_left_state != 2) {
    if (box <= 3) drag_window_step(pg_window);
    return;
  }
  end_mouse_action();
  release_pg_box(box);
  make_pg_window(1);
}

int32_t pg_help_number() {
  // Indexed by box number, so the order must follow the button constants; the four edges share one
  // entry.
  static const int32_t box_help[PG_BUTTON_COUNT] = {101, 101, 101, 101, 55, 56, 54, 57};
  const int32_t box = box_under_mouse(pg_buttons, PG_BUTTON_COUNT);
  return box >= 0 ? box_help[box] : -1;
}

void show_pg_help() { show_help(pg_help_number()); }

// c1 carries the ratio and, by its sign, the half of the circle beyond +-90 degrees; e is c3 / c2.
// For 0 dB at 120 degrees c1 = -0.707, e = -1.732, c2 = 0.354 and c3 = -0.612, which ampl_phase_of
// turns back into the same pair.
Polarization polarization_from_ampl_phase(double ampl_db, double phase_deg) {
  const double sign = phase_deg >= -90 && phase_deg <= 90 ? 1 : -1;
  const double c1 = sign * std::cos(std::atan(std::pow(10.0, ampl_db / 20)));
  const double e = std::tan(phase_deg * DEGREE);
  const double c2 = std::sqrt((1 - c1 * c1) / (e * e + 1));
  return {static_cast<float>(c1), static_cast<float>(c2), static_cast<float>(e * c2)};
}

void set_pol_from_ampl_phase(float ampl_db, float phase_deg) {
  change_polarization(polarization_from_ampl_phase(ampl_db, phase_deg));
  make_pg_window(1);
}
