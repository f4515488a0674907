// The frame buffer, palette and drawing primitives.
#pragma once

// Copies the changed lines of the frame buffer to the window.
void refresh_screen();
