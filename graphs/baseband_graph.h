// The baseband graph window: the listening channel's control panel. Its
// record, layout, boxes, mouse actions and scales; the periodic drawing is
// in bg_drawing.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

// Layout: graph columns, the top of the filter area, the bottom of the
// spectrum, the top of the waterfall; the row where new waterfall lines
// start (the first-line row).
extern int32_t bg_graph_left;
extern int32_t bg_graph_right;
extern int32_t bg_graph_width;
extern int32_t bg_filter_top;
extern int32_t bg_spectrum_bottom;
extern int32_t bg_waterfall_top;
extern int32_t bg_new_line_row;
// Rows of the waterfall (waterfall top .. yborder - 1), and the values the
// waterfall scrolls by when its new-line row reaches the top.
extern int32_t bg_waterfall_height;
extern int32_t bg_waterfall_scroll;
// The four rows that split the filter area into its five bands (band 1
// the flat-edge handle, band 2 the curved-edge handle, bands 3 to 5 the
// BFO marker at full, tenfold and hundredfold scale).
extern int32_t bg_band_y[4];

// The 45 boxes of the window.
constexpr int32_t BG_BUTTON_COUNT = 45;
enum BgButton : int32_t {
  BG_TOP = 0,
  BG_BOTTOM = 1,
  BG_LEFT = 2,
  BG_RIGHT = 3,
  BG_YRANGE_UP = 4,
  BG_YRANGE_DOWN = 5,
  BG_YZERO_UP = 6,
  BG_YZERO_DOWN = 7,
  BG_BANDWIDTH_NARROW = 8,
  BG_BANDWIDTH_WIDE = 9,
  BG_NEW_SETUP = 10,
  BG_OSCILL_GAIN_UP = 11,
  BG_OSCILL_GAIN_DOWN = 12,
  BG_PIXELS_UP = 13,
  BG_PIXELS_DOWN = 14,
  BG_EXPANDER = 15,
  BG_COHERENT = 16,
  BG_DELAY = 17,
  BG_CHANNELS = 18,
  BG_BYTES = 19,
  BG_XY = 20,
  BG_COH_FACTOR = 21,
  BG_DELAY_POINTS = 22,
  BG_FFT3_AVGNUM = 23,
  BG_AGC = 24,
  BG_AGC_ATTACK = 25,
  BG_AGC_RELEASE = 26,
  BG_AGC_HANG = 27,
  BG_BORDER = 28,
  BG_WATERFALL_ZERO = 29,
  BG_WATERFALL_GAIN = 30,
  BG_WATERFALL_AVGNUM = 31,
  BG_ARROW_MODE = 32,
  BG_FILTER_KIND = 33,
  BG_FILTER_SHIFT = 34,
  BG_NOTCH_NUMBER = 35,
  BG_NOTCH_POS = 36,
  BG_NOTCH_WIDTH = 37,
  BG_FM_MODE = 38,
  BG_FM_SUBTRACT = 39,
  BG_FM_FACTOR = 40,
  BG_CH2_PHASE = 41,
  BG_SQUELCH_TIME = 42,
  BG_SQUELCH_POINT = 43,
  BG_SQUELCH_LEVEL = 44,
};
extern ButtonBox bg_buttons[BG_BUTTON_COUNT];
// The help entry of each box.
extern const int32_t bg_button_help[BG_BUTTON_COUNT];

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
// 0 off, 1 expander, 2 limiter.
extern int32_t expander_mode;
// Full scale of the output samples (126 for 8 bits, 32000 for 16), the
// gain of the output slider, the level above which the AGC holds the
// output, and the expander's constants k and c of a = (e^(k a) - 1) c.
extern float output_full_scale;
extern float bg_output_scale;
extern float output_limit_level;
extern float bg_expander_k;
extern float bg_expander_c;
// Power scale of the spectrum and of the waterfall rows.
extern float baseb_power_scale;
extern float bg_waterfall_scale;
// The waterfall colour scale: gain factor and zero level.
extern float bg_waterfall_gain_factor;
extern float bg_waterfall_zero_level;
// Values of a waterfall line above the top colour that make it black; 0
// when the limit is off.
extern int32_t bg_waterfall_saturation;
// A bandwidth button asked for new rings.
extern int32_t bandwidth_changed;
// Row of the output gain slider, and the slider's columns and rows.
extern int32_t bg_gain_slider_y;
extern int32_t bg_gain_slider_x1;
extern int32_t bg_gain_slider_x2;
extern int32_t bg_gain_slider_top;
extern int32_t bg_gain_slider_bottom;
// The box of the selected-frequency readout: columns and top row; all -1
// when the window is too narrow for it.
extern int32_t bg_readout_x1;
extern int32_t bg_readout_x2;
extern int32_t bg_readout_y;
// Columns of the BFO markers at full, tenfold and hundredfold scale; -1
// when there are none.
extern int32_t bfo_marker_x[3];
// 1 while a mouse drag of the window runs.
extern std::atomic<int32_t> bg_drag_active;
// The window's entry in screen_window_list, -1 before its first layout.
extern int32_t bg_window_index;
// 1 while the window is shown.
extern int32_t bg_window_open;
// The squelch indicator the screen thread writes; -2 asks for a rewrite.
extern std::atomic<int32_t> bg_squelch_shown;

// The record's defaults for the current mode and screen.
void set_bg_defaults();
// 1 when the record read from the file may be used.
int32_t bg_par_acceptable();
// Reads the record (or takes the defaults) and sets the window state up.
void init_bg_window();
// Lays the window out; with redraw set the old one is erased first.
void make_bg_window(int32_t redraw);
// The rectangle and every layout value that follows from it; no drawing.
void compute_bg_layout();
// The code of the output settings for genparm "Default output mode".
int32_t bg_output_mode_code();
// The window is laid out on a screen that its drawing may go to.
bool bg_window_drawable();
// "LIMIT" and the reason on every text line of the graph.
void show_bg_limit(const char* text);
void draw_bfo_marker();
void erase_bfo_marker();
void show_bg_squelch();
void draw_bg_gain_slider();
void set_bg_output_gain();
void set_bg_spectrum_scale();
void set_bg_waterfall_scale();
void limit_coh_factor();
void limit_fm_factor();
// The FM detector's audio filter, phase memories and phase-step transform
// for the rings and settings of the FM mode.
void set_up_fm_detector();
void set_output_limit_level();
void pick_bg_mouse_handler();
// Moves the "Mouse wheel step" by `change` within -30..30 (below 0 only
// while AFC can hold a signal), saves the settings and asks for the step's
// redraw. The wheel with the middle button and the keys "+" and "-" use it.
void change_wheel_step(int32_t change);
// The column of the filter handle for fft3 point offset p, and the point
// offset of a handle at column x (its inverse).
int32_t bg_filter_point_to_x(int32_t p);
int32_t get_bg_mouse_point(int32_t x);
// The slider row of an output gain and the gain of a slider row.
int32_t bg_gain_to_slider_y(float gain);
float bg_slider_y_to_gain(int32_t y);
// The BFO offset in Hz of a mouse column (before the 1, 10, 100 scale).
float bg_column_to_hz(int32_t x);
// The notch entries: select (a number above the count adds one), set the
// selected one's position or width (a negative width deletes it).
void bg_select_notch(int32_t number);
void bg_set_notch_pos(int32_t pos);
void bg_set_notch_width(int32_t width);

// The periodic drawing, run by the screen thread.
void draw_bg_spectrum();
void draw_bg_waterfall_line();
void redraw_bg_waterfall();
void draw_bg_parameters(int32_t full);
void draw_bg_keying_bar();
void draw_bg_wheel_step();
void draw_bg_frequency_scale();
void update_bg_level_bar();
// The next level marker is drawn without erasing the last one, whose
// picture is gone.
void forget_bg_level_bar();
// Puts every column's spectrum pixel back to its row colour.
void erase_bg_spectrum();
// The waterfall drawing starts again at the first-line row, from the
// newest line written (SCREQ_BG_WATERFALL_RESET).
void reset_bg_waterfall();
// The value offset of the next waterfall line the screen thread draws; the
// narrowband thread writes at bg_waterfall_line (value offset of its next
// row, moving back one row per row).
extern std::atomic<int32_t> bg_waterfall_line;
extern int32_t bg_waterfall_draw_pos;
// Time stamps are written while their row lies 2 text heights above this
// (the screen thread sets it to yborder).
extern int32_t bg_label_limit;
// Rows of the waterfall redraw between two looks at the screen thread's
// command (at most 200).
extern int32_t bg_redraw_check_rows;

// Reads par_<mode>_bg or sets defaults, sizes the baseband rings, lays out
// and registers the baseband graph.
void init_bg_window();
