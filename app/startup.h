// Process start-up, the main window and its message loop, the main-thread
// command protocol and the shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/window.h"

// The library package's version file in the library directory.
constexpr const char* DLL_VERSION_FILE = "tamrel-dll-version.txt";

// Desktop size; the window never gets larger.
extern int32_t desktop_width;
extern int32_t desktop_height;

// The commands other threads give the main thread.
enum WmuCode : int32_t {
  WMU_EXTIO_LOAD = 10,
  WMU_EXTIO_UNLOAD = 11,
  WMU_EXTIO_START = 12,
  WMU_EXTIO_STOP = 13,
  WMU_DONE = 98,
  WMU_EXIT = 99,
};
extern std::atomic<int32_t> wmu_handshake;
// Set by the close path; a quit request ends the message loop only then.
extern std::atomic<int32_t> main_loop_end;
// 1 while the newcomer's exit question is on the screen.
extern std::atomic<int32_t> esc_confirm_pending;

// The ExtIO host's routines that the main thread runs for the codes 10..13.
// Tests put routines of their own here.
struct ExtioMainThreadRoutines {
  int (*load)();
  void (*unload)();
  void (*start)();
  void (*stop)();
};
extern ExtioMainThreadRoutines extio_main_thread;

// Asks the main thread to run the code and, except for WMU_EXIT, waits in
// 20 ms steps until it has. One poster at a time.
void post_extio_command(int32_t code);
// The main thread's handling of one command message; true for WMU_EXIT,
// which leaves the message loop.
bool handle_wmu_code(int32_t code);

// The drawing area and the window for the settings' size factors, a desktop
// of dw x dh and a window frame of fw x fh.
struct WindowSize {
  int32_t screen_width;
  int32_t screen_height;
  int32_t window_width;
  int32_t window_height;
};
WindowSize compute_window_size(int32_t width_factor, int32_t height_factor, int32_t dw, int32_t dh,
                               int32_t fw, int32_t fh);

// The procedure of the main window: paint, size, keys, the exit question
// and the close path; mouse messages go on to the mouse thread.
void main_window_proc(const platform::WindowMessage& message);
// Start-up's process priority from `ui.process_priority`; a raise that the
// system refuses is reported on the console and the program goes on.
void raise_process_priority();

// The main thread's message loop: command messages, the window's messages
// through its procedure; ends on WMU_EXIT, or on a quit request once the
// close path has set `main_loop_end`.
void run_message_loop();

// The whole run: start-up, message loop, shutdown. The command line is only
// shown in the window title. Returns `tmverr_code`.
int32_t WinMain(const std::string& command_line);
