// The EME window.
#pragma once

#include <cstdint>

// 1 while the full window is shown.
extern int32_t eme_window_open;

void pick_eg_mouse_handler();

// Reads par_<mode>_eg or sets defaults, makes the EME window.
void init_eg_window();
void update_eg_moon();
