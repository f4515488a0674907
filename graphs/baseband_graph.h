// The baseband graph window: its layout, its pending output settings and
// the detector modes it selects.
#pragma once

#include <atomic>
#include <cstdint>

// Layout: graph columns, the top of the filter area, the bottom of the
// spectrum, the top of the waterfall; the row where new waterfall lines
// start, -1 while the waterfall is hidden.
extern int32_t bg_graph_left;
extern int32_t bg_graph_right;
extern int32_t bg_graph_width;
extern int32_t bg_filter_top;
extern int32_t bg_spectrum_bottom;
extern int32_t bg_waterfall_top;
extern int32_t bg_new_line_row;

// Settings the buttons change, taken over by the baseband set-up.
struct BgPending {
  int32_t fm_mode;
  int32_t fm_subtract;
  int32_t agc_mode;
  int32_t coherent_mode;
  int32_t delay_mode;
  int32_t xy_mode;
  int32_t output_channels;
  int32_t output_bytes;
  int32_t ch2_phase;
};
extern BgPending bg_pending;
// The active detector modes.
extern int32_t coherent_mode;
extern int32_t delay_mode;
extern int32_t xy_mode;
extern int32_t expander_mode;
// Full scale of the output samples (126 for 8 bits, 32000 for 16) and the
// gain of the output slider.
extern float output_full_scale;
extern float bg_output_scale;
// Power scale of the spectrum and of the waterfall rows.
extern float baseb_power_scale;
extern float bg_waterfall_scale;
// A bandwidth button asked for new rings.
extern int32_t bandwidth_changed;

void init_bg_window();
// Lays the window out; with redraw set the old one is erased first.
void make_bg_window(int32_t redraw);
// "LIMIT" and the reason on every text line of the graph.
void show_bg_limit(const char* text);
void show_bg_squelch();
void pick_bg_mouse_handler();
// The column of the filter handle for fft3 point offset p.
int32_t bg_filter_point_to_x(int32_t p);

// The screen thread's updaters of the baseband graph.
void draw_bg_spectrum();
void draw_bg_waterfall_line();
void redraw_bg_waterfall();
void draw_bg_parameters(int32_t all);
void draw_bg_keying_bar();
void draw_bg_wheel_step();
void draw_bg_frequency_scale();
// Every 0.05 s: the output level marker, when there is a level.
void update_bg_level_bar();
// The restart of the waterfall drawing (SCREQ_BG_WATERFALL_RESET).
void reset_bg_waterfall();
// The waterfall's write index (value offset of the next row, moving back
// one row per new row) and the screen's read index behind it; the label
// limit the screen thread sets.
extern std::atomic<int32_t> bg_waterfall_line;
extern int32_t bg_waterfall_draw_pos;
extern int32_t bg_label_limit;
// BFO markers and the output gain slider.
void erase_bfo_marker();
void draw_bfo_marker();
void set_bg_output_gain();
extern int32_t bg_gain_slider_y;
extern int32_t bg_gain_slider_top;
extern int32_t bg_gain_slider_bottom;
extern int32_t bg_gain_slider_x1;
extern int32_t bg_gain_slider_x2;
// The selected-frequency readout box: columns and top row.
extern int32_t bg_readout_x1;
extern int32_t bg_readout_x2;
extern int32_t bg_readout_y;
extern int32_t bg_window_open;
