// The wide graph's mouse: signal picks, channel markers, the right-button
// box actions, wheel and arrow tuning, and the message lines.
#pragma once

#include <cstdint>

// The frequency under the mouse, Hz above the spectrum base; frees the
// channels from `first_row` on that lie within 3 pixels of it. -3e38 when
// the first row is 0 and a channel was freed.
float find_pick_frequency(int32_t first_row);
// The one setter of a selected signal's frequency: 1 when it changed. The
// channel's bin is recomputed by mix1 and its marker here.
int32_t set_mix1_frequency(int32_t channel, float hz);
void update_mix1_marker(int32_t channel);
// Keyboard and wheel tuning of channel 0 (arrow mode 0, 1) or the BFO
// (arrow mode 1, 2).
void step_mix1_frequency(float step_hz, int32_t arrow_mode);
// The left-button handler for a click outside the boxes.
void wg_pick_handler();
void pick_wg_right_mouse_handler();
void wg_right_box_handler();
// One message line in the wide graph, `line` text lines above its lowest
// (0 the lowest inside the graph).
void show_wg_message(const char* text, int32_t line);

// The channel-0 frequency at which the Airspy HF+ correction point was last
// moved; 10000 after the wide graph's init.
extern float iq_point_freq;
