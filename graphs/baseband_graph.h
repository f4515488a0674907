// The baseband graph: the listening channel's control panel.
#pragma once

// Pick routine of the baseband graph: installs the mouse routine for the press.
void pick_bg_mouse_handler();

#include <atomic>
#include <cstdint>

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
// The waterfall's write index (moving back one line per new line) and the
// screen's read index behind it; the label limit the screen thread sets.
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
// The AGC mode that the narrowband thread applies at its next set-up.
extern int32_t bg_pending_agc_mode;
// The selected-frequency readout box: columns and top row.
extern int32_t bg_readout_x1;
extern int32_t bg_readout_x2;
extern int32_t bg_readout_y;
extern int32_t bg_window_open;
