// The coherent graph window (the I/Q density picture of the coherently
// detected listening signal with its level readouts, and the buttons of the
// S-meter window and of the oscilloscope) and its baseband oscilloscope.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/window_rects.h"

constexpr int32_t CG_BUTTON_COUNT = 6;
enum CgButton : int32_t { CG_OSCILLOSCOPE = 4, CG_METER = 5 };
extern ButtonBox cg_buttons[CG_BUTTON_COUNT];
extern int32_t cg_window_open;

// The window's fixed width and height (from the picture side).
int32_t cg_window_width();
int32_t cg_window_height();

// Reads par_<mode>_cg or sets defaults, reserves the list entries of the
// window and of the S-meter window, lays out and registers the window.
void init_cg_window();
// Lays the window out at its fixed size; with redraw the old one is erased
// first.
void make_cg_window(int32_t redraw);
void pick_cg_mouse_handler();
void show_cg_help();
// SCREQ_CG_PICTURE: the faded picture and the level readouts.
void draw_cg_picture();

// The oscilloscope: 768 columns of up to 24 trace values (cg_scope_store,
// a pixel row per value and column) drawn over the right of the screen.
constexpr int32_t CG_SCOPE_COLUMNS = 768;
constexpr int32_t CG_SCOPE_VALUES = 24;
// The highest trace row of the trace list (counted by the first update).
extern int32_t cg_scope_highest_row;
// The ring point at which the oscilloscope's new columns start, its width
// in columns and the columns one back transform adds.
extern int32_t cg_scope_position;
extern int32_t cg_scope_width;
extern int32_t cg_scope_new_columns;
// The kinds of ring a trace shows.
enum CgTraceKind : int32_t {
  CG_TRACE_AMPLITUDE_PHASE = 1,
  CG_TRACE_POWER = 2,
  CG_TRACE_INT16 = 3,
  CG_TRACE_RE_IM = 4,
  CG_TRACE_TWO_GAINS = 5,
  CG_TRACE_ARRAY = 6,
  CG_TRACE_RE_IM_HALF = 7,
  CG_TRACE_PHASE = 8,
  CG_TRACE_LEVEL = 9,
  CG_TRACE_FLAGS = 10,
  CG_TRACE_ENVELOPE = 11,
  CG_TRACE_FLOAT = 12,
};
// SCREQ_CG_OSCILLOSCOPE, once per request.
void draw_cg_oscilloscope();
// Erases the stored traces and moves the store to the left by the new
// columns; no trace value is in use afterwards.
void reset_cg_oscilloscope();
// The trace values of `ring` (its element by kind) at trace row `row`.
void plot_cg_trace(int32_t kind, const char* label, const void* ring, int32_t row, int32_t label_offset);
// Draws the stored traces, or first lays them flat; moves the position on.
void redraw_cg_oscilloscope();
// The trace values in use, and the row and colour of value `value`.
int32_t cg_scope_values();
int32_t cg_scope_row(int32_t value, int32_t column);
int32_t cg_scope_colour(int32_t value);
// Moves the oscilloscope's display position by `points` baseband points and
// redraws its traces (0 redraws in place); the caller pauses the screen.
void step_cg_oscilloscope(int32_t points);
// The oscilloscope shows again what it showed: not frozen.
void thaw_cg_oscilloscope();

// The level averaging of the coherent graph: -1 off, else the levels summed
// so far and their sum.
extern std::atomic<int32_t> cg_average_count;
extern std::atomic<float> cg_level_avg_sum;
