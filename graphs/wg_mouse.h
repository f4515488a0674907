// The wide graph's mouse, signal picks, markers and message line.
#pragma once

#include <cstdint>

void pick_wg_right_mouse_handler();
// One message line at the bottom of the wide graph, n + 2 text lines above
// its lower edge.
void show_wg_message(const char* text, int32_t n);
// Moves the listening frequency by `step` Hz; arrow mode 0 moves the
// signal, 1 the signal and the BFO, 2 the BFO only.
void step_mix1_frequency(float step, int32_t arrow_mode);
