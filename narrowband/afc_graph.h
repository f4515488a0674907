// The AFC graph.
#pragma once

// Picks and shows the help entry for the mouse position in the AFC graph.
void show_ag_help();
