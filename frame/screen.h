// The frame buffer, palette and drawing primitives.
#pragma once

#include <cstdint>

// Copies the changed lines of the frame buffer to the window.
void refresh_screen();
void clear_screen();

// The frame buffer's geometry.
extern int32_t screen_width;
extern int32_t screen_height;
// Lines y..y+height-1, columns x..x+width-1 in the colour.
void fill_box(int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour);
