// The coherent graph window and its baseband oscilloscope.
#pragma once

#include <cstdint>

// Columns of the oscilloscope drawn so far.
extern int32_t cg_scope_columns;
// Empties the oscilloscope's trace store.
void reset_cg_oscilloscope();
void pick_cg_mouse_handler();

void draw_cg_oscilloscope();
void draw_cg_picture();
