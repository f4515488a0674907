// What every graph window shares: the help routines the frame calls, the
// wide graph's waterfall ring, and the kit each window is built from.
//
// A window has an init routine (reads its record or takes the defaults and
// checks it), a make routine with a redraw flag (pauses the screen thread,
// clears the old area when asked, places the window, lays out its boxes,
// registers it in `screen_window_list`, draws the frame, saves the record,
// resumes the screen thread), a help routine (help number by box), a pick
// routine (installs a mouse handler with the box number), button callbacks
// and the updaters that the screen thread runs from `screen_updaters`.
#pragma once

#include <cstdint>

#include "frame/events.h"
#include "frame/threads.h"
#include "frame/window_rects.h"

// The help of a window: picks the entry for the mouse position in the
// window and shows it with show_help, which leaves tmv_inkey 0.
void show_wg_help();
void show_hg_help();
void show_fg_help();
void show_rg_help();
void show_bg_help();
void show_pg_help();
void show_cg_help();
void show_eg_help();
void show_mg_help();

// The wide graph's waterfall ring of int16 values, -32768 for no data, and
// its size in values.
constexpr int16_t WATERFALL_NO_DATA = -32768;
extern int16_t* wg_waterfall;
extern int32_t wg_waterfall_ring;

// The rectangle of the window in which the current mouse action began; a
// remake with the redraw flag clears it first. A drag widens it to every
// place the window took on the way.
extern WindowRect mouse_saved_rect;
void save_mouse_rect(const WindowRect& rect);
void widen_mouse_rect(const WindowRect& rect);
// A window dragged by an edge follows the pointer: the pointer's position
// at the drag's last step, -1 before its first.
struct WindowDrag {
  int32_t x = -1;
  int32_t y = -1;
};
// `from` moved by the pointer's move since the last step into `to`; false
// on the first step and when the pointer did not move.
bool next_drag_rect(WindowDrag& drag, const WindowRect& from, WindowRect& to);
// The rectangle at the head of a window's record, for the records without
// a divider, and its setter.
template <class Record>
WindowRect record_rect(const Record& p) {
  return {p.ytop, p.ybottom, p.xleft, p.xright, 0};
}
template <class Record>
void set_record_rect(Record& p, const WindowRect& r) {
  p.ytop = r.ytop;
  p.ybottom = r.ybottom;
  p.xleft = r.xleft;
  p.xright = r.xright;
}

// Colour 0 over the rectangle, edges included.
void clear_window_rect(const WindowRect& rect);
// A box with a new label: cleared from one pixel left of and above it,
// then outlined in the box colour with the label; nothing for a box that
// is absent or off the screen.
void draw_cleared_button_box(const ButtonBox& box, const char* label);

// Boxes 0..3 of a window are its edges, three pixels deep: top, bottom,
// left, right.
void set_edge_boxes(const WindowRect& rect, ButtonBox* boxes);
// The index of the last of `count` boxes that holds the mouse; -1 none.
int32_t box_under_mouse(const ButtonBox* boxes, int32_t count);
bool point_in_box(const ButtonBox& box, int32_t x, int32_t y);

// The box number (index + 1, or 1 outside every box) the handler of the
// current press was installed with.
extern int32_t mouse_button_number;
void install_mouse_handler(void (*handler)(), int32_t button);
// Ends the current press: no handler, both buttons idle, no command.
void end_mouse_action();

// Opens an entry field of `kind` (EntryFieldKind) at pixel (x, y), `width`
// characters wide; `done` runs on the serving thread once ENTER ended it.
// Must not be called while the caller holds the screen thread paused.
void open_entry_field(int32_t kind, int32_t x, int32_t y, int32_t width, void (*done)());
// Drops an open entry field without running its completion.
void drop_entry_field();

// Changes settings that the screen thread draws from and the wideband stage
// reads while it corrects and sums: with the screen thread paused and under
// critical section 1, in that order (the screen thread takes the section
// itself, so it must be paused first).
template <class Change>
void change_graph_settings(Change change) {
  pause_screen();
  enter_critical(1);
  change();
  leave_critical(1);
  resume_thread(THREAD_SCRE);
}
