// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "frame/mouse.h"
#include "frame/threads.h"
#include "graphs/adtest.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/eme_window.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/oscilloscope.h"
#include "graphs/polarization.h"
#include "graphs/radar.h"
#include "graphs/screen_thread.h"
#include "graphs/freq_control.h"
#include "graphs/hires_graph.h"
#include "graphs/smeter_graph.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "platform/console.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"

#include <cmath>
#include "graphs/graph_windows.h"
#include "frame/threads.h"
#include "platform/console.h"

void show_adtest_screen() { thread_body_idle(current_thread_number()); }
void run_oscilloscope_screen() { thread_body_idle(current_thread_number()); }
void run_radar() { thread_body_idle(current_thread_number()); }
void run_screen_thread() { thread_body_idle(current_thread_number()); }

// The pick routines install the default mouse routine, which ends the
// command when the button is released.
void pick_wg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_wg_right_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_hg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_fg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_rg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_bg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_pg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_xg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_cg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_eg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void pick_mg_mouse_handler() {
  mouse_handler = release_mouse;
  mouse_handler_installed = 1;
}

void tune_by_wheel(int32_t clicks) {}

int32_t set_mix1_frequency(int32_t channel, float hz) {
  const int32_t changed = mix1_channel_freq[channel] != hz;
  mix1_channel_freq[channel] = hz;
  mix1_channel_bin[channel] = -1;
  return changed;
}
void step_mix1_frequency(float, int32_t) {}

// The baseband graph keeps the chain's own steps: the AGC constants, the
// fft3 size and block, the filter.
void make_bg_window(int32_t) {
  set_agc_constants();
  make_fft3_buffers();
  make_baseband_filter();
}
void init_bg_window() {
  prepare_baseband_setup();
  make_bg_window(0);
  make_baseband_buffers();
}
void show_bg_limit(const char*) {}
void draw_bfo_marker() {}
void show_bg_squelch() {}
int32_t bg_filter_point_to_x(int32_t p) {
  const double size = fft3_size > 0 ? fft3_size : 1;
  return bg_graph_left + static_cast<int32_t>(bg_graph_width * std::sqrt(2.0 * p / size));
}
void reset_cg_oscilloscope() {}
void average_hg_spectrum() {}

PgParRecord pg_current = {0, 0, 0, 0, 1, 1, 0, 0, 9990024, 0, 1, 0, 0, 0, 0};
std::atomic<int32_t> screen_request[SCREEN_REQUEST_COUNT];
std::atomic<int32_t> screen_done[SCREEN_REQUEST_COUNT];

void show_wg_message(const char* text, int32_t) { platform::console_print("%s\n", text); }

int32_t wg_avg_groups = 1;
int32_t wg_pixels;
std::atomic<int32_t> wg_waterfall_on;
void show_wg_help() {}
void show_hg_help() {}
void show_fg_help() {}
void show_rg_help() {}
void show_bg_help() {}
void show_pg_help() {}
void show_cg_help() {}
void show_eg_help() {}
void show_mg_help() {}

int16_t* wg_waterfall;
int32_t wg_waterfall_ring;

float mix1_lowest_freq;
float mix1_highest_freq;
int32_t bg_graph_left;
int32_t bg_graph_right;
int32_t bg_graph_width;
int32_t bg_filter_top;
int32_t bg_spectrum_bottom;
int32_t bg_waterfall_top;
int32_t bg_new_line_row = -1;
BgPending bg_pending;
int32_t coherent_mode;
int32_t delay_mode;
int32_t xy_mode;
int32_t expander_mode;
int32_t bfo_in_use;
float output_full_scale = 126;
float bg_output_scale;
float baseb_power_scale;
float bg_waterfall_scale;
int32_t bandwidth_changed;
int32_t cg_scope_columns;
float* smeter_mean;
float* smeter_peak;
int32_t smeter_ring_size;
int32_t smeter_write_index;
int32_t smeter_count;
int32_t smeter_baseb_rd;
int32_t smeter_timf2_rd = -1;
double mg_graph_request_time;
int32_t mg_scale_changed;
int32_t eme_window_open;
