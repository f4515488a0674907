// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "graphs/eme_database.h"
#include "graphs/baseband_graph.h"
#include "graphs/eme_window.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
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
void pick_hg_mouse_handler() { install_release_mouse(); }
void pick_eg_mouse_handler() { install_release_mouse(); }

void show_hg_help() {}
void show_eg_help() {}

// Updaters of the windows not written yet.
void draw_hg_spectrum() {}
void draw_hg_map65_boxes() {}
void draw_hg_sellim_boxes() {}
void draw_hg_timf2() {}
void draw_hg_overload() {}
void draw_hg_frequency_scale() {}
void redraw_hg_window() {}
void draw_hg_snr_bars() {}
void reset_hg_snr_bars() {}
void update_eg_moon() {}

// State of parts not written yet, defined here until their code is.
int32_t hg_window_open;
int32_t hg_curve_first_x;
int32_t hg_curve_last_x;
double hg_first_freq;
float hg_hz_per_px = 1;
int32_t hg_marker_top;
int32_t hg_marker_bottom = -1;
uint8_t* hg_row_colour;
void average_hg_spectrum() {}
void sum_hg_display() {}
void sum_hg_polarized_display() {}
void rebuild_hg_average_bins(int32_t, int32_t) {}
int32_t hg_first_bin;
int32_t eme_window_open;
void make_hg_window(int32_t redraw) {}
void init_eg_window() {}
