/*
 * Shared mouse and window helpers for the graphs: hit tests, dragging, clearing and entry fields.
 * A press saves the window's rectangle and installs a handler with its button number; a drag
 * widens that rectangle, so a later redraw can clear everything touched.
 */
#include "graphs/graph_windows.h"

#include <algorithm>

#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/screen.h"

WindowRect mouse_saved_rect;
int32_t mouse_button_number;

void save_mouse_rect(const WindowRect& rect) { mouse_saved_rect = rect; }

void widen_mouse_rect(const WindowRect& rect) {
  WindowRect& s = mouse_saved_rect;
  s.ytop = std::min(s.ytop, rect.ytop);
  s.ybottom = std::max(s.ybottom, rect.ybottom);
  s.xleft = std::min(s.xleft, rect.xleft);
  s.xright = std::max(s.xright, rect.xright);
}

bool next_drag_rect(WindowDrag& drag, const WindowRect& from, WindowRect& to) {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  // A negative x marks a drag not yet begun. The first call only records the cursor, so the window
  // does not jump.
  const bool first = drag.x < 0;
  const int32_t dx = x - drag.x, dy = y - drag.y;
  drag.x = x;
  drag.y = y;
  if (first || (dx == 0 && dy == 0)) return false;
  // yborder is copied unshifted; the caller must recompute it.
  to = from;
  to.xleft += dx;
  to.xright += dx;
  to.ytop += dy;
  to.ybottom += dy;
  return true;
}

void clear_window_rect(const WindowRect& r) {
  // A rectangle pulled partly off the screen is cleared where it lies on it.
  int32_t x1 = std::max(0, r.xleft), x2 = std::min(screen_width - 1, r.xright);
  int32_t y1 = std::max(0, r.ytop), y2 = std::min(screen_height - 1, r.ybottom);
  if (x2 < x1 || y2 < y1) return;
  // Both edges belong to the rectangle, hence the + 1: columns -5 to 20 clear 21 columns from 0.
  fill_box(x1, y1, x2 - x1 + 1, y2 - y1 + 1, 0);
}

void draw_cleared_button_box(const ButtonBox& b, const char* label) {
  if (b.x1 < 0 || b.x1 >= screen_width || b.y1 < 0 || b.y2 >= screen_height) return;
  clear_window_rect(WindowRect{b.y1 - 1, b.y2, b.x1 - 1, b.x2, 0});
  draw_button_box(b, label);
}

// The array needs room for four boxes, each three pixels thick.
void set_edge_boxes(const WindowRect& r, ButtonBox* boxes) {
  boxes[0] = ButtonBox{r.xleft, r.xright, r.ytop, r.ytop + 2};
  boxes[1] = ButtonBox{r.xleft, r.xright, r.ybottom - 2, r.ybottom};
  boxes[2] = ButtonBox{r.xleft, r.xleft + 2, r.ytop, r.ybottom};
  boxes[3] = ButtonBox{r.xright - 2, r.xright, r.ytop, r.ybottom};
}

bool point_in_box(const ButtonBox& b, int32_t x, int32_t y) {
  return b.x1 >= 0 && x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2;
}

int32_t box_under_mouse(const ButtonBox* boxes, int32_t count) {
  int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  int32_t found = -1;
  for (int32_t i = 0; i < count; i++)
    if (point_in_box(boxes[i], x, y)) found = i;
  return found;
}

void install_mouse_handler(void (*handler)(), int32_t button) {
  mouse_button_number = button;
  mouse_handler = handler;
  mouse_handler_installed = 1;
}

void end_mouse_action() {
  mouse_left_state = 0;
  mouse_right_state = 0;
  pending_mouse_command = -1;
  clear_mouse_handler();
}

void open_entry_field(int32_t kind, int32_t x, int32_t y, int32_t width, void (*done)()) {
  entry_field_x = x;
  entry_field_y = y;
  entry_field_width = width;
  entry_field_callback = done;
  draw_entry_field();
  mouse_handler = nullptr;
  mouse_handler_installed = 1;
  // Set last, after position, width and callback are in place.
  entry_field_kind = kind;
}

// The entry is abandoned without running its callback.
void drop_entry_field() {
  entry_field_kind = ENTRY_NONE;
  entry_field_callback = nullptr;
}
