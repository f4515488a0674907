// Popups, help texts and error texts.
#pragma once

#include <cstdint>

// The error screen at the end of a run: output 0 console, 1 screen,
// 2 screen with the exit hint.
void show_internal_error(int32_t output);
void wake_screen_thread();
