// The EME window: the moon seen from the own and the DX station every 3
// seconds, the DX station by locator or by a call searched in the station
// file, and "Tx pol", the polarization angle to transmit.
#include "graphs/eme_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/eme_database.h"
#include "graphs/graph_windows.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"

// 1 only while the full window is shown; for a minimised one it is 0, which stops update_eg_moon.
int32_t eme_window_open;
ButtonBox eg_buttons[EG_BUTTON_COUNT];
int32_t eg_dx_selected;
char eg_dx_call[13];
char eg_dx_locator[7];
// Degrees, north and east positive; the distance below is in kilometres and the bearing in
// radians.
double eg_dx_latitude;
double eg_dx_longitude;
double eg_dx_distance;
double eg_dx_bearing;
// Also steers the drawing: above 1 the list of calls takes the lower lines, and update_eg_moon
// stays quiet so that its text does not overwrite the list.
int32_t eg_match_count;
int32_t eg_matches[EG_MAX_MATCHES];

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEGREE = PI / 180;
enum EgBox : int32_t { EG_MINIMISE = 4, EG_LOCATOR = 5, EG_CALL = 6 };
constexpr int32_t CALL_CHARS = 12;

int32_t eg_window_index = -1;
int32_t eg_open;
// A copy of the rectangle in eg_par, at a fixed address for graph_window_rect. During a drag only
// eg_par moves; make_eg_window brings the two together again.
WindowRect eg_placed_rect;
// Set while the window is dragged: the moon lines keep off.
int32_t eg_dragging;
WindowDrag eg_drag;

WindowRect eg_rect() { return record_rect(eg_par); }
// Without a fully read own-station file the window stays a small box whatever minim says, since
// the full one needs the own position.
bool full_window() { return eg_par.minim == 0 && eme_state == 2; }
int32_t x0() { return eg_par.xleft + text_width / 2; }
int32_t locator_row() { return eg_par.ytop + 2 * text_height; }
int32_t call_row() { return eg_par.ytop + 3 * text_height + 2; }

void set_eg_defaults() {
  eg_par.xleft = 15 * text_width;
  eg_par.xright = 17 * text_width;
  eg_par.minim = 1;
  eg_par.ybottom = static_cast<int32_t>(0.7 * screen_height);
  eg_par.ytop = static_cast<int32_t>(0.7 * screen_height - 1.5 * text_height);
}

// The wanted size goes into the new_window globals before the placement runs. The placed rectangle
// is then written back to eg_par, from which the row and column helpers work out their places.
void set_eg_window_size() {
  if (full_window()) {
    new_window_width = 18 * text_width;
    new_window_height = 6 * text_height + 3;
  } else {
    new_window_width = 2 * text_width - 1;
    new_window_height = static_cast<int32_t>(1.5 * text_height) - 1;
  }
  // The window's own placed rectangle: the placement skips it.
  eg_placed_rect = eg_rect();
  avoid_window_overlap(eg_placed_rect);
  set_window_size(eg_placed_rect);
  set_record_rect(eg_par, eg_placed_rect);
}

void write_cut(int32_t x, int32_t y, const char* text, size_t chars) {
  write_text_px(x, y, std::string(text, std::min(std::strlen(text), chars)).c_str());
}

void clear_below_call_row() {
  const int32_t top = call_row() + text_height + 1;
  clear_window_rect(WindowRect{top, eg_par.ybottom - 1, eg_par.xleft + 1, eg_par.xright - 1, 0});
}

void draw_call_box() {
  const ButtonBox& b = eg_buttons[EG_CALL];
  clear_window_rect(WindowRect{b.y1 + 1, b.y2 - 1, b.x1 + 1, b.x2 - 1, 0});
  set_text_colour(10);
  write_text_px(b.x1 + text_width / 2, b.y1 + 2, eg_dx_call);
}

// The DX's locator, bearing and distance, and the call below them.
void draw_dx_texts() {
  const ButtonBox& b = eg_buttons[EG_LOCATOR];
  const int32_t y = locator_row();
  clear_window_rect(WindowRect{y, y + text_height, eg_par.xleft + 1, eg_par.xright - 1, 0});
  button_box_colour = 7;
  draw_button_box(b, "");
  set_text_colour(10);
  write_text_px(b.x1 + text_width / 2, y + 2, eg_dx_locator);
  char text[24];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(eg_dx_bearing / DEGREE));
  write_cut(x0(), y + 2, text, 3);
  std::snprintf(text, sizeof text, "%d", static_cast<int>(eg_dx_distance));
  write_cut(b.x2 + text_width / 2, y + 2, text, 6);
  clear_below_call_row();
  draw_call_box();
  set_text_colour(7);
}

void blank_dx_call() { std::memset(eg_dx_call, ' ', CALL_CHARS); eg_dx_call[CALL_CHARS] = 0; }

// The whole window follows the mouse while an edge is held.
void move_eg_window() {
  // Set even when there is no new rectangle yet, so the moon lines stop from the first call on;
  // make_eg_window clears it.
  eg_dragging = 1;
  WindowRect r;
  if (!next_drag_rect(eg_drag, eg_rect(), r)) return;
  pause_screen();
  draw_window_frame(eg_rect(), 0);
  new_window_width = r.xright - r.xleft;
  new_window_height = r.ybottom - r.ytop;
  set_window_size(r);
  set_record_rect(eg_par, r);
  draw_window_frame(r, 15);
  widen_mouse_rect(r);
  resume_thread(THREAD_SCRE);
}

// The order counts: make_eg_window clears eg_dragging, without which update_eg_moon would return
// at once. The moon lines are then drawn here, so the rebuilt window does not stay empty until the
// next update.
void remake_after_release() {
  end_mouse_action();
  eg_drag = WindowDrag{};
  make_eg_window(1);
  if (!full_window()) return;
  pause_screen();
  update_eg_moon();
  resume_thread(THREAD_SCRE);
}

// q comes out within -90..90 degrees. The half turns that atan loses do not matter, because
// update_eg_moon doubles the difference of two such angles and reduces it by 180.
void station_angles(const MoonSight& m, double latitude, double& q) {
  const double p = latitude * DEGREE;
  const double X = std::sin(p) * std::cos(m.elevation) - std::cos(p) * std::cos(m.azimuth) * std::sin(m.elevation);
  const double Y = std::cos(p) * std::sin(m.azimuth);
  // With Y close to 0 the angle is taken as 90 degrees instead of dividing. If X and Y are both 0
  // the quotient is NaN, which update_eg_moon replaces by 0.
  q = std::fabs(Y) < 0.0001 * std::fabs(X) ? 1.5707964 : std::atan(X / Y);
}

void write_sight(int32_t y, const MoonSight& m) {
  char text[64];
  // The trailing blanks overwrite the tail of a longer earlier text. The cut at 17 characters just
  // holds a long case such as "az=359.9 el=-12.3".
  std::snprintf(text, sizeof text, "az=%.1f el=%.1f      ", m.azimuth / DEGREE, m.elevation / DEGREE);
  text[17] = 0;
  write_text_px(x0(), y, text);
}

// A '?' also accepts the blank padding, so "AB1?" fits the call AB1 as well as AB1C.
bool call_character_matches(char pattern, char call) { return pattern == '?' || pattern == call; }
bool call_ends_at(const char* call, int32_t i) { return i >= CALL_CHARS || call[i] == ' '; }

// Runs of '?' before a '*' and every '*' or '?' after one go: "**", "?*"
// and "*?" all become "*".
std::string normalised_pattern(const char* typed) {
  // call_fits relies on this form: no segment between stars is empty, and none begins with '?',
  // which its scan for the first character would look for literally. "A?*?*B" becomes "A*B".
  std::string p;
  for (const char* c = typed; *c; c++) {
    if (*c == '*') {
      while (!p.empty() && p.back() == '?') p.pop_back();
      if (!p.empty() && p.back() == '*') continue;
    } else if (*c == '?' && !p.empty() && p.back() == '*') {
      continue;
    }
    p += *c;
  }
  return p;
}

// The part before the first star must fit from the start of the call, and each later segment is
// searched for. Unless the pattern ends in a star, the call must end right after the last segment.
// "A*12" on AB12: A fits, 12 is found at position 2, and position 4 is blank, so the call fits.
bool call_fits(const char* call, const std::string& p) {
  const size_t star = p.find('*');
  if (star == std::string::npos) {
    for (size_t i = 0; i < p.size(); i++)
      if (static_cast<int32_t>(i) >= CALL_CHARS || !call_character_matches(p[i], call[i])) return false;
    return call_ends_at(call, static_cast<int32_t>(p.size()));
  }
  for (size_t i = 0; i < star; i++)
    if (!call_character_matches(p[i], call[i])) return false;
  int32_t from = 0, last = -1;
  size_t s = star + 1;
  while (s < p.size()) {
    const size_t next = std::min(p.find('*', s), p.size());
    const std::string segment = p.substr(s, next - s);
    // Only the first place of the segment's first character is tried.
    int32_t at = from;
    while (at < CALL_CHARS && call[at] != segment[0]) at++;
    // Tested before the comparison, which could otherwise read past the 12 characters of the call.
    if (at >= CALL_CHARS || at + static_cast<int32_t>(segment.size()) > CALL_CHARS) return false;
    for (size_t k = 1; k < segment.size(); k++)
      if (!call_character_matches(segment[k], call[at + k])) return false;
    last = at + static_cast<int32_t>(segment.size()) - 1;
    from = last;
    s = next + 1;
  }
  if (p.back() == '*') return true;
  return call_ends_at(call, last + 1);
}

// Two lines of at most 16 characters below the call row; colour 13 when
// the calls do not fit.
void list_matches() {
  std::string lines[2];
  bool fit = true;
  int32_t line = 0;
  for (int32_t m = 0; m < eg_match_count; m++) {
    const char* call = dx_stations[eg_matches[m]].call;
    std::string text(call, static_cast<size_t>(std::find(call, call + CALL_CHARS, ' ') - call));
    // The 1 is the blank between calls: two calls of 7 characters take 15, so a third starts the
    // next line.
    if (!lines[line].empty() && lines[line].size() + 1 + text.size() > 16) line++;
    if (line > 1) {
      fit = false;
      break;
    }
    if (!lines[line].empty()) lines[line] += ' ';
    lines[line] += text;
  }
  set_text_colour(fit ? 10 : 13);
  const int32_t y = call_row() + text_height + 3;
  for (int32_t i = 0; i < 2; i++) write_cut(x0(), y + i * text_height, lines[i].c_str(), 16);
  set_text_colour(7);
}

// The DX from the locator in locator_buf.
void select_dx_from_locator() {
  double lon, lat;
  position_from_locator(lon, lat);
  // Copied after position_from_locator, which may have repaired the characters, so the window
  // shows the locator that was used.
  std::memcpy(eg_dx_locator, locator_buf, 7);
  eg_dx_longitude = lon;
  eg_dx_latitude = lat;
  eg_dx_selected = 1;
  // Otherwise a locator typed after a search with several hits would leave the moon lines switched
  // off.
  eg_match_count = 1;
  great_circle_distance_bearing(eme_own_info.latitude, eme_own_info.longitude, lat, lon, eg_dx_distance,
                                eg_dx_bearing);
  screen_request[SCREQ_EG_UPDATE]++;
  pause_screen();
  draw_dx_texts();
  resume_thread(THREAD_SCRE);
}

// The typed text of the finished entry, without the cursor and the
// padding.
std::string typed_entry() {
  std::string typed(entry_field_text, static_cast<size_t>(std::max(entry_field_count, 0)));
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == 1)) typed.pop_back();
  return typed;
}

}  // namespace

// eme_state must be settled before this runs, as it decides whether stations are loaded and which
// size is drawn. When alt_parfile_name is set, nothing is loaded, registered or drawn.
void init_eg_window() {
  if (!alt_parfile_name.empty()) return;
  if (read_window_pars(WINPAR_EG) != 1 || (eg_par.minim != 0 && eg_par.minim != 1)) set_eg_defaults();
  if (eme_state == 2 && !load_dx_stations()) return;
  eg_dx_selected = 0;
  eg_match_count = 0;
  blank_dx_call();
  eg_dx_locator[0] = 0;
  eg_window_index = -1;
  graph_window_open[GRAPH_EG] = &eg_open;
  graph_window_rect[GRAPH_EG] = &eg_placed_rect;
  make_eg_window(0);
}

// With redraw set, mouse_saved_rect is cleared first, so pick_eg_mouse_handler must have saved the
// old window there. init_eg_window passes 0, as nothing is on the screen yet.
void make_eg_window(int32_t redraw) {
  pause_screen();
  if (redraw) clear_window_rect(mouse_saved_rect);
  eg_dragging = 0;
  eme_window_open = full_window() ? 1 : 0;
  set_eg_window_size();
  const WindowRect r = eg_rect();
  // Emptied before the boxes are set again, so a minimised window keeps no locator or call box
  // from the full one.
  clear_buttons(eg_buttons, EG_BUTTON_COUNT);
  register_screen_window(eg_window_index, WINDOW_EG, r.xleft, r.xright, r.ytop, r.ybottom);
  set_edge_boxes(r, eg_buttons);
  draw_window_frame(r, 7);
  set_text_colour(7);
  if (eme_window_open) {
    const int32_t loc_x = r.xleft + static_cast<int32_t>(4.5 * text_width) - 1;
    eg_buttons[EG_LOCATOR] = {loc_x, loc_x + static_cast<int32_t>(6.5 * text_width), locator_row(),
                              locator_row() + text_height};
    const int32_t call_x = r.xleft + static_cast<int32_t>(2.5 * text_width) - 1;
    eg_buttons[EG_CALL] = {call_x, call_x + static_cast<int32_t>(12.5 * text_width), call_row(),
                           call_row() + text_height};
    button_box_colour = 7;
    draw_button_box(eg_buttons[EG_LOCATOR], "");
    draw_button_box(eg_buttons[EG_CALL], "");
    make_button(r.xleft + text_width - 1, call_row() + text_height / 2, eg_buttons, EG_MINIMISE, 'X');
    // The DX outlives a move or a minimising, so its texts are put back.
    if (eg_dx_selected) draw_dx_texts();
  } else {
    make_button(r.xleft + text_width - 1, r.ybottom - text_height / 2 - 1, eg_buttons, EG_MINIMISE, 'X');
  }
  eg_open = 1;
  resume_thread(THREAD_SCRE);
  save_window_pars(WINPAR_EG);
}

void pick_eg_mouse_handler() {
  if (entry_field_kind != ENTRY_NONE) drop_entry_field();
  const int32_t i = box_under_mouse(eg_buttons, EG_BUTTON_COUNT);
  if (i < 0 || (pending_mouse_command & WINDOW_RIGHT_BUTTON)) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  save_mouse_rect(eg_rect());
  // The number handed over is one above the box index; eg_button_callback takes the 1 off again.
  install_mouse_handler(eg_button_callback, i + 1);
}

void eg_button_callback() {
  const int32_t box = mouse_button_number - 1;
  const bool released = mouse_left_state == 2;
  // The edges act while the button is held and finish on its release; the other boxes wait for the
  // release.
  if (box >= 0 && box <= 3) {
    if (released)
      remake_after_release();
    else
      move_eg_window();
    return;
  }
  if (box < EG_MINIMISE || box > EG_CALL) {
    tmverr(872);
    return;
  }
  if (!released) return;
  const ButtonBox& b = eg_buttons[box];
  if (box == EG_MINIMISE) {
    eg_par.minim = !eg_par.minim;
    remake_after_release();
    return;
  }
  // The press stays pending until the entry is complete: its completion
  // runs when the press is served.
  mouse_left_state = 0;
  if (box == EG_LOCATOR) {
    // A typed locator belongs to no known call, so the call of the earlier DX is dropped.
    blank_dx_call();
    open_entry_field(ENTRY_TEXT, b.x1 + text_width / 2, locator_row() + 2, 6, set_eg_dx_locator);
  } else {
    open_entry_field(ENTRY_TEXT, b.x1 + text_width / 2, call_row() + 2, CALL_CHARS, search_eg_calls);
  }
}

void show_eg_help() {
  const int32_t i = box_under_mouse(eg_buttons, EG_BUTTON_COUNT);
  if (i < 0) return;
  static const int32_t box_help[EG_BUTTON_COUNT] = {101, 101, 101, 101, 70, 71, 72};
  show_help(box_help[i]);
}

void set_eg_dx_locator() {
  const std::string typed = typed_entry();
  // Blanks fill up a short entry, and position_from_locator then replaces them: "JO22" ends as
  // JO22ll.
  std::memset(locator_buf, ' ', 6);
  std::memcpy(locator_buf, typed.data(), std::min<size_t>(typed.size(), 6));
  select_dx_from_locator();
}

// The matches are indices into dx_stations in its order, at most room of them. The length is
// tested after normalising: "A**" shrinks to "A*" and finds nothing.
int32_t find_eg_calls(const char* typed, int32_t* matches, int32_t room) {
  const std::string p = normalised_pattern(typed);
  if (p.size() < 3) return 0;
  int32_t found = 0;
  for (int32_t i = 0; i < dx_station_count && found < room; i++)
    if (call_fits(dx_stations[i].call, p)) matches[found++] = i;
  return found;
}

void search_eg_calls() {
  const std::string typed = typed_entry();
  eg_match_count = find_eg_calls(typed.c_str(), eg_matches, EG_MAX_MATCHES);
  // Too short a pattern drops the DX. A longer one that fits no call leaves the earlier DX and its
  // moon lines in place, with only the call blanked.
  if (normalised_pattern(typed.c_str()).size() < 3) eg_dx_selected = 0;
  blank_dx_call();
  if (eg_match_count == 1) {
    const DxStation& s = dx_stations[eg_matches[0]];
    std::memcpy(eg_dx_call, s.call, CALL_CHARS);
    if (s.latitude != DX_UNKNOWN && s.west_longitude != DX_UNKNOWN) {
      // The station file counts longitude to the west and the locator to the east, hence the sign.
      // The DX position then becomes the centre of the sub-square, not the position in the file.
      locator_from_position(-s.west_longitude, s.latitude);
      select_dx_from_locator();
      return;
    }
    // A station of unknown position is named but cannot be the DX.
    eg_dx_selected = 0;
  }
  pause_screen();
  clear_below_call_row();
  draw_call_box();
  if (eg_match_count > 1) list_matches();
  resume_thread(THREAD_SCRE);
}

void update_eg_moon() {
  if (eg_match_count > 1 || eg_dragging || eme_state != 2 || !eme_window_open) return;
  const double t = get_utc_seconds() + 3600.0 * eme_own_info.utc_correction;
  const MoonSight own = moon_sight(t, eme_own_info.latitude, eme_own_info.longitude, false);
  set_text_colour(7);
  write_sight(eg_par.ytop + 2, own);
  if (!eg_dx_selected) return;
  const MoonSight dx = moon_sight(t, eg_dx_latitude, eg_dx_longitude, true);
  set_text_colour(10);
  write_sight(eg_par.ytop + text_height + 1, dx);
  double q_own, q_dx;
  station_angles(own, eme_own_info.latitude, q_own);
  station_angles(dx, eg_dx_latitude, q_dx);
  // With q_dx at 20 degrees, q_own at 50 and pg_angle_shown 15 this gives -45. fmod keeps the
  // sign, so 180 is added below and 135 is shown; the result stays within 0..179.
  double shown = std::trunc(2 * (q_dx - q_own) / DEGREE + pg_angle_shown);
  if (!std::isfinite(shown)) shown = 0;
  shown = std::fmod(shown, 180);
  const int32_t n = static_cast<int32_t>(shown < 0 ? shown + 180 : shown);
  char text[24];
  // The blanks after the number wipe the last digits of a longer one shown before.
  std::snprintf(text, sizeof text, "Tx pol %d   ", n);
  write_text_px(eg_par.xleft + static_cast<int32_t>(1.5 * text_width), call_row() + text_height + text_height / 2,
                text);
  set_text_colour(7);
}
