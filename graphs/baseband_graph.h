// The baseband graph: the listening channel's control panel.
#pragma once

// Pick routine of the baseband graph: installs the mouse routine for the press.
void pick_bg_mouse_handler();
