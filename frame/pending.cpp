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
#include "frame/keyboard.h"
#include "frame/main_menu.h"
#include "frame/mouse.h"
#include "frame/other_modes.h"
#include "frame/popups.h"
#include "frame/rx_mode.h"
#include "frame/screen.h"
#include "frame/sys_thread.h"
#include "frame/text.h"
#include "frame/threads.h"
#include "platform/console.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }

void mouse_handler_hook() {}
void apply_replay_channels() {}

void show_internal_error(int32_t output) {
  if (tmverr_code != 0) platform::console_error("INTERNAL ERROR: %d\n", tmverr_code.load());
}

void wake_screen_thread() { set_event(EVENT_SCREEN); }

void refresh_screen() {}
void clear_screen() {}
void show_help(int32_t n) {}
void wait_key() {}
void poll_key() { tmv_inkey = 0; }
void drain_keys() { tmv_inkey = 0; }
void drain_wait_key() {}
int32_t normalise_key() { return tmv_inkey; }
int32_t get_command_key() { return tmv_inkey; }
int32_t wait_key_upper() { return tmv_inkey; }
int32_t input_integer(int32_t column, int32_t line, int32_t width, int32_t min, int32_t max) { return min; }
void set_text_colour(int32_t colour) {}
void write_text(int32_t column, int32_t line, const char* text) {}

void run_rx_mode() {}
void run_txtest_mode() {}
void run_soundcard_test_mode() {}
void run_tune_mode() {}
void run_radar_mode() {}
int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};

// State of parts not written yet, defined here until their code is.
int32_t screen_width = 640;
int32_t screen_height = 480;
int32_t text_width = 8;
int32_t text_height = 16;
int32_t tmv_inkey;
std::atomic<int32_t> mouse_y;
std::atomic<int32_t> mouse_left_down;
const char* const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB", "FM", "AM",
    "QRSS CW", "TX TEST", "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};

void update_mouse_buttons() {}
void release_mouse() { mouse_handler_installed = 0; }

void write_text_px(int32_t, int32_t, const char*) {}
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
int32_t screen_last_col = 79;
int32_t screen_last_line = 28;
