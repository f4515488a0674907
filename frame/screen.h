// The frame buffer, palette and drawing primitives.
#pragma once

#include <cstdint>

// Copies the changed lines of the frame buffer to the window.
void refresh_screen();
void clear_screen();

// The frame buffer's geometry.
extern int32_t screen_width;
extern int32_t screen_height;
