// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include <cstdio>

#include "frame/command_thread.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/gif_dump.h"
#include "frame/main_menu.h"
#include "frame/mouse.h"
#include "frame/other_modes.h"
#include "frame/popups.h"
#include "frame/rx_mode.h"
#include "frame/threads.h"
#include "frame/par_files.h"
#include "platform/console.h"

void run_command_thread() { thread_body_idle(current_thread_number()); }

void make_gif_dump() {}

void show_internal_error(int32_t output) {
  if (tmverr_code != 0) platform::console_error("INTERNAL ERROR: %d\n", tmverr_code.load());
}

void wake_screen_thread() { set_event(EVENT_SCREEN); }

void run_rx_mode() {}
void run_txtest_mode() {}
void run_soundcard_test_mode() {}
void run_tune_mode() {}
void run_radar_mode() {}

void show_help(int32_t n) {}

void confirm_exit(int32_t cancel) {}
