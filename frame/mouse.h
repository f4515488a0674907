// The mouse thread, mouse dispatch and the screen window list.
#pragma once

#include <atomic>
#include <cstdint>

// Called after the screen thread is paused for direct drawing; empty.
void mouse_handler_hook();

// Last pointer position and the held left button, kept by the mouse thread.
extern std::atomic<int32_t> mouse_y;
extern std::atomic<int32_t> mouse_left_down;
extern std::atomic<int32_t> mouse_right_down;

enum ScreenWindowType : int32_t {
  WINDOW_WG = 1,
  WINDOW_HG = 2,
  WINDOW_TG = 3,
  WINDOW_FG = 4,
  WINDOW_RG = 5,
  WINDOW_AG = 11,
  WINDOW_BG = 12,
  WINDOW_PG = 13,
  WINDOW_CG = 14,
  WINDOW_EG = 15,
  WINDOW_MG = 16,
  WINDOW_EGR = 17,
  WINDOW_FCDGR = 18,
  WINDOW_XG = 19,
  WINDOW_UG = 64,
  WINDOW_RIGHT_BUTTON = 128,
};

// A window of the running mode: its type and rectangle, edges included.
struct ScreenWindow {
  int32_t type;
  int32_t x1, x2, y1, y2;
};
constexpr int32_t SCREEN_WINDOW_SLOTS = 50;
extern ScreenWindow screen_window_list[SCREEN_WINDOW_SLOTS];
extern int32_t no_of_screen_windows;

// The type (+128 for the right button) of the window whose press is being
// served, or -1.
extern std::atomic<int32_t> pending_mouse_command;
// Set while the window help shows its outlines: presses are not dispatched.
extern std::atomic<int32_t> mouse_inhibit;
// The pointer as the mouse routines see it.
extern std::atomic<int32_t> mouse_cursor_x;
extern std::atomic<int32_t> mouse_cursor_y;

// The installed mouse routine, and non-zero while a routine or an entry
// field is installed.
using MouseHandler = void (*)();
extern MouseHandler mouse_handler;
extern int32_t mouse_handler_installed;
// Button state machines as the handlers see them: 0 idle, 1 pressed,
// 2 released.
extern int32_t mouse_left_state;
extern int32_t mouse_right_state;

// Advances the state machine of the pending press's button.
void update_mouse_buttons();
// The default mouse routine: ends the event once its button is released.
void release_mouse();
