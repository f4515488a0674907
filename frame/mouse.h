// The mouse thread, mouse dispatch and the screen window list. The mouse
// thread keeps the pointer and the held buttons; on a new press it hands
// the window under the pointer to the DSP thread that serves that window,
// which runs the window's mouse routines between two blocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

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
  WINDOW_RIGHT_BUTTON = 128,  // added for a right-button press
};

struct ScreenWindow {
  int32_t type;
  int32_t x1;
  int32_t x2;
  int32_t y1;
  int32_t y2;
};

// A count that reaches this is fatal error 89, so 49 windows fit.
constexpr int32_t SCREEN_WINDOW_SLOTS = 50;
extern ScreenWindow screen_window_list[SCREEN_WINDOW_SLOTS];
extern int32_t no_of_screen_windows;
// A window's layout: on its first layout (index -1) the window takes the
// next entry, later layouts rewrite its own.
void register_screen_window(int32_t& index, int32_t type, int32_t x1, int32_t x2, int32_t y1, int32_t y2);

// The type (+128 for the right button) of the press being served, or -1.
// The mouse thread sets it from -1, the serving thread sets it back.
extern std::atomic<int32_t> pending_mouse_command;

// Written by the mouse thread: the pointer, clamped to the drawing area,
// and the buttons held.
extern std::atomic<int32_t> mouse_x;
extern std::atomic<int32_t> mouse_y;
extern std::atomic<int32_t> mouse_left_down;
extern std::atomic<int32_t> mouse_right_down;
extern std::atomic<int32_t> mouse_middle_down;
// What the mouse routines see.
extern std::atomic<int32_t> mouse_cursor_x;
extern std::atomic<int32_t> mouse_cursor_y;
extern std::atomic<int32_t> mouse_left_press_x;
extern std::atomic<int32_t> mouse_left_press_y;
extern std::atomic<int32_t> mouse_right_press_x;
extern std::atomic<int32_t> mouse_right_press_y;
// The buttons as the handlers see them, and their state machines:
// 0 idle, 1 pressed, 2 released.
extern std::atomic<int32_t> mouse_left_latched;
extern std::atomic<int32_t> mouse_right_latched;
extern std::atomic<int32_t> mouse_left_state;
extern std::atomic<int32_t> mouse_right_state;
// The installed mouse routine; mouse_handler_installed is non-zero while a
// routine or an entry field is installed.
extern void (*mouse_handler)();
extern std::atomic<int32_t> mouse_handler_installed;
// Set while the window help shows its outlines.
extern std::atomic<int32_t> mouse_inhibit;

// The mouse thread's messages; the window's thread posts them.
extern platform::MessageQueue mouse_queue;
void post_mouse_message(const platform::WindowMessage& message);
// Ends the mouse thread.
void post_mouse_quit();
// Body of the mouse thread: reads its messages until the quit message.
void run_mouse_thread();

void update_mouse_position();
void dispatch_mouse();
void update_mouse_buttons();
// The default mouse routine: ends the event once its button is released.
void release_mouse();
void reset_mouse();
void clear_mouse_handler();
// Buttons and latches up, for the start of the program.
void reset_mouse_buttons();

// The windows' side of the mouse and of the window help, which app/
// installs at start-up. For a new press, the routine that installs the
// mouse handler of the window of `type`, or null when none takes it:
// `wideband_pick` for the windows the wideband thread serves, with the
// button, `narrowband_pick` for the others (their right button only waits
// for its release). `wideband_right_release` is what a wideband window
// that takes no right button picks: it waits for the release and ends the
// press itself. `help` gives the help of the window of `type`, or null.
// The wheel tunes (`wheel_tune`), or with the middle button held moves the
// wheel step (`wheel_step`).
using MouseRoutine = void (*)();
struct WindowRoutines {
  MouseRoutine (*wideband_pick)(int32_t type, bool right);
  MouseRoutine (*narrowband_pick)(int32_t type);
  MouseRoutine wideband_right_release;
  MouseRoutine (*help)(int32_t type);
  void (*wheel_tune)(int32_t clicks);
  void (*wheel_step)(int32_t change);
};
extern WindowRoutines window_routines;

// Which pending commands a DSP thread serves: the wideband thread types up
// to 9, the narrowband thread (or the TX test thread) types above 10.
enum MouseServer : int32_t {
  MOUSE_SERVER_WIDEBAND,
  MOUSE_SERVER_NARROWBAND,
};
// One pass of the serving protocol, between two blocks of processing.
void serve_mouse_command(int32_t server);
// current_time() of the wideband thread's last mouse service; a popup sets
// a later value to hold the next service off.
extern std::atomic<double> last_mouse_service_time;

// Called after the screen thread is paused for direct drawing; empty.
void mouse_handler_hook();
