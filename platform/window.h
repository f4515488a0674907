// The program's one window: it shows the 8-bit frame buffer through a
// 256-entry colour table and turns the user's keys and mouse into messages
// for the main thread. Other threads post messages to the main thread; a
// message queue of the same kind serves any other thread that wants one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum WindowMessageKind : int32_t {
  MSG_NONE = 0,
  MSG_KEY_DOWN,    // code: a VirtualKey; flags: KEYFLAG_*
  MSG_KEY_UP,      // code: a VirtualKey
  MSG_CHAR,        // code: the character, 1..255 (Enter 13, Backspace 8, Tab 9, ESC 27)
  MSG_SYS_CHAR,    // code: the character typed with Alt held
  MSG_MOUSE_MOVE,  // x, y: the pointer in the drawing area, outside it while a button is held
  MSG_LEFT_DOWN,
  MSG_LEFT_UP,
  MSG_RIGHT_DOWN,
  MSG_RIGHT_UP,
  MSG_MIDDLE_DOWN,
  MSG_MIDDLE_UP,
  MSG_WHEEL,       // code: 120 per notch, positive away from the user, negative toward
  MSG_SIZE,        // the window's size changed
  MSG_PAINT,       // the window needs its picture again
  MSG_CLOSE,       // the close box was pressed
  MSG_USER,        // posted by a thread: code is the poster's command
  MSG_QUIT,
};

constexpr bool is_mouse_message(int32_t kind) { return kind >= MSG_MOUSE_MOVE && kind <= MSG_WHEEL; }

// Keys without a character of their own. The navigation block gives them
// with KEYFLAG_EXTENDED; the numeric keypad with Num Lock off gives the same
// keys without it (and VK_CLEAR for its middle key).
enum VirtualKey : int32_t {
  VK_NONE = 0,
  VK_SHIFT,
  VK_UP,
  VK_DOWN,
  VK_RIGHT,
  VK_LEFT,
  VK_HOME,
  VK_END,
  VK_PAGE_UP,
  VK_PAGE_DOWN,
  VK_INSERT,
  VK_DELETE,
  VK_CLEAR,
  VK_F1,  // VK_F1 + n - 1 for Fn, up to F12
  VK_F12 = VK_F1 + 11,
  VK_NUMPAD0,  // keypad digits with Num Lock on; their digit comes as MSG_CHAR
  VK_NUMPAD9 = VK_NUMPAD0 + 9,
};

enum KeyFlags : int32_t {
  KEYFLAG_EXTENDED = 1,
  KEYFLAG_ALT = 2,
};

struct WindowMessage {
  int32_t kind = MSG_NONE;
  int32_t code = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t flags = 0;
};

using WindowProc = void (*)(const WindowMessage& message);

// The desktop the window must fit on; false when it cannot be read.
bool desktop_size(int32_t& width, int32_t& height);

// Creates the window with a drawing area of width x height at the desktop's
// top-left corner. The calling thread becomes the window's main thread: only
// it may wait for, poll and dispatch messages. `procedure` gets the messages
// that `window_dispatch` hands on. False when the window cannot be made.
bool window_create(int32_t width, int32_t height, const std::string& title, WindowProc procedure);
void window_destroy();
bool window_exists();
bool window_on_main_thread();
// The size of the frame that the system adds around the drawing area.
void window_frame_size(int32_t& width, int32_t& height);

// Main thread only. Waits for the next message; false for MSG_QUIT.
bool window_wait_message(WindowMessage& message);
// Main thread only. The next message if one is there.
bool window_poll_message(WindowMessage& message);
void window_dispatch(const WindowMessage& message);
// Any thread: the main thread's wait returns at once with the message.
void window_post_message(const WindowMessage& message);
void window_post_quit();

// The colour table: 256 entries of red, green, blue, 0..255 each.
void window_set_palette(const uint8_t palette[256][3]);
// Shows lines top..bottom of a frame buffer of `width` x `height` + 1 bytes
// stored bottom line first (pixel (x, y) at x + (height - y) * width), as
// indexes into the colour table. Any thread. Lines outside the window are
// skipped. Nothing happens without a window.
void window_show_lines(const uint8_t* buffer, int32_t width, int32_t height, int32_t top, int32_t bottom);
// What the window shows, 0xRRGGBB per pixel, rows from the top; empty
// without a window.
std::vector<uint32_t> window_picture(int32_t& width, int32_t& height);
// Lines handed to the window so far (a running count).
int64_t window_lines_shown();

// A message queue for a thread without a window: any thread posts, one
// thread waits. The waiter wakes at once.
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<WindowMessage> messages;
};
void queue_post(MessageQueue& queue, const WindowMessage& message);
// Waits for the next message; false for MSG_QUIT.
bool queue_wait(MessageQueue& queue, WindowMessage& message);
void queue_clear(MessageQueue& queue);

}  // namespace platform
