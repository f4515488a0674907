// The S-meter graph.
#pragma once

#include <cstdint>

// Pick routine of the S-meter graph: installs the mouse routine for the press.
void pick_mg_mouse_handler();
// Set when the baseband filter changed, so that the S-meter redraws its scale.
extern int32_t mg_scale_changed;

void draw_mg_scale();
void draw_mg_graph();
void draw_mg_readout();
