// Window rectangles, frames and button boxes: sizing a graph window, holding
// it inside the screen and off the other open windows, and the small
// buttons and bars the windows draw.
#pragma once

#include <cstdint>

// Pixels, edges included. The head of every graph window's parameter record,
// so its order is the order of the first keys of the window files.
struct WindowRect {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t yborder;  // an inner divider, for the windows that have one
};
static_assert(sizeof(WindowRect) == 20);

// Pixels, edges included; -1 in all four means no button.
struct ButtonBox {
  int32_t x1;
  int32_t x2;
  int32_t y1;
  int32_t y2;
};
static_assert(sizeof(ButtonBox) == 16);

// The size the window being placed asks for.
extern int32_t new_window_width;
extern int32_t new_window_height;
// Outline colour of draw_button_box.
extern int32_t button_box_colour;

// The graph windows a placed window is kept off, in the order it is pushed
// against them.
enum GraphWindow : int32_t {
  GRAPH_FG,
  GRAPH_WG,
  GRAPH_HG,
  GRAPH_BG,
  GRAPH_AG,
  GRAPH_CG,
  GRAPH_PG,
  GRAPH_EG,
  GRAPH_MG,
  GRAPH_TG,
  GRAPH_RG,
  GRAPH_XG,
  GRAPH_WINDOW_COUNT,
};
// Each graph window points its entries at its open flag (wg_window_open and
// its siblings) and at the rectangle of its parameter record when it is
// set up; null for a window that does not exist.
extern const int32_t* graph_window_open[GRAPH_WINDOW_COUNT];
extern const WindowRect* graph_window_rect[GRAPH_WINDOW_COUNT];

// Exactly new_window_width x new_window_height around the centre, moved
// inside the screen.
void set_window_size(WindowRect& rect);
// At least that size around the centre, pulled inside the screen.
void check_window_size(WindowRect& rect);
// Moves one edge of `rect` beside `other` when they overlap, then
// check_window_size.
void push_window_out(WindowRect& rect, const WindowRect& other);
// check_window_size, then push_window_out against every open graph window.
void avoid_window_overlap(WindowRect& rect);

void draw_window_frame(const WindowRect& rect, int32_t colour);
// The frame and the divider line yborder.
void draw_window_frame_border(const WindowRect& rect, int32_t colour);

void clear_buttons(ButtonBox* boxes, int32_t count);
// A one-character button centred at (x, y), kept in boxes[index].
void make_button(int32_t x, int32_t y, ButtonBox* boxes, int32_t index, char character);
void draw_button_box(const ButtonBox& box, const char* label);
// Moves the end of a vertical bar from old_y to new_y (a negative new_y is
// the base); the work buffer holds the changed box.
void update_bar(int32_t x1, int32_t x2, int32_t base_y, int32_t old_y, int32_t new_y, int32_t colour,
                uint8_t* work);

// Up to 2, 5 or 10 times a power of ten in place; returns 2, 5 or 1.
int32_t round_to_125(double& value);
// Up to a power of two in place; returns the exponent.
int32_t round_to_power_of_two(int32_t& value);
