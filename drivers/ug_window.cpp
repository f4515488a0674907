// Window ug: the CAT link's title, transceiver, serial port, the "K3 RX last
// 3 digits" entry and three status lines.
#include <cstdio>
#include <cstring>

#include "drivers/cat.h"
#include "drivers/ports.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_windows.h"

// Shows the CAT link in a small window, lets the user change the port number and the last three
// receive digits, and opens the link at start-up. init_ug_window reads the parameters, opens the
// port and then draws the window if the receive mode has one. Clicks enter through
// ug_mouse_hit_test, which installs a release handler or opens an entry field; what they change is
// then shown by draw_ug_texts. A new port number only raises ug.restart_requested; the port itself
// is not reopened by the click. The keys go with the values from ug_par.xleft onward, so both must
// keep the same order.
const char* const ug_par_keys[UG_KEY_COUNT] = {
    "ug_xleft",           "ug_ytop",             "serport_number",       "transceiver_number",
    "offs_hz_band_0-2.5", "offs_hz_band_2.5-5",  "offs_hz_band_5-9",     "offs_hz_band_9-12",
    "offs_hz_band_12-16", "offs_hz_band_16-19",  "offs_hz_band_19-23",   "offs_hz_band_23-26",
    "offs_hz_band_26-40", "offs_hz_band_40-100", "offs_hz_band_100-300", "offs_hz_band_BIG",
    "offs_khz_band_0-2.5", "offs_khz_band_2.5-5", "offs_khz_band_5-9",   "offs_khz_band_9-12",
    "offs_khz_band_12-16", "offs_khz_band_16-19", "offs_khz_band_19-23", "offs_khz_band_23-26",
    "offs_khz_band_26-40", "offs_khz_band_40-100", "offs_khz_band_100-300", "offs_khz_band_BIG"};

namespace {

constexpr double UG_WIDTH_CELLS = 58;
constexpr double UG_HEIGHT_CELLS = 4.8;
constexpr int32_t PORT_UP = 8;
constexpr int32_t PORT_DOWN = 9;
constexpr int32_t UNUSED_UP = 10;
constexpr int32_t UNUSED_DOWN = 11;
constexpr int32_t BOX_INDEX_FAULT = 211053;

void draw_ug_contents();

// Cells become pixels cut toward zero: with text_height 16, py(1.3) is 20.8 and gives 20.
int32_t px(double cells) { return static_cast<int32_t>(cells * text_width); }
int32_t py(double cells) { return static_cast<int32_t>(cells * text_height); }

// Writes the texts and then the parameter file, so a redraw is also what saves a changed port
// number.
void write_ug_texts() {
  const HardwareWindow& w = ug_window;
  char text[128];
  set_text_colour(11);
  write_hardware_window_text(w, 0.5, 0.35, "TAMREL-K3");
  set_text_colour(14);
  // The number indexes the table unchecked here; init_ug_window has already held it below the end
  // row.
  std::snprintf(text, sizeof text, "   CAT FREQUENCY CONTROL FOR TRX: %s ", cat_transceivers[ug_par.transceiver_number].name);
  write_hardware_window_text(w, 10.5, 0.35, text);
  set_text_colour(15);
  char port[16];
  std::snprintf(port, sizeof port, "COM%d", ug_par.serport_number);
  std::snprintf(text, sizeof text, " SERIAL PORT: %s ", port);
  write_hardware_window_text(w, 0.5, 1.5, text);
  std::snprintf(text, sizeof text, "K3 RX last 3 digits:%03d", cat_rx_last_digits);
  write_hardware_window_text(w, 1.5, 2.5, text);
  write_text_px(w.rect.xleft + px(1.5), w.rect.ytop + py(3.5) + 1, "Enter zero to clear    ");
  // One local copy supplies the colour and the three lines.
  const UgStatus status = copy_ug_status();
  set_text_colour(status.colour);
  for (int32_t i = 0; i < 3; i++) {
    // Padding to the full width lets a short status wipe out the longer one it replaces.
    std::snprintf(text, sizeof text, "%-*s", UG_STATUS_CHARS, status.lines[i]);
    write_hardware_window_text(w, 31, 1.5 + i, text);
  }
  set_text_colour(7);
  write_hardware_window_file(ug_window);
}

void draw_ug_contents() {
  HardwareWindow& w = ug_window;
  const WindowRect& r = w.rect;
  // The lower arrows sit two and a half text rows above the bottom: with text_height 16, at
  // ybottom - 41.
  const int32_t low_y = r.ybottom - 1 - (5 * text_height) / 2;
  const int32_t top_y = r.ytop + py(0.75) - 1;
  make_hardware_arrow(w, PORT_DOWN, ARROW_DOWN, r.xleft + px(27.5) + 2, low_y);
  make_hardware_arrow(w, PORT_UP, ARROW_UP, r.xleft + px(29) + 2, low_y);
  make_hardware_arrow(w, UNUSED_DOWN, ARROW_DOWN, r.xleft + px(55.5) + 2, top_y);
  make_hardware_arrow(w, UNUSED_UP, ARROW_UP, r.xleft + px(57) + 2, top_y);
  const int32_t divider = r.ytop + py(1.3);
  draw_line(r.xleft + px(30.5), divider, r.xleft + px(30.5), r.ybottom, 7);
  draw_line(r.xleft + px(10), r.ytop, r.xleft + px(10), divider, 7);
  draw_line(r.xleft, divider, r.xright, divider, 7);
  write_ug_texts();
}

// A value outside 0 to 999 becomes 0 and is not clamped: -5 gives 0, as does the zero that clears
// the entry.
void rx_digits_entered() {
  const int32_t v = entry_field_int;
  cat_rx_last_digits = v >= 0 && v <= 999 ? v : 0;
  draw_ug_texts();
}

// The number stays within 0 to 999. A step at a limit, such as 999 + 1, leaves it at 999 but still
// asks for a restart.
void change_port_number(int32_t step) {
  int32_t n = ug_par.serport_number + step;
  if (n < 0) n = 0;
  if (n > 999) n = 999;
  ug_par.serport_number = n;
  set_ug_status(15, "PRESS Q TO OPEN SER. PORT", "", "");
  ug.restart_requested = 1;
  draw_ug_texts();
}

void ug_button_handler() {
  const std::optional<int32_t> box = released_hardware_button(ug_window, LockedBorders::STILL);
  if (!box) return;
  switch (*box) {
    case PORT_UP: change_port_number(1); break;
    case PORT_DOWN: change_port_number(-1); break;
    // These arrows are drawn and take clicks, so they need a case of their own to stay out of the
    // fault below.
    case UNUSED_UP:
    case UNUSED_DOWN: break;
    default: tmverr(BOX_INDEX_FAULT);
  }
}

void set_ug_defaults() {
  ug_par = UgParRecord{};
  ug_par.xleft = 60 * text_width;
  ug_par.ytop = (screen_last_line - 4) * text_height;
  ug_par.serport_number = 1;
  ug_par.transceiver_number = 0;
}

// The transceiver rows before the end row.
int32_t transceiver_count() {
  // The end row is the only stop. The table must hold this exact text, trailing blanks included,
  // or the scan runs past it.
  int32_t n = 0;
  while (std::strcmp(cat_transceivers[n].name, "END LIST   ") != 0) n++;
  return n;
}

}  // namespace

HardwareWindow ug_window = {"ug", WINDOW_UG, UG_WIDTH_CELLS, UG_HEIGHT_CELLS, ug_par_keys, UG_KEY_COUNT,
                            &ug_par.xleft, draw_ug_contents, {}, {}, -1};

// With the window closed nothing is written, neither to the screen nor to the parameter file.
void draw_ug_texts() {
  // The status-line routine reports from the screen thread itself, the
  // band choice from inside a retune's pause.
  if (ug.window_open) draw_with_screen_paused(write_ug_texts);
}

void init_ug_window() {
  // A transceiver number outside the table discards the whole record for defaults, while a bad
  // port number further down only resets itself to 1.
  if (!read_hardware_window_file(ug_window) || ug_par.transceiver_number < 0 ||
      ug_par.transceiver_number >= transceiver_count()) {
    set_ug_defaults();
    write_hardware_window_file(ug_window);
  }
  if (ug_par.serport_number < 0 || ug_par.serport_number > 999) ug_par.serport_number = 1;
  // An earlier link is closed before the port is opened again, and a pending restart request is
  // dropped because this open serves it.
  close_serport();
  ug.restart_requested = 0;
  if (open_cat_port() != 0) {
    show_cat_open_error(ug.open_result);
  } else {
    set_ug_status(15, "SERIAL PORT OPEN OK", "", "");
    char answer[4];
    write_serport("K22;", 4);
    read_serport(answer, 4);
    // Polling starts only after a successful open, and after the K22 exchange, whose answer is
    // read but not examined.
    ug.polling = 1;
  }
  place_hardware_window(ug_window);
  ug.window_open = 0;
  // In other modes the link stays as opened above, but no window is drawn and window_open remains
  // 0.
  if (rx_mode < MODE_WCW || rx_mode > MODE_QRSS) return;
  ug_window.list_index = -1;
  ug.window_open = 1;
  draw_hardware_window(ug_window);
}

// Each path leaves a mouse handler installed. Boxes are tried first, and box 0 counts as a hit.
void ug_mouse_hit_test() {
  const HardwareWindow& w = ug_window;
  const int32_t box = hardware_window_box(w);
  if (box >= 0) {
    save_mouse_rect(w.rect);
    install_mouse_handler(ug_button_handler, box + 1);
    return;
  }
  const int32_t x = mouse_cursor_x;
  const int32_t y = mouse_cursor_y;
  // The entry area lies strictly between 18.5 and 25 cells: with text_width 8, pixels 149 to 199
  // from the left edge. A locked window opens no entry.
  if (x > w.rect.xleft + 18.5 * text_width && x < w.rect.xleft + 25 * text_width &&
      y > w.rect.ytop + py(1.3) && !hardware_window_locked()) {
    install_mouse_handler(release_mouse, 1);
    open_entry_field(ENTRY_INTEGER, w.rect.xleft + px(21.5), w.rect.ytop + py(2.4) + 1, 3, rx_digits_entered);
    return;
  }
  install_mouse_handler(release_mouse, 1);
}
