// The wide graph: spectrum and waterfall of the whole input.
#pragma once

#include <cstdint>

// Pick routines of the wide graph, for a left and a right press.
void pick_wg_mouse_handler();
void pick_wg_right_mouse_handler();
// Moves the listening frequency by clicks wheel steps.
void tune_by_wheel(int32_t clicks);
