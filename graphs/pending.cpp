// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "graphs/adtest.h"
#include "graphs/eme_database.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_window.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/smeter_graph.h"
#include "graphs/timf3_oscilloscope.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband_filter.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }

int32_t eme_state;
void read_own_info() { eme_state = 0; }
void setup_eme_database() {}
void setup_polarization() {}

// A pick routine must install a mouse routine: the default one ends the
// press once the button is released.
static void install_release_mouse() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
void pick_hg_mouse_handler() { install_release_mouse(); }
void pick_rg_mouse_handler() { install_release_mouse(); }
void pick_bg_mouse_handler() { install_release_mouse(); }
void pick_pg_mouse_handler() { install_release_mouse(); }
void pick_xg_mouse_handler() { install_release_mouse(); }
void pick_cg_mouse_handler() { install_release_mouse(); }
void pick_eg_mouse_handler() { install_release_mouse(); }
void pick_mg_mouse_handler() { install_release_mouse(); }

void show_hg_help() {}
void show_rg_help() {}
void show_bg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

// Updaters of the windows not written yet: the waterfall reader keeps up
// with its writer so that the screen thread's loop ends.
void draw_bg_spectrum() {}
void draw_bg_waterfall_line() { bg_waterfall_draw_pos = bg_waterfall_line; }
void redraw_bg_waterfall() {}
void draw_bg_parameters(int32_t all) {}
void draw_bg_keying_bar() {}
void draw_bg_wheel_step() {}
void draw_bg_frequency_scale() {}
void update_bg_level_bar() {}
void reset_bg_waterfall() { bg_waterfall_draw_pos = bg_waterfall_line; }
void erase_bfo_marker() {}
void draw_bfo_marker() {}
void set_bg_output_gain() {}
void make_baseband_filter() {}
void draw_hg_spectrum() {}
void draw_hg_map65_boxes() {}
void draw_hg_sellim_boxes() {}
void draw_hg_timf2() {}
void draw_hg_overload() {}
void draw_hg_frequency_scale() {}
void redraw_hg_window() {}
void draw_hg_snr_bars() {}
void reset_hg_snr_bars() {}
void draw_cg_oscilloscope() {}
void draw_cg_picture() {}
void draw_ag_graph() {}
void draw_ag_columns() {}
void draw_pg_polarization() {}
void refresh_xg_values() {}
void draw_mg_scale() {}
void draw_mg_graph() {}
void draw_mg_readout() {}
void update_eg_moon() {}
void update_rg() {}
void draw_timf3_oscilloscope() {}

// State of parts not written yet, defined here until their code is.
PgParRecord pg_current;
std::atomic<int32_t> bg_waterfall_line;
int32_t bg_waterfall_draw_pos;
int32_t bg_label_limit;
int32_t bg_gain_slider_y;
int32_t bg_gain_slider_top;
int32_t bg_gain_slider_bottom;
int32_t bg_gain_slider_x1;
int32_t bg_gain_slider_x2;
int32_t bg_pending_agc_mode;
int32_t bg_readout_x1 = -1;
int32_t bg_readout_x2 = -1;
int32_t bg_readout_y = -1;
int32_t bg_window_open;
int32_t hg_window_open;
int32_t hg_curve_first_x;
int32_t hg_curve_last_x;
double hg_first_freq;
float hg_hz_per_px = 1;
int32_t hg_marker_top;
int32_t hg_marker_bottom = -1;
uint8_t* hg_row_colour;
