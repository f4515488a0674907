// Fonts and text output in character cells.
#pragma once

#include <cstdint>

// The cell size and the last column and line of the screen.
extern int32_t text_width;
extern int32_t text_height;
extern int32_t screen_last_col;
extern int32_t screen_last_line;

// Text with its cell's top-left pixel at (x, y).
void write_text_px(int32_t x, int32_t y, const char* text);
// Text at a character cell.
void write_text(int32_t column, int32_t line, const char* text);
void set_text_colour(int32_t colour);
