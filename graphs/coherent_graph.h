// The coherent graph window and its baseband oscilloscope.
#pragma once

#include <atomic>
#include <cstdint>

// Columns of the oscilloscope drawn so far.
extern int32_t cg_scope_columns;
// The ring point at which the oscilloscope's new columns start, its width
// in columns and the columns one back transform adds.
extern int32_t cg_scope_position;
extern int32_t cg_scope_width;
extern int32_t cg_scope_new_columns;
// Empties the oscilloscope's trace store.
void reset_cg_oscilloscope();
void pick_cg_mouse_handler();

void draw_cg_oscilloscope();
void draw_cg_picture();

// Reads par_<mode>_cg or sets defaults, lays out and registers the window.
void init_cg_window();
// Moves the oscilloscope's display position by `points` baseband points and
// redraws its traces (0 redraws in place); the caller pauses the screen.
void step_cg_oscilloscope(int32_t points);
// The level averaging of the coherent graph: -1 off, else the levels summed
// so far and their sum.
extern std::atomic<int32_t> cg_average_count;
extern std::atomic<float> cg_level_avg_sum;
