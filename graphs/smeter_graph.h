// The S-meter graph.
#pragma once

// Pick routine of the S-meter graph: installs the mouse routine for the press.
void pick_mg_mouse_handler();
