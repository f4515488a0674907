// The TX graph window.
#pragma once

// Picks and shows the help entry for the mouse position in the TX graph.
void show_tg_help();
// A press in the TX graph (served by the wideband thread).
void pick_tg_mouse_handler();
