// Radar mode and its window.
#pragma once

void run_radar();
// Left button in the radar window (served by the wideband thread).
void pick_rg_mouse_handler();
