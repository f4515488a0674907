// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "graphs/eme_database.h"
#include "graphs/baseband_graph.h"
#include "graphs/eme_window.h"
#include "graphs/graph_windows.h"
#include "narrowband/baseband_filter.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "platform/console.h"
#include "wideband/rx_sizing.h"

int32_t eme_state;
void read_own_info() { eme_state = 0; }
void setup_eme_database() {}

// A pick routine must install a mouse routine: the default one ends the
// press once the button is released.
static void install_release_mouse() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
void pick_eg_mouse_handler() { install_release_mouse(); }

void show_eg_help() {}

// Updaters of the windows not written yet.
void update_eg_moon() {}

// State of parts not written yet, defined here until their code is.
int32_t eme_window_open;
void init_eg_window() {}
