// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/command_thread.h"
#include "frame/main_menu.h"
#include "frame/mouse.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "frame/sys_thread.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }
void run_sys_thread() { thread_body_idle(current_thread_number()); }

void mouse_handler_hook() {}
void apply_replay_channels() {}

void update_snd_counts(int32_t) {}

void update_mouse_buttons() {}
void release_mouse() { mouse_handler_installed = 0; }

ScreenWindow screen_window_list[SCREEN_WINDOW_SLOTS];
int32_t no_of_screen_windows;
std::atomic<int32_t> pending_mouse_command{-1};
std::atomic<int32_t> mouse_inhibit{0};
std::atomic<int32_t> mouse_cursor_x{0};
std::atomic<int32_t> mouse_cursor_y{0};

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> rx_restart_count;
MouseHandler mouse_handler;
int32_t mouse_handler_installed;
int32_t mouse_left_state;
int32_t mouse_right_state;
int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};
std::atomic<int32_t> mouse_y;
std::atomic<int32_t> mouse_left_down;
const char* const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB", "FM", "AM",
    "QRSS CW", "TX TEST", "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};
std::atomic<int32_t> mouse_right_down;
std::atomic<int32_t> mode_threads_started;
int32_t startup_mode_pass;
