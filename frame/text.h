// Fonts and text output.
#pragma once

#include <cstdint>

void set_text_colour(int32_t colour);
// Text at a character cell (column, line).
void write_text(int32_t column, int32_t line, const char* text);

// The cell size.
extern int32_t text_width;
extern int32_t text_height;
