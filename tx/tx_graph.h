// The TX graph window.
#pragma once

// Pick routine of the TX graph: installs the mouse routine for the press.
void pick_tg_mouse_handler();
// Picks and shows the help entry for the mouse position in the TX graph.
void show_tg_help();
