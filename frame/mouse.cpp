/*
 * Turns window messages into one pending window command at a time and carries that command out in
 * small steps on another thread. On the mouse thread a button change or move goes through pass_on
 * to dispatch_mouse, which finds the window and wakes its server. The server's calls of
 * serve_mouse_command first install a handler, then run it once per call until it clears itself.
 * The two sides share only atomics and the handler pointer: the held flags belong to the mouse
 * thread, while the latches and states advance on the serving side.
 */
#include "frame/mouse.h"

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"

ScreenWindow screen_window_list[SCREEN_WINDOW_SLOTS];
int32_t no_of_screen_windows;
std::atomic<int32_t> pending_mouse_command{-1};
std::atomic<int32_t> mouse_x;
std::atomic<int32_t> mouse_y;
std::atomic<int32_t> mouse_left_down;
std::atomic<int32_t> mouse_right_down;
std::atomic<int32_t> mouse_middle_down;
std::atomic<int32_t> mouse_cursor_x;
std::atomic<int32_t> mouse_cursor_y;
std::atomic<int32_t> mouse_left_press_x;
std::atomic<int32_t> mouse_left_press_y;
std::atomic<int32_t> mouse_right_press_x;
std::atomic<int32_t> mouse_right_press_y;
std::atomic<int32_t> mouse_left_latched;
std::atomic<int32_t> mouse_right_latched;
std::atomic<int32_t> mouse_left_state;
std::atomic<int32_t> mouse_right_state;
void (*mouse_handler)();
std::atomic<int32_t> mouse_handler_installed;
std::atomic<int32_t> mouse_inhibit;
platform::MessageQueue mouse_queue;
std::atomic<double> last_mouse_service_time;
WindowRoutines window_routines;

// A rewrite keeps the window's place in the list, and that place matters: dispatch_mouse lets the
// last matching entry win where windows overlap. The count grows on the first layout only.
void register_screen_window(int32_t& index, int32_t type, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
  bool first = index < 0;
  if (first) index = no_of_screen_windows;
  if (index >= SCREEN_WINDOW_SLOTS) {
    tmverr(89);
    return;
  }
  screen_window_list[index] = ScreenWindow{type, x1, x2, y1, y2};
  if (first && ++no_of_screen_windows >= SCREEN_WINDOW_SLOTS) tmverr(89);
}

void post_mouse_message(const platform::WindowMessage& message) { platform::queue_post(mouse_queue, message); }

void post_mouse_quit() {
  platform::WindowMessage quit;
  quit.kind = platform::MSG_QUIT;
  post_mouse_message(quit);
}

// The press position follows the pointer while the button is held and stays at the last held place
// after the release, so a handler in state 2 can still read where a drag ended.
void update_mouse_position() {
  int32_t x = mouse_x, y = mouse_y;
  mouse_cursor_x = x;
  mouse_cursor_y = y;
  if (mouse_left_down) {
    mouse_left_press_x = x;
    mouse_left_press_y = y;
  }
  if (mouse_right_down) {
    mouse_right_press_x = x;
    mouse_right_press_y = y;
  }
}

// All four edges belong to the window, so two windows that share an edge both match on it.
static bool holds_pointer(const ScreenWindow& w, int32_t x, int32_t y) {
  return x >= w.x1 && x <= w.x2 && y >= w.y1 && y <= w.y2;
}

void dispatch_mouse() {
  // At most one command is pending, and a press made meanwhile is not queued.
  if (kill_all_flag || mouse_inhibit || pending_mouse_command != -1) return;
  if (mouse_left_down == mouse_left_latched && mouse_right_down == mouse_right_latched) return;
  // A press is a held button whose latch is still 0. A release gets past the test above but picks
  // no window; it only wakes a server.
  bool right = mouse_right_down && !mouse_right_latched;
  bool left = mouse_left_down && !mouse_left_latched;
  if (right || left) {
    int32_t x = mouse_cursor_x, y = mouse_cursor_y;
    bool mg_open = graph_window_open[GRAPH_MG] && *graph_window_open[GRAPH_MG];
    int32_t winner = -1;
    for (int32_t i = 0; i < no_of_screen_windows; i++) {
      const ScreenWindow& w = screen_window_list[i];
      if (w.type == WINDOW_MG && !mg_open) continue;
      if (holds_pointer(w, x, y)) winner = w.type;
    }
    // With both buttons newly down the right one is taken: a right press on WINDOW_AG gives 11 +
    // 128 = 139.
    if (winner != -1) pending_mouse_command = winner + (right ? WINDOW_RIGHT_BUTTON : 0);
  }
  yield_thread();
  // Read again after the yield, since the server may have finished the command already. The button
  // bit is masked off before the comparison, so 139 counts as type 11 and sets EVENT_FFT_DATA.
  int32_t pending = pending_mouse_command;
  if (pending != -1 && (pending & ~WINDOW_RIGHT_BUTTON) <= 10 && !(ui.network_flag & NET_RECEIVE_FFT1))
    set_event(EVENT_TIMF1_DATA);
  else
    set_event(EVENT_FFT_DATA);
}

// While a mode with graphs runs, the serving threads get the change.
static void pass_on() {
  int32_t screen = thread_status[THREAD_SCRE];
  if (screen != THRSTAT_WAITING && screen != THRSTAT_RUNNING && screen != THRSTAT_PAUSED) return;
  update_mouse_position();
  dispatch_mouse();
}

static int32_t clamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// A pointer dragged out of the window arrives with coordinates outside it,
// negative ones included; they are held at the nearest edge.
static void pointer_moved(int32_t x, int32_t y) {
  x = clamp(x, 0, screen_width - 1);
  y = clamp(y, 0, screen_height - 1);
  int32_t old_x = mouse_x, old_y = mouse_y;
  // Sliding along an edge stores the position but wakes no server: a move from (0, 10) to (0, 20)
  // stops here. A move that first reaches the edge changes both coordinates or leaves the inside,
  // and is passed on.
  bool along_border = (x == old_x && (x == 0 || x == screen_width - 1)) ||
                      (y == old_y && (y == 0 || y == screen_height - 1));
  mouse_x = x;
  mouse_y = y;
  if ((x != old_x || y != old_y) && !along_border) pass_on();
}

// Only the sign of the delta counts, not its size. These routines run on the mouse thread itself,
// unlike the click handlers, and must be installed before the first wheel message.
static void wheel_turned(int32_t delta) {
  if (!mouse_middle_down) {
    window_routines.wheel_tune(delta < 0 ? 1 : -1);
    return;
  }
  window_routines.wheel_step(delta < 0 ? 1 : -1);
}

void run_mouse_thread() {
  platform::WindowMessage message;
  while (platform::queue_wait(mouse_queue, message)) {
    switch (message.kind) {
      case platform::MSG_MOUSE_MOVE: pointer_moved(message.x, message.y); break;
      case platform::MSG_LEFT_DOWN:
      case platform::MSG_LEFT_UP:
        // Stored before pass_on, because dispatch_mouse finds the change by comparing this flag
        // with the latch.
        mouse_left_down = message.kind == platform::MSG_LEFT_DOWN;
        pass_on();
        break;
      case platform::MSG_RIGHT_DOWN:
      case platform::MSG_RIGHT_UP:
        mouse_right_down = message.kind == platform::MSG_RIGHT_DOWN;
        pass_on();
        break;
      case platform::MSG_MIDDLE_DOWN:
      case platform::MSG_MIDDLE_UP: mouse_middle_down = message.kind == platform::MSG_MIDDLE_DOWN; break;
      case platform::MSG_WHEEL: wheel_turned(message.code); break;
      default: break;
    }
  }
}

// Takes one step per call. A click that is already over at the first call still goes to state 1
// and reaches 2 on the next call, so a handler can see both. The command must not be -1 here: its
// bits would select the right button.
void update_mouse_buttons() {
  bool right = pending_mouse_command & WINDOW_RIGHT_BUTTON;
  std::atomic<int32_t>& latched = right ? mouse_right_latched : mouse_left_latched;
  std::atomic<int32_t>& state = right ? mouse_right_state : mouse_left_state;
  bool down = right ? mouse_right_down : mouse_left_down;
  if (!latched && state == 0) {
    latched = 1;
    state = 1;
  } else if (latched && !down && state == 1) {
    latched = 0;
    state = 2;
  }
}

void clear_mouse_handler() {
  mouse_handler = nullptr;
  mouse_handler_installed = 0;
}

// The left button is ended only while the right one is idle. Clearing the handler is what lets
// serve_mouse_command give the command back.
void release_mouse() {
  if (mouse_right_state == 2) {
    mouse_right_state = 0;
    clear_mouse_handler();
  } else if (mouse_right_state == 0 && mouse_left_state == 2) {
    mouse_left_state = 0;
    clear_mouse_handler();
  }
}

// Leaves the held flags and the latches alone; reset_mouse_buttons covers those, but not the
// command or the handler.
void reset_mouse() {
  pending_mouse_command = -1;
  mouse_left_state = 0;
  mouse_right_state = 0;
  clear_mouse_handler();
  mouse_inhibit = 0;
}

void reset_mouse_buttons() {
  mouse_left_down = 0;
  mouse_right_down = 0;
  mouse_middle_down = 0;
  mouse_left_latched = 0;
  mouse_right_latched = 0;
  mouse_left_state = 0;
  mouse_right_state = 0;
}

void mouse_handler_hook() {}

// Picks the routine for a new press; false when the command is done with.
static bool pick_mouse_routine(int32_t server, int32_t type, bool right) {
  int32_t fatal = server == MOUSE_SERVER_WIDEBAND ? 28877 : 8877;
  MouseRoutine pick = nullptr;
  if (server == MOUSE_SERVER_WIDEBAND) {
    pick = window_routines.wideband_pick(type, right);
    // Run directly and not installed, so while the command stays pending the next pass comes
    // through this pick again.
    if (pick == window_routines.wideband_right_release) {
      pick();
      return false;
    }
  } else if (right) {
    // The narrowband windows take no right button. The press is let go once
    // the button is up: its latch is cleared then, so the next right press
    // is seen.
    if (mouse_right_state == 2) {
      mouse_right_state = 0;
      pending_mouse_command = -1;
    }
    return false;
  } else {
    pick = window_routines.narrowband_pick(type);
  }
  // The picked routine has to install a handler before it returns, or the run stops. That handler
  // is first called on the next pass, not on this one.
  if (pick) pick();
  if (!pick || !mouse_handler_installed) {
    tmverr(fatal);
    return false;
  }
  return true;
}

void serve_mouse_command(int32_t server) {
  int32_t pending = pending_mouse_command;
  if (pending == -1) return;
  int32_t type = pending & ~WINDOW_RIGHT_BUTTON;
  bool right = pending & WINDOW_RIGHT_BUTTON;
  // Tested before update_mouse_buttons, so that a thread never advances the button state of a
  // command it does not serve. A right press on WINDOW_PG is 141, type 13, and is left to the
  // narrowband server.
  if (server == MOUSE_SERVER_WIDEBAND ? type > 9 : type <= 10) return;
  update_mouse_buttons();
  if (!mouse_handler_installed) {
    if (!pick_mouse_routine(server, type, right)) return;
  } else if (entry_field_kind != ENTRY_NONE) {
    // While an entry field is open the mouse handler is not called. The callback runs before the
    // field is cleared, so a new field or callback it sets up would be wiped by the lines that
    // follow.
    if (entry_field_kind & ENTRY_FINISHED) {
      if (entry_field_callback) entry_field_callback();
      entry_field_callback = nullptr;
      entry_field_kind = ENTRY_NONE;
      clear_mouse_handler();
      mouse_left_state = 0;
      mouse_right_state = 0;
    }
  } else if (mouse_handler) {
    mouse_handler();
  }
  // Once the handler has been cleared, -1 lets dispatch_mouse take the next press.
  if (!mouse_handler_installed) pending_mouse_command = -1;
}
