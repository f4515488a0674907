// The AFC graph.
#pragma once

// Pick routine of the AFC graph: installs the mouse routine for the press.
void pick_ag_mouse_handler();
// Picks and shows the help entry for the mouse position in the AFC graph.
void show_ag_help();
