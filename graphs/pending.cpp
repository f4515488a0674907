// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "graphs/adtest.h"
#include "graphs/eme_database.h"
#include "graphs/baseband_graph.h"
#include "graphs/eme_window.h"
#include "graphs/graph_windows.h"
#include "graphs/hires_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "narrowband/baseband_filter.h"
#include "graphs/freq_control.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "platform/console.h"
#include "wideband/rx_sizing.h"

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
void pick_pg_mouse_handler() { install_release_mouse(); }
void pick_xg_mouse_handler() { install_release_mouse(); }
void pick_eg_mouse_handler() { install_release_mouse(); }

void show_hg_help() {}
void show_rg_help() {}
void show_pg_help() {}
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
void draw_pg_polarization() {}
void refresh_xg_values() {}
void update_eg_moon() {}
void update_rg() {}

// State of parts not written yet, defined here until their code is.
PgParRecord pg_current = {0, 0, 0, 0, 1, 1, 0, 0, 9990024, 0, 1, 0, 0, 0, 0};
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
void init_pg_window() {}
void make_xg_window() {}
void init_eg_window() {}
std::atomic<float> osc_ampl_scale{1};
std::atomic<int32_t> osc_time_scale{1};
std::atomic<float> osc_freq_scale{500};
std::atomic<int32_t> osc_trigger_mode{0};
void show_oscilloscope_keys() {}
void redraw_oscilloscope_grid() {}
std::atomic<int32_t> test_screen_paused{0};
std::atomic<int32_t> test_screen_flags{0};
std::atomic<double> adtest_scale{1};
std::atomic<int32_t> adtest_channel{0};
std::atomic<int32_t> adtest_key_count{0};
