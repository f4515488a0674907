// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/threads.h"
#include "graphs/adtest.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_database.h"
#include "graphs/eme_window.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "platform/console.h"
#include "graphs/graph_windows.h"
#include "frame/par_files.h"
#include "wideband/rx_sizing.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }
void run_screen_thread() { thread_body_idle(current_thread_number()); }

void reset_status_line_timer() {}

int32_t eme_state;
void read_own_info() { eme_state = 0; }
void setup_eme_database() {}
void setup_polarization() {}

// State of parts not written yet, defined here until their code is.
std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];
// A pick routine must install a mouse routine: the default one ends the
// press when the button is released.
static void install_release_mouse() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}
void pick_wg_mouse_handler() { install_release_mouse(); }
void pick_wg_right_mouse_handler() { install_release_mouse(); }
void pick_hg_mouse_handler() { install_release_mouse(); }
void pick_fg_mouse_handler() { install_release_mouse(); }
void pick_rg_mouse_handler() { install_release_mouse(); }
void pick_bg_mouse_handler() { install_release_mouse(); }
void pick_pg_mouse_handler() { install_release_mouse(); }
void pick_xg_mouse_handler() { install_release_mouse(); }
void pick_cg_mouse_handler() { install_release_mouse(); }
void pick_eg_mouse_handler() { install_release_mouse(); }
void pick_mg_mouse_handler() { install_release_mouse(); }

void tune_by_wheel(int32_t clicks) {}

PgParRecord pg_current;

void show_wg_message(const char* text, int32_t) { platform::console_print("%s\n", text); }
void show_wg_help() {}
void show_hg_help() {}
void show_fg_help() {}
void show_rg_help() {}
void show_bg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

int32_t wg_avg_groups = 1;
int32_t wg_pixels;
std::atomic<int32_t> wg_waterfall_on;
int16_t* wg_waterfall;
int32_t wg_waterfall_ring;

void read_fg_parameters() {}
void compute_fg_hardware_frequency() {}
void make_fg_window() {}
void set_fg_center_frequency() {}

// The wide graph over the whole transform with plain averaging, so that the
// wideband stages it drives have their divisors.
void init_wg_window() {
  wg_par.first_xpoint = 0;
  wg_par.xpoints = fft1_size;
  wg_par.xpoints_per_pixel = 1;
  wg_par.pixels_per_xpoint = 1;
  wg_par.avg1num = 4;
  wg_par.spek_avgnum = 32;
  wg_par.waterfall_avgnum = 16;
}

void init_hg_window() {}
void init_bg_window() {}
void init_cg_window() {}
void step_cg_oscilloscope(int32_t points) {}
std::atomic<int32_t> cg_average_count{-1};
std::atomic<float> cg_level_avg_sum{0};
void init_pg_window() {}
void make_xg_window() {}
void init_eg_window() {}
std::atomic<double> rate_status_due{0};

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
