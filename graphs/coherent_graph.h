// The coherent graph and its oscilloscope.
#pragma once

// Pick routine of the coherent graph: installs the mouse routine for the press.
void pick_cg_mouse_handler();
