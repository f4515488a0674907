// Radar mode and its window.
#pragma once

void run_radar();

// Pick routine of the radar graph: installs the mouse routine for the press.
void pick_rg_mouse_handler();

void update_rg();
