// Frequency scales of the wide, baseband and high-resolution graphs, and the
// two marker lines of the high-resolution graph.
#pragma once

#include <cstdint>

// A scale in the strip from column x1 to x2 with its top row at y: column x0
// shows f0 (Hz above the spectrum base), h Hz per pixel.
void draw_frequency_scale(int32_t x1, int32_t x2, int32_t y, int32_t x0, double f0, float h);
