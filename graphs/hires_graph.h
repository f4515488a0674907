// The high-resolution graph.
#pragma once

// A press in the window (served by the wideband thread).
void pick_hg_mouse_handler();
// Rebuilds the averaged spectrum from the stored transforms.
void average_hg_spectrum();
