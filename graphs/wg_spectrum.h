// The wide graph's moving content, drawn by the screen thread: the averaged
// spectrum with the channel markers (the TX-test curves in TX TEST), the
// correlation curves, the waterfall line by line, its redraw from memory
// with the time labels, and the spur strip.
#pragma once

#include <atomic>
#include <cstdint>

// Recomputes the running power sums exactly for the bins first..last from
// the `wg_avg_groups` power rows that end with the row at float offset
// `newest` (and the cross sums while the correlation spectrum is on).
// Clears `fft1_sums_dirty`. Called inside critical section 1.
void sum_wg_spectra(int32_t newest, int32_t first, int32_t last);

// Palette indexes of the 23 waterfall colour positions.
extern const uint8_t waterfall_colours[23];

// The index of the next waterfall row the screen draws; the wideband stage
// writes at `wg_waterfall_line`, the screen reads behind it.
extern int32_t wg_waterfall_draw_pos;
// Memory index of the newest row shown at the bottom of the new-line band
// by a redraw.
extern int32_t wg_redraw_start;
// Labels are drawn while their row lies 2 text heights above this.
extern int32_t wg_label_limit;
// Lines drawn since the last time label.
extern int32_t wg_label_line_count;
// Per column the row of the drawn curve point, negated for colour 12.
extern int16_t* wg_curve_y;
// The marker columns of the channels as drawn; -1 none.
extern int32_t wg_drawn_marker[8];

// The row of a power sum in the spectrum area: the log of P x factor in
// rows of `rows_per_10log` above the bottom, never above the border. A sum
// that is 0, negative or not finite gives the bottom row.
int32_t wg_curve_row(float power, float factor, float rows_per_10log);

void update_wg_spectrum();
// Nothing when the draw position is negative.
void draw_wg_waterfall_line();
void redraw_wg_waterfall();
void draw_wg_spur_strip();
// The restart of the waterfall drawing that every new layout asks for.
void reset_wg_waterfall();
// Every value of the waterfall memory to "no data".
void clear_wg_waterfall_memory();
// The curves' remembered rows back to the bottom line (every new layout).
void reset_wg_curves();
