// Frequency scales of the wide, baseband and high-resolution graphs, and the
// two marker lines of the high-resolution graph.
#pragma once

#include <cstdint>

// A scale in the strip from column x1 to x2 with its top row at y: column x0
// shows f0 (Hz above the spectrum base), h Hz per pixel.
void draw_frequency_scale(int32_t x1, int32_t x2, int32_t y, int32_t x0, double f0, float h);
// Updater of SCREQ_WG_FREQ_SCALE.
void update_wg_freq_scale();
// Updater of SCREQ_AFC_MARKER.
void draw_hg_afc_marker();
// Channel 0's marker in the high-resolution graph; its column, 0 when the
// channel is not in use.
int32_t draw_hg_ch0_marker();
// The drawn columns of the two markers, 0 or less when none is drawn.
extern int32_t hg_afc_marker_x;
extern int32_t hg_afc_marker_drawn_colour;
extern int32_t hg_ch0_marker_x;
