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
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/smeter_graph.h"
#include "graphs/timf3_oscilloscope.h"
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
void pick_rg_mouse_handler() { install_release_mouse(); }
void pick_pg_mouse_handler() { install_release_mouse(); }
void pick_xg_mouse_handler() { install_release_mouse(); }
void pick_cg_mouse_handler() { install_release_mouse(); }
void pick_eg_mouse_handler() { install_release_mouse(); }
void pick_mg_mouse_handler() { install_release_mouse(); }

void show_rg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

// Updaters of the windows not written yet.
void draw_cg_oscilloscope() {}
void draw_cg_picture() {}
void draw_pg_polarization() {}
void refresh_xg_values() {}
void draw_mg_scale() {}
void draw_mg_graph() {}
void draw_mg_readout() {}
void update_eg_moon() {}
void update_rg() {}
void draw_timf3_oscilloscope() {}

// State of parts not written yet, defined here until their code is.
PgParRecord pg_current = {0, 0, 0, 0, 1, 1, 0, 0, 9990024, 0, 1, 0, 0, 0, 0};
int32_t mg_scale_changed;
int32_t cg_scope_columns;
int32_t cg_scope_position;
int32_t cg_scope_width;
int32_t cg_scope_new_columns;
int32_t eme_window_open;
void reset_cg_oscilloscope() {}
float* smeter_mean;
float* smeter_peak;
int32_t smeter_ring_size;
int32_t smeter_write_index;
int32_t smeter_count;
int32_t smeter_baseb_rd;
int32_t smeter_timf2_rd = -1;
double mg_graph_request_time;
void init_cg_window() {}
void step_cg_oscilloscope(int32_t points) {}
std::atomic<int32_t> cg_average_count{-1};
std::atomic<float> cg_level_avg_sum{0};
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
