// The EME window.
#pragma once

#include <cstdint>

// 1 while the full window is shown.
extern int32_t eme_window_open;

void pick_eg_mouse_handler();

void update_eg_moon();
