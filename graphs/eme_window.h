// The EME window.
#pragma once

// Pick routine of the EME window: installs the mouse routine for the press.
void pick_eg_mouse_handler();

// Reads par_<mode>_eg or sets defaults, makes the EME window.
void init_eg_window();
