// A hardware window's border held and moved with the mouse.
#pragma once

#include <cstdint>

#include "drivers/hardware_window.h"
#include "frame/mouse.h"

// Presses the top border strip of `w` (found by the window's `hit_test`),
// moves the mouse by (dx, dy) and releases it there.
inline void drag_border(const HardwareWindow& w, void (*hit_test)(), int32_t dx, int32_t dy) {
  const ButtonBox& top = w.boxes[0];
  mouse_cursor_x = (top.x1 + top.x2) / 2;
  mouse_cursor_y = (top.y1 + top.y2) / 2;
  mouse_left_state = 1;
  hit_test();
  mouse_handler();
  mouse_cursor_x += dx;
  mouse_cursor_y += dy;
  mouse_handler();
  mouse_left_state = 2;
  mouse_handler();
  mouse_left_state = 0;
}
