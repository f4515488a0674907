// The wide graph's mouse, signal picks, markers and message line.
#pragma once

#include <cstdint>

// One message line at the bottom of the wide graph, n + 2 text lines above
// its lower edge.
void show_wg_message(const char* text, int32_t n);
// The one setter of a selected signal's frequency: 1 when it changed. The
// channel's bin becomes -1 either way.
int32_t set_mix1_frequency(int32_t channel, float hz);
// Keyboard and wheel tuning of channel 0 (and the BFO, by arrow mode).
void step_mix1_frequency(float step, int32_t arrow_mode);
