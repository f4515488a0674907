// The AFC graph window.
#pragma once

#include <cstdint>

// Graph position of the newest transform, advanced by one per transform by
// the spectrum source, and its mask (graph positions - 1).
extern int32_t afc_transform_index;
extern int32_t afc_transform_mask;

// Pick routine of the AFC graph: installs the mouse routine for the press.
void pick_ag_mouse_handler();

// The screen thread's updaters of the AFC graph.
void draw_ag_graph();
void draw_ag_columns();
// Picks and shows the help entry for the mouse position in the AFC graph.
void show_ag_help();

// Reads par_<mode>_ag or sets defaults, derives the AFC limits and makes
// the AFC graph.
void init_ag_window();
