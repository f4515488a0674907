// The baseband graph: the listening channel's control panel.
#pragma once

// Pick routine of the baseband graph: installs the mouse routine for the press.
void pick_bg_mouse_handler();

// Reads par_<mode>_bg or sets defaults, sizes the baseband rings, lays out
// and registers the baseband graph.
void init_bg_window();
