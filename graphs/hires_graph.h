// The high-resolution graph.
#pragma once

// Pick routine of the high-resolution graph: installs the mouse routine for the press.
void pick_hg_mouse_handler();

// Reads par_<mode>_hg or sets defaults, lays out and registers the window.
void init_hg_window();
