// The AFC graph.
#pragma once

// Pick routine of the AFC graph: installs the mouse routine for the press.
void pick_ag_mouse_handler();
