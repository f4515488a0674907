// The TX graph window (tg): the transmitter's control box in the modes that
// run with the transmitter.

#include <algorithm>
#include <cmath>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/screen_thread.h"
#include "graphs/status_line.h"
#include "tx/tx_buffers.h"
#include "tx/tx_graph.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

// Gives the operator a small movable box for tuning the transmitter, choosing its processor file,
// setting attenuation and mute delays and switching the output. The record tg_par holds both the
// place and the settings, so init_tg_window has to load it before the other routines are used.
// make_tg_window fits the box on the screen, lays out tg_buttons and requests the figures. A press
// goes through pick_tg_mouse_handler, which installs tg_button_handler; on release that acts at
// once or opens an entry field whose done routine checks and stores the value. A new frequency or
// processor file also retunes the hardware.
ButtonBox tg_buttons[TG_BUTTON_COUNT];
int32_t tg_window_open;

namespace {

int32_t tg_window_index = -1;
// graph_window_rect points at this copy, so it has to agree with tg_par; place_tg_window sets
// both.
WindowRect tg_placed_rect;
// The mouse position at the previous step of a drag; x -10000 before the
// first step.
int32_t drag_x = -10000;
int32_t drag_y;

WindowRect tg_rect() { return record_rect(tg_par); }

// avoid_window_overlap works on the wanted place, and the result is written back to tg_par so that
// the boxes laid out next and the saved record match the window on the screen.
void place_tg_window() {
  new_window_width = 21 * text_width;
  new_window_height = 3 * text_height + 12;
  tg_placed_rect = tg_rect();
  avoid_window_overlap(tg_placed_rect);
  set_window_size(tg_placed_rect);
  set_record_rect(tg_par, tg_placed_rect);
}

void request_tg_redraw() { screen_request[SCREQ_TG_UPDATE]++; }

// A box beside another, on the same rows.
ButtonBox box_at(int32_t x1, int32_t width, const ButtonBox& rows) { return {x1, x1 + width, rows.y1, rows.y2}; }
// A box whose bottom edge is two pixels above `below`.
ButtonBox box_above(int32_t x1, int32_t width, const ButtonBox& below, int32_t height) {
  const int32_t y2 = below.y1 - 2;
  return {x1, x1 + width, y2 - height, y2};
}

// The rows are built from the bottom up, each from the one below: frequency, then processor file
// and attenuation, then switch and mute delays. The order of the statements therefore matters. The
// coordinates are absolute and go stale during a drag until make_tg_window lays them out again.
void lay_out_tg_boxes() {
  const int32_t tw = text_width, th = text_height;
  const int32_t row = tg_par.ybottom - th / 2 - 2;
  ButtonBox* b = tg_buttons;
  make_button(tg_par.xleft + tw, row, b, TG_FREQ_DOWN, 25);
  b[TG_FREQ] = box_at(b[TG_FREQ_DOWN].x2 + tw / 2 - 2, 13 * tw, b[TG_FREQ_DOWN]);
  make_button(b[TG_FREQ].x2 + tw, row, b, TG_FREQ_UP, 24);
  b[TG_PROC] = box_above(tg_par.xleft + 2, 15 * tw / 2, b[TG_FREQ_DOWN], th + 1);
  b[TG_ATT] = box_at(b[TG_PROC].x2 + tw / 2, 25 * tw / 2, b[TG_PROC]);
  b[TG_ON_OFF] = box_above(tg_par.xleft + 2, 7 * tw / 2, b[TG_PROC], th + 2);
  // In other modes this box keeps what clear_buttons left in it.
  if (rx_mode == MODE_RADAR) b[TG_RADAR] = box_at(b[TG_FREQ_UP].x1 + 2, 11 * tw / 2, b[TG_FREQ_DOWN]);
  b[TG_MUTE_ON] = box_at(b[TG_ON_OFF].x2 + 2, 15 * tw / 2, b[TG_ON_OFF]);
  b[TG_MUTE_OFF] = box_at(b[TG_ON_OFF].x2 + 15 * tw / 2 + 4, 15 * tw / 2, b[TG_ON_OFF]);
}

// Called repeatedly while an edge is held. The first call only notes the mouse position; later
// ones shift the record by the movement since the previous call, so the window follows without
// jumping to the pointer.
void move_tg_window() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (drag_x == -10000) {
    drag_x = x;
    drag_y = y;
    return;
  }
  const int32_t dx = x - drag_x, dy = y - drag_y;
  if (dx == 0 && dy == 0) return;
  drag_x = x;
  drag_y = y;
  pause_screen();
  // The old frame is painted over in colour 0 before the record changes, because tg_rect reads the
  // record.
  draw_window_frame_border(tg_rect(), 0);
  tg_par.xleft += dx;
  tg_par.xright += dx;
  tg_par.ytop += dy;
  tg_par.ybottom += dy;
  place_tg_window();
  draw_window_frame_border(tg_rect(), 15);
  // The saved area grows along the whole path, so that make_tg_window(1) can clear everything the
  // drag has drawn over.
  widen_mouse_rect(tg_rect());
  resume_thread(THREAD_SCRE);
}

void end_tg_press() {
  end_mouse_action();
  make_tg_window(1);
}

// Edges of an entry field in the graph: a column and the row above a box.
void open_tg_entry(int32_t kind, const ButtonBox& box, int32_t columns, int32_t up, int32_t width,
                   void (*done)()) {
  open_entry_field(kind, box.x1 + columns * text_width + 3, box.y2 - text_height + up, width, done);
}

void tg_file_number_entered() {
  const int32_t old = tg_par.spproc_no;
  tg_par.spproc_no = std::clamp(entry_field_int, 0, 99);
  // If the new file can't be read, the old number is put back and its file read again, so number
  // and parameters stay a pair.
  if (!read_tx_proc_file()) {
    tg_par.spproc_no = old;
    read_tx_proc_file();
  }
  // The carrier offset comes from the file just read and has to be in place before the hardware is
  // tuned.
  if (tx_mode == TXMODE_KEYED) tx_offset_hz = cwproc.carrier_freq;
  set_tx_hardware_frequency();
  save_window_pars(WINPAR_TG);
  request_tg_redraw();
}

void tg_freq_entered() {
  // An entry that is not finite leaves the frequency as it was.
  if (std::isfinite(entry_field_double)) {
    tg_par.freq = entry_field_double;
    set_tx_hardware_frequency();
  }
  request_tg_redraw();
  save_window_pars(WINPAR_TG);
}

void tg_level_entered() {
  // An entry that is not finite keeps the old level. The gain is an amplitude factor: 0 dB gives
  // 1, 20 dB gives 0.1 and the limit of 120 dB gives 0.000001.
  const double level = std::isfinite(entry_field_double) ? entry_field_double : tg_par.level_db;
  tg_par.level_db = std::clamp(level, 0.0, 120.0);
  tx_output_gain = static_cast<float>(std::pow(10.0, -0.05 * tg_par.level_db));
  request_tg_redraw();
  save_window_pars(WINPAR_TG);
}

// The mute delays count receiver blocks; they go into the processor file
// of the mode.
void store_mute_value(int32_t& global, int32_t offset) {
  // Element 0 of the pair is the delay for mute on, element 1 for mute off. With no pair for the
  // mode the value lives only in the global and no file is written.
  int32_t* pair = cwproc_mute_pair();
  global = std::clamp(entry_field_int, 0, 9999);
  if (pair) pair[offset] = global;
  request_tg_redraw();
  if (pair) write_tx_proc_file(0);
}
void tg_mute_on_entered() { store_mute_value(rx_mute_on_blocks, 0); }
void tg_mute_off_entered() { store_mute_value(rx_mute_off_blocks, 1); }

}  // namespace

void set_tg_defaults() {
  tg_par.level_db = 0;
  tg_par.xright = screen_width - text_width;
  tg_par.xleft = screen_width - 22 * text_width;
  tg_par.fq_inc = 0.01;
  tg_par.ybottom = screen_height - 4 * text_height;
  tg_par.ytop = screen_height - 7 * text_height - 12;
  tg_par.spproc_no = 0;
  tg_par.direction = 1;
  tg_par.band_fq = 7.05;
}

void init_tg_window() {
  if (read_window_pars(WINPAR_TG) != 1) set_tg_defaults();
  tg_par.spproc_no = std::clamp(tg_par.spproc_no, 0, 99);
  // The direction is used as a sign in update_tx_mixer, so it is reduced to 1 or -1; zero becomes
  // 1.
  tg_par.direction = tg_par.direction < 0 ? -1 : 1;
  tg_window_index = -1;
  graph_window_open[GRAPH_TG] = &tg_window_open;
  graph_window_rect[GRAPH_TG] = &tg_placed_rect;
  // Each start of the graph begins with the output switched off, whatever it was before.
  tx_output_on = 0;
  make_tg_window(0);
  if (kill_all_flag) return;
  if (read_tx_proc_file())
    set_tx_hardware_frequency();
  else
    tmverr(1428);
}

void make_tg_window(int32_t erase) {
  pause_screen();
  if (erase) clear_window_rect(mouse_saved_rect);
  tg_window_open = 1;
  place_tg_window();
  clear_buttons(tg_buttons, TG_BUTTON_COUNT);
  const WindowRect r = tg_rect();
  register_screen_window(tg_window_index, WINDOW_TG, r.xleft, r.xright, r.ytop, r.ybottom);
  set_edge_boxes(r, tg_buttons);
  draw_window_frame_border(r, 7);
  // Forgets the last drag, so the next one starts by noting its own first position.
  drag_x = -10000;
  set_text_colour(7);
  lay_out_tg_boxes();
  resume_thread(THREAD_SCRE);
  request_tg_redraw();
  save_window_pars(WINPAR_TG);
}

void pick_tg_mouse_handler() {
  if (entry_field_kind != ENTRY_NONE) drop_entry_field();
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  // Boxes are tried in enum order, so an edge wins where it overlaps a button. The handler gets
  // the index plus one.
  for (int32_t i = 0; i < TG_BUTTON_COUNT; i++) {
    if (point_in_box(tg_buttons[i], x, y)) {
      save_mouse_rect(tg_rect());
      install_mouse_handler(tg_button_handler, i + 1);
      return;
    }
  }
  install_mouse_handler(release_mouse, 1);
}

void tg_button_handler() {
  const int32_t n = mouse_button_number;
  const bool released = mouse_left_state == 2;
  // Edges act while the button is held; the boxes below act only on release.
  if (n >= TG_TOP + 1 && n <= TG_RIGHT + 1) {
    if (released)
      end_tg_press();
    else
      move_tg_window();
    return;
  }
  if (!released) return;
  // A network flag of 2 locks all the boxes. A nonzero orvel_state locks only those up to TG_ATT,
  // leaving the output switch and the mute delays usable.
  const bool locked = ui.network_flag == 2 || (n <= TG_ATT + 1 && orvel_state != 0);
  if (locked) {
    end_tg_press();
    return;
  }
  const ButtonBox* b = tg_buttons;
  switch (n - 1) {
    case TG_FREQ_UP:
    case TG_FREQ_DOWN:
      tg_par.freq += n - 1 == TG_FREQ_UP ? tg_par.fq_inc : -tg_par.fq_inc;
      set_tx_hardware_frequency();
      save_window_pars(WINPAR_TG);
      break;
    // Cases that open an entry field return instead of breaking, since end_tg_press would redraw
    // the graph over the field.
    case TG_PROC: end_mouse_action(); open_tg_entry(ENTRY_INTEGER, b[TG_PROC], 5, 1, 2, tg_file_number_entered); return;
    case TG_FREQ: end_mouse_action(); open_tg_entry(ENTRY_DOUBLE, b[TG_FREQ], 0, 1, 11, tg_freq_entered); return;
    case TG_ATT: end_mouse_action(); open_tg_entry(ENTRY_DOUBLE, b[TG_ATT], 4, 1, 5, tg_level_entered); return;
    case TG_ON_OFF: tx_output_on = tx_output_on ? 0 : 1; break;
    case TG_MUTE_ON: end_mouse_action(); open_tg_entry(ENTRY_INTEGER, b[TG_MUTE_ON], 4, 0, 3, tg_mute_on_entered); return;
    case TG_MUTE_OFF: end_mouse_action(); open_tg_entry(ENTRY_INTEGER, b[TG_MUTE_OFF], 3, 0, 4, tg_mute_off_entered); return;
    default: break;
  }
  end_tg_press();
}

void new_tx_frequency() {
  // From kHz to MHz: 7050 becomes 7.05.
  tg_par.freq = selected_freq_khz * 0.001;
  set_tx_hardware_frequency();
  request_tg_redraw();
  save_window_pars(WINPAR_TG);
}

int32_t tg_help_number() {
  // Indexed by TgBox: the four edges share one entry, and boxes after TG_ATT have none.
  static const int32_t box_help[TG_ATT + 1] = {101, 101, 101, 101, 104, 103, 106, 105, 107};
  for (int32_t i = 0; i <= TG_ATT; i++)
    if (point_in_box(tg_buttons[i], mouse_cursor_x, mouse_cursor_y)) return box_help[i];
  return -1;
}

void show_tg_help() {
  const int32_t n = tg_help_number();
  if (n >= 0) show_help(n);
}
