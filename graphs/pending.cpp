// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "graphs/adtest.h"
#include "graphs/oscilloscope.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "graphs/graph_windows.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "frame/par_files.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "frame/mouse.h"
#include "frame/threads.h"
#include "platform/console.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }
void run_screen_thread() { thread_body_idle(current_thread_number()); }

void show_wg_help() {}
void show_hg_help() {}
void show_fg_help() {}
void show_rg_help() {}
void show_bg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

int32_t wg_waterfall_ring;

// A pick routine must install a mouse routine: the default one ends the
// press at once.
static void install_release_mouse() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
void pick_wg_mouse_handler() { install_release_mouse(); }
void pick_wg_right_mouse_handler() { install_release_mouse(); }
void pick_hg_mouse_handler() { install_release_mouse(); }
void pick_fg_mouse_handler() { install_release_mouse(); }
void pick_rg_mouse_handler() { install_release_mouse(); }

void show_wg_message(const char* text, int32_t) { platform::console_print("%s\n", text); }

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];
int32_t wg_avg_groups = 1;
int32_t wg_pixels;
int32_t wg_wf_lines;
int16_t* wg_waterfall;
std::atomic<int32_t> wg_waterfall_on;
