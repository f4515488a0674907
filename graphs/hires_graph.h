// The high-resolution graph.
#pragma once

// Pick routine of the high-resolution graph: installs the mouse routine for the press.
void pick_hg_mouse_handler();
// Rebuilds the averaged spectrum from the stored transforms.
void average_hg_spectrum();
