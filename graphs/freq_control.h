// The frequency control box.
#pragma once

// Pick routine of the frequency box, both buttons: installs the mouse routine for the press.
void pick_fg_mouse_handler();

// Reads par_<mode>_fg into fg_par, or sets defaults by the input device and
// saves them.
void read_fg_parameters();
// The frequency the receiver hardware is tuned to, from "Center freq" and
// the converter.
void compute_fg_hardware_frequency();
// Draws and registers the frequency box and tunes the hardware to it.
void make_fg_window();
// Keys B, N, V while the transmitter runs beside the mode: the box's centre
// frequency becomes the TX graph's.
void set_fg_center_frequency();
