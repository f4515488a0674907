// The high-resolution graph.
#pragma once

// Pick routine of the high-resolution graph: installs the mouse routine for the press.
void pick_hg_mouse_handler();
