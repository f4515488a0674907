// The TX graph window.
#pragma once

// Pick routine of the TX graph: installs the mouse routine for the press.
void pick_tg_mouse_handler();
// Picks and shows the help entry for the mouse position in the TX graph.
void show_tg_help();

// Reads the TX graph's settings, makes the graph, reads the processor file
// of the mode and tunes the transmitter.
void init_tg_window();
// The blank key: the TX frequency becomes the listening frequency.
void new_tx_frequency();
