// Window egr: the Elektor board's aerial input, frequency step, crystal
// trim, LO frequency and preselector, with arrows for each and entries.
#include <algorithm>
#include <cstdio>
#include <string>

#include "drivers/elektor.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_windows.h"

// The window gets this table with a count and the address of egr_par.xleft, so position is the
// only link between a key and its value. A key added or moved here needs the same change in the
// record.
const char* const egr_par_keys[EGR_KEY_COUNT] = {
    "egr_xleft",         "egr_ytop",          "mux_number",        "xtal_fine_0.1-0.8", "xtal_fine_0.4-1.6",
    "xtal_fine_0.8-3.2", "xtal_fine_2-8",     "xtal_fine_4-16",    "xtal_fine_10-30",   "freq_incr_0.1-0.8",
    "freq_incr_0.4-1.6", "freq_incr_0.8-3.2", "freq_incr_2-8",     "freq_incr_4-16",    "freq_incr_10-30",
    "offs_khz_band_BIG"};

namespace {

constexpr double EGR_WIDTH_CELLS = 60;
constexpr double EGR_HEIGHT_CELLS = 4.8;
// egr_button_handler tests its range with TRIM_UP and PRESELECT_DOWN_1, so these two must stay the
// first and the last.
enum EgrBox : int32_t {
  TRIM_UP = 4,
  TRIM_DOWN,
  STEP_UP,
  STEP_DOWN,
  INPUT_UP,
  INPUT_DOWN,
  PRESELECT_UP_10,
  PRESELECT_DOWN_10,
  PRESELECT_UP_1,
  PRESELECT_DOWN_1,
};
constexpr int32_t STATUS_CHARS = 29;
constexpr int32_t BOX_INDEX_FAULT = 211053;
constexpr int32_t STATUS_TOO_LONG = 3413400;
// Indexed directly by rx_mode, so the order must be that of the modes from MODE_WCW to MODE_QRSS.
constexpr const char* mode_tags[] = {"WCW", "NCW", "HSMS", "SSB", "FM ", "AM ", "QRSS"};

void draw_egr_contents();

int32_t px(double cells) { return static_cast<int32_t>(cells * text_width); }
int32_t py(double cells) { return static_cast<int32_t>(cells * text_height); }

// "<text>" followed by blanks, cut to `chars`.
std::string cut(const char* format, int32_t value, size_t chars) {
  // The step and trim formats end in eight blanks, so a value of 1 and one of 1000 both give more
  // than 25 characters and are cut to the same length.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  std::string s = text;
  if (s.size() > chars) s.resize(chars);
  return s;
}

// Drawn in this mode: a new mode's list no longer holds the last one's
// window until it is drawn again. The caller holds the board's lock.
bool egr_window_up() {
  // The index alone is not enough: it is -1 before the window is placed, and after a mode change
  // it can lie past the list or point at another window's entry.
  const int32_t i = egr_window.list_index;
  return egr_par.window_active && i >= 0 && i < no_of_screen_windows && screen_window_list[i].type == WINDOW_EGR;
}

// A copy of the shared values, taken under the lock so that the drawing itself can run without it.
struct EgrTexts {
  int32_t mux, step, trim, input, preselector, colour;
  int64_t lo_hz;
};

// Takes elektor_lock itself, so a caller must not hold it.
void write_egr_texts() {
  EgrTexts t;
  {
    std::lock_guard lock(elektor_lock);
    if (!egr_window_up()) return;
    // The band is negative until the board is first programmed; band 0 stands in for it.
    const int32_t band = std::max(elektor.band, 0);
    const int32_t r = elektor_bands[band].r;
    // The LO is p * R * 250 Hz, the inverse of p = MHz * 4000 / R: at 10 MHz R is 40 and p is
    // 1000, which gives 10,000,000 Hz.
    t = EgrTexts{egr_par.mux_number, egr_par.freq_incr[band], egr_par.xtal_fine[band], elektor.input,
                 elektor.sent_preselector, elektor.status_colour, static_cast<int64_t>(elektor.p) * r * 250};
  }
  const HardwareWindow& w = egr_window;
  char text[64];
  set_text_colour(14);
  std::snprintf(text, sizeof text, " TAMREL SDR (Elektor USB)   %s",
                rx_mode >= MODE_WCW && rx_mode <= MODE_QRSS ? mode_tags[rx_mode] : "");
  write_hardware_window_text(w, 17.5, 0.35, text);
  set_text_colour(15);
  std::snprintf(text, sizeof text, " Aerial Mux:      %d ", t.mux);
  write_hardware_window_text(w, 0.5, 1.5, text);
  write_hardware_window_text(w, 1.5, 2.5, cut("Freq incr (Khz): %d        ", t.step, 25).c_str());
  write_text_px(w.rect.xleft + px(1.5), w.rect.ytop + py(3.5) + 1, cut("Fine tune Xtal : %d        ", t.trim, 25).c_str());
  const std::string lo = elektor_frequency_text(t.lo_hz);
  std::string preselect = "Preselect: none    ";
  if (t.input >= FIRST_CURVE_INPUT && t.input < FIRST_CURVE_INPUT + PRESELECTOR_CURVES) {
    std::snprintf(text, sizeof text, "Preselect: %d     %5d", t.input - 2, t.preselector);
    preselect = text;
  }
  if (preselect.size() > 22) preselect.resize(22);
  if (lo.size() > STATUS_CHARS || preselect.size() > STATUS_CHARS) tmverr(STATUS_TOO_LONG);
  set_text_colour(t.colour);
  write_hardware_window_text(w, 31, 1.5, lo.c_str());
  write_hardware_window_text(w, 31, 3.5, preselect.c_str());
  set_text_colour(7);
}

// The window's draw callback. It must run without elektor_lock, because set_elektor_frequency and
// write_egr_texts both take that mutex and it is not recursive.
void draw_egr_contents() {
  HardwareWindow& w = egr_window;
  const WindowRect& r = w.rect;
  const int32_t low = r.xleft + px(27.5) + 2, high = r.xleft + px(29) + 2;
  // The arrow rows are measured from the bottom edge, one text height apart: with a height of 16
  // they lie 11, 27 and 43 pixels above it, beside the trim, step and input texts.
  const int32_t line3 = r.ybottom - text_height / 2 - 3;
  const int32_t line2 = r.ybottom - 3 * text_height / 2 - 3;
  const int32_t line1 = r.ybottom - 5 * text_height / 2 - 3;
  make_hardware_arrow(w, TRIM_DOWN, ARROW_DOWN, low, line3);
  make_hardware_arrow(w, TRIM_UP, ARROW_UP, high, line3);
  make_hardware_arrow(w, STEP_DOWN, ARROW_DOWN, low, line2);
  make_hardware_arrow(w, STEP_UP, ARROW_UP, high, line2);
  make_hardware_arrow(w, INPUT_DOWN, ARROW_DOWN, low, line1);
  make_hardware_arrow(w, INPUT_UP, ARROW_UP, high, line1);
  const int32_t preselect_y = r.ybottom - text_height / 2 - 4;
  make_hardware_arrow(w, PRESELECT_DOWN_10, ARROW_DOWN, r.xleft + px(54), preselect_y);
  make_hardware_arrow(w, PRESELECT_DOWN_1, ARROW_DOWN, r.xleft + px(55.5), preselect_y);
  make_hardware_arrow(w, PRESELECT_UP_1, ARROW_UP, r.xleft + px(57), preselect_y);
  make_hardware_arrow(w, PRESELECT_UP_10, ARROW_UP, r.xleft + px(58.5), preselect_y);
  const int32_t divider = r.ytop + py(1.3);
  draw_line(r.xleft + px(30.5), divider, r.xleft + px(30.5), r.ybottom, 7);
  draw_line(r.xleft, divider, r.xright, divider, 7);
  // A trim changed by the window reaches the board here.
  set_elektor_frequency();
  write_egr_texts();
}

void redraw_egr_window() { draw_hardware_window(egr_window); }

// The value goes to the board but not into the curve, unlike the arrows' changes; the next value
// sent from the curve replaces it.
void preselector_entered() {
  {
    std::lock_guard lock(elektor_lock);
    send_elektor_preselector_locked(std::clamp(entry_field_int, 0, 255));
  }
  draw_egr_texts();
}

// Only the record changes here. The redraw runs set_elektor_frequency, which sees that the trim
// differs from the one last sent and programs the board.
void trim_entered() {
  {
    std::lock_guard lock(elektor_lock);
    egr_par.xtal_fine[std::max(elektor.band, 0)] = std::clamp(entry_field_int, 0, 255);
  }
  redraw_egr_window();
}

// The step is kept in kHz and fq_inc in MHz, so 20 becomes 0.02. The board is not concerned, and
// redrawing the texts is enough.
void step_entered() {
  {
    std::lock_guard lock(elektor_lock);
    const int32_t band = std::max(elektor.band, 0);
    egr_par.freq_incr[band] = std::clamp(entry_field_int, 1, 1000);
    fg_par.fq_inc = egr_par.freq_incr[band] * 0.001;
  }
  draw_egr_texts();
}

// Input 0..7 at once; the automatic input sets the board for "Center
// freq", which chooses it. The preselector follows either way.
void choose_input_locked(int32_t input) {
  // Stored first, because program_elektor_locked reads mux_number to decide between a fixed and an
  // automatic input.
  egr_par.mux_number = input;
  if (input == ELEKTOR_MUX_AUTOMATIC)
    program_elektor_locked(fg_par.center_freq);
  else
    set_elektor_input_locked(input);
  apply_elektor_preselector_locked();
}

void input_entered() {
  {
    std::lock_guard lock(elektor_lock);
    choose_input_locked(std::clamp(entry_field_int, 0, ELEKTOR_MUX_AUTOMATIC));
  }
  redraw_egr_window();
}

// Changes the record, the curve or the input under one lock; the handler redraws after it is
// released, and that redraw carries a new trim to the board.
void press_egr_box(int32_t box) {
  std::lock_guard lock(elektor_lock);
  const int32_t band = std::max(elektor.band, 0);
  int32_t& trim = egr_par.xtal_fine[band];
  int32_t& step = egr_par.freq_incr[band];
  // Tests the input the board is set to rather than mux_number, so the preselector arrows also
  // work when the automatic choice landed on a curve input.
  const bool curve_input = elektor.input >= FIRST_CURVE_INPUT && elektor.input < FIRST_CURVE_INPUT + PRESELECTOR_CURVES;
  // Before a first transfer the sent value is negative; it counts as 0, so an up arrow of 10 then
  // gives 10.
  const int32_t preselector = std::max(elektor.sent_preselector, 0);
  switch (box) {
    case TRIM_UP: trim = std::min(trim + 1, 255); break;
    case TRIM_DOWN: trim = std::max(trim - 1, 0); break;
    case STEP_UP:
      if (step < 1000) step++;
      fg_par.fq_inc = step * 0.001;
      break;
    case STEP_DOWN:
      // A step of 0 would leave the frequency arrows without effect.
      if (step > 1) step--;
      fg_par.fq_inc = step * 0.001;
      break;
    case INPUT_UP: choose_input_locked(std::min(egr_par.mux_number + 1, ELEKTOR_MUX_AUTOMATIC)); break;
    case INPUT_DOWN: choose_input_locked(std::max(egr_par.mux_number - 1, 0)); break;
    case PRESELECT_UP_10:
      // Besides sending the value, this stores it as a curve point at the present readout
      // frequency, so the arrows reshape the curve.
      if (curve_input) set_elektor_curve_value_locked(std::min(preselector + 10, 255));
      break;
    case PRESELECT_DOWN_10:
      if (curve_input) set_elektor_curve_value_locked(std::max(preselector - 10, 0));
      break;
    case PRESELECT_UP_1:
      if (curve_input) set_elektor_curve_value_locked(std::min(preselector + 1, 255));
      break;
    case PRESELECT_DOWN_1:
      if (curve_input) set_elektor_curve_value_locked(std::max(preselector - 1, 0));
      break;
    default: break;
  }
}

void egr_button_handler() {
  const std::optional<int32_t> box = released_hardware_button(egr_window, LockedBorders::STILL);
  if (!box) return;
  // Any other number would fall through the switch unnoticed, so it is reported as a fatal error
  // instead.
  if (*box < TRIM_UP || *box > PRESELECT_DOWN_1) {
    tmverr(BOX_INDEX_FAULT);
    return;
  }
  press_egr_box(*box);
  redraw_egr_window();
}

}  // namespace

HardwareWindow egr_window = {"egr", WINDOW_EGR, EGR_WIDTH_CELLS, EGR_HEIGHT_CELLS, egr_par_keys, EGR_KEY_COUNT,
                             &egr_par.xleft, draw_egr_contents, {}, {}, -1};

// For callers that do not hold elektor_lock. The lock is dropped before drawing because
// write_egr_texts takes it again, and it repeats the test since the window may be gone by then.
void draw_egr_texts() {
  {
    std::lock_guard lock(elektor_lock);
    if (!egr_window_up()) return;
  }
  // The readout calls from the screen thread itself.
  draw_with_screen_paused(write_egr_texts);
}

// An arrow gets the button handler; elsewhere the click is released, and a click on a number opens
// an entry field over it, unless the window is locked.
void egr_mouse_hit_test() {
  const HardwareWindow& w = egr_window;
  const int32_t box = hardware_window_box(w);
  if (box >= 0) {
    save_mouse_rect(w.rect);
    install_mouse_handler(egr_button_handler, box + 1);
    return;
  }
  install_mouse_handler(release_mouse, 1);
  if (hardware_window_locked()) return;
  // The position in text cells, with fractions, so the limits below hold for every font size.
  const double x = static_cast<double>(mouse_cursor_x - w.rect.xleft) / text_width;
  const double y = static_cast<double>(mouse_cursor_y - w.rect.ytop) / text_height;
  int32_t mux;
  {
    std::lock_guard lock(elektor_lock);
    mux = egr_par.mux_number;
  }
  const int32_t left = w.rect.xleft, top = w.rect.ytop;
  // The preselector text starts at cell 31 and its value ends 22 characters later, so a
  // three-digit value fills cells 50 to 53.
  if (x > 50 && x < 54 && y > 3.8 && mux >= FIRST_CURVE_INPUT && mux < FIRST_CURVE_INPUT + PRESELECTOR_CURVES) {
    open_entry_field(ENTRY_INTEGER, left + px(50), top + py(3.6), 3, preselector_entered);
    return;
  }
  // The three numbers on the left start at cell 18.5, after 17 or 18 characters of label; the
  // arrows begin further right, at 27.5.
  if (x <= 18 || x >= 25) return;
  // Tested from the bottom row upwards: y = 3.0 fails the first test and opens the step. A click
  // at 1.5 or above, on the title, opens nothing.
  if (y > 3.5)
    open_entry_field(ENTRY_INTEGER, left + px(18.5), top + py(3.6), 4, trim_entered);
  else if (y > 2.5)
    open_entry_field(ENTRY_INTEGER, left + px(18.5), top + py(2.4) + 2, 5, step_entered);
  else if (y > 1.5)
    open_entry_field(ENTRY_INTEGER, left + px(18.5), top + py(1.4) + 2, 1, input_entered);
}
