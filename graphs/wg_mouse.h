// The wide graph's mouse, signal picks, markers and message line.
#pragma once

#include <cstdint>

// One message line at the bottom of the wide graph, n + 2 text lines above
// its lower edge.
void show_wg_message(const char* text, int32_t n);
