// The wide graph: parameters, layout and buttons. The waterfall above the
// border, the averaged fft1 spectrum below it, a frequency scale strip along
// the top edge and 22 boxes.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/par_files.h"
#include "frame/window_rects.h"

constexpr int32_t WG_BUTTON_COUNT = 22;
// Box numbers as the handlers get them (box n is wg_buttons[n - 1]).
enum WgButton : int32_t {
  WG_TOP = 1,
  WG_BOTTOM = 2,
  WG_LEFT = 3,
  WG_RIGHT = 4,
  WG_BORDER = 5,
  WG_YRANGE_DOWN = 6,
  WG_YRANGE_UP = 7,
  WG_YZERO_DOWN = 8,
  WG_YZERO_UP = 9,
  WG_ZOOM_OUT_RIGHT = 10,
  WG_ZOOM_IN_RIGHT = 11,
  WG_ZOOM_IN_LEFT = 12,
  WG_ZOOM_OUT_LEFT = 13,
  WG_AVG1NUM = 14,
  WG_SPEK_AVGNUM = 15,
  WG_WATERFALL_AVGNUM = 16,
  WG_WAT_DB_ZERO = 17,
  WG_WAT_DB_GAIN = 18,
  WG_SPUR_INHIBIT = 19,
  WG_FREQ_STRIP = 20,
  WG_RANGE_START = 21,
  WG_RANGE_END = 22,
};

// Columns of the spectrum and waterfall area, and the columns in use.
extern int32_t wg_first_px;
extern int32_t wg_last_px;
extern int32_t wg_pixels;
// Hz per column; frequency of wg_first_px in Hz above the spectrum base.
extern float wg_hz_per_px;
extern float wg_first_hz;
// dB per pixel row of the spectrum area, and rows per 10 dB.
extern float wg_db_per_px;
extern float wg_px_per_10log;

// Waterfall geometry: first row, rows held in memory, the band of new lines
// at the top and the row where the next line is drawn.
extern int32_t wg_wf_top;
extern int32_t wg_wf_lines;
extern int32_t wg_wf_band_bottom;
extern int32_t wg_wf_band_lines;
extern int32_t wg_wf_row;

// A time label of the waterfall; y 10000 is a free record.
struct WgTimeLabel {
  int32_t y;
  char text[12];
};
static_assert(sizeof(WgTimeLabel) == 16);
constexpr int32_t WG_LABEL_FREE = 10000;
// The waterfall memory, one block: `wg_waterfall_ring` int16 values (rows of
// `wg_pixels`, 100 x dB, -32768 no data; declared with the frame's view of
// it), one flag byte per screen row (1 on rows with a dB grid line) and the
// time-label records.
extern uint8_t* wg_row_flags;
extern WgTimeLabel* wg_labels;
extern int32_t wg_label_slots;
// Pixels of a row that must be saturated to blank it; 0 never.
extern int32_t wg_sat_count;

extern ButtonBox wg_buttons[WG_BUTTON_COUNT];
// 0 normal, 1 the range entry boxes are shown, 2 apply the range at the next
// layout.
extern int32_t wg_entry_state;
extern double wg_range_start_mhz;
extern double wg_range_end_mhz;

// Power-spectrum groups summed in the averaged spectrum.
extern int32_t wg_avg_groups;
extern float wg_spek_factor;
extern float wg_corr_factor;
// Waterfall weight per fft1 point (the array lives in the receive chain).
extern float* wg_wf_weight;
extern float wf_zero_offset;
extern float wf_gain_factor;
// The fft2 mapping of the waterfall while the second FFT is on.
extern int32_t wg_fft2_first;
extern int32_t wg_fft2_per_px;
extern int32_t wg_px_per_fft2;

// The bounds of every channel frequency that the wide graph sets, Hz above
// the spectrum base.
extern float mix1_lowest_freq;
extern float mix1_highest_freq;

extern int32_t wg_window_open;
// The wideband stage makes waterfall rows while it is 1.
extern std::atomic<int32_t> wg_waterfall_on;

void init_wg_window();
void make_wg_window(int32_t redraw);
void show_wg_help();
// The help entry for the mouse position.
int32_t wg_help_number();
// Pick routines of the wide graph, for a left and a right press.
void pick_wg_mouse_handler();
void pick_wg_right_mouse_handler();
void wg_button_callback();
// Updater of SCREQ_WG_BUTTONS with 1 (all boxes); the waterfall redraw
// calls it with 0.
void update_wg_buttons(int32_t all);
void normalise_wg_averages();
void compute_wg_scale_factors();
void compute_wf_colour_factors();
// The view as the range of the entry boxes: start at wg_first_hz, end
// "xpoints" further.
void wg_set_range_from_view();
// The x defaults of the record for the current fft1 size and screen.
void set_wg_x_defaults();
// The default record.
void set_wg_defaults();
// The record checks of the mode start, each failing group defaulted.
void check_wg_parameters();
// Releases the waterfall memory at the end of the mode.
void free_wg_waterfall();
// Moves the listening frequency by wheel clicks.
void tune_by_wheel(int32_t clicks);

// Reads par_<mode>_wg or sets defaults, lays out and registers the wide graph.
void init_wg_window();
