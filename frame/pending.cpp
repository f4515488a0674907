// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include <cstdio>

#include "frame/command_thread.h"
#include "frame/command_thread.h"
#include "frame/events.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/main_menu.h"
#include "frame/fatal.h"
#include "frame/main_menu.h"
#include "frame/mouse.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/threads.h"
#include "platform/console.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }
void run_sys_thread() { thread_body_idle(current_thread_number()); }

void mouse_handler_hook() {}

void show_internal_error(int32_t output) {
  if (tmverr_code != 0) platform::console_error("INTERNAL ERROR: %d\n", tmverr_code.load());
}

void wake_screen_thread() { set_event(EVENT_SCREEN); }

void refresh_screen() {}

void update_mouse_buttons() {}
void release_mouse() { mouse_handler_installed = 0; }

void write_text_px(int32_t, int32_t, const char*) {}
void write_text(int32_t, int32_t, const char*) {}
void set_text_colour(int32_t) {}
void fill_box(int32_t, int32_t, int32_t, int32_t, int32_t) {}

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> rx_restart_count;
std::atomic<int32_t> pending_mouse_command{-1};
MouseHandler mouse_handler;
int32_t mouse_handler_installed;
int32_t mouse_left_state;
int32_t mouse_right_state;
std::atomic<int32_t> entry_field_kind;
EntryFieldCallback entry_field_callback;
int32_t text_width = 8;
int32_t text_height = 16;
int32_t screen_last_col = 79;
int32_t screen_last_line = 28;
int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};
