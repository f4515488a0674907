// The frame buffer, palette and drawing primitives. Everything the program
// shows is drawn into one 8-bit buffer of palette indexes; a refresh copies
// the lines that changed to the window.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// The drawing area in pixels; the width is a multiple of 4.
extern int32_t screen_width;
extern int32_t screen_height;
// screen_width x (screen_height + 1): the buffer's size and the bound of
// every primitive's check.
extern int32_t screen_totpix;
// One palette index per pixel, the bottom line first: pixel (x, y) lies at
// x + (screen_height - y) * screen_width. Line screen_height is a spare line
// the window never shows.
extern uint8_t* screen_buffer;

// Lowest and highest buffer offset written since the last refresh; INT_MAX
// and 0 when nothing is dirty.
extern std::atomic<int32_t> screen_dirty_min;
extern std::atomic<int32_t> screen_dirty_max;
// Held while the dirty range is read or reset and while lines are copied to
// the window.
extern platform::CriticalSection screen_critical_section;

// `current_time` of the window's last paint; the screen thread redraws
// everything after one.
extern std::atomic<double> last_paint_time;

// Red, green, blue of every colour, 8-bit (the 6-bit table times 4).
extern uint8_t screen_palette[256][3];

// Sets the geometry, builds the 8-bit palette from its 6-bit table, hands it
// to the window and allocates a cleared buffer with nothing dirty.
void create_frame_buffer(int32_t width, int32_t height);
// The buffer goes with the window it was shown in.
void free_frame_buffer();

// A call that does not fit is refused whole: it draws nothing and writes
// its coordinates to the console's error stream. There is no clipping.
void set_pixel(int32_t x, int32_t y, uint8_t colour);
// Pixels x1..x2 of line y, in either order.
void draw_hline(int32_t x1, int32_t y, int32_t x2, uint8_t colour);
// Both end points included. A sloped line that leaves the buffer is a fatal
// error (10007 stepping along y, 10008 along x); its earlier pixels stay.
void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour);
// Lines y..y+height-1, columns x..x+width-1.
void fill_box(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t colour);
// The box, row after row from line y down, width bytes a row. Leaves the
// dirty range alone.
void get_box(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* buffer);
void put_box(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* buffer);
// Reverse the pixels of every row (the rows) between the outermost columns
// (rows) of the box that hold a non-zero pixel.
void mirror_ink_horizontal(int32_t x, int32_t y, int32_t width, int32_t height);
void mirror_ink_vertical(int32_t x, int32_t y, int32_t width, int32_t height);

// Widens the dirty range to every visible line.
void mark_screen_dirty();
// Copies the changed lines of the frame buffer to the window.
void refresh_screen();
// Every pixel to colour 0, then a refresh of all visible lines.
void clear_screen();
// The 6-bit intensities of a colour.
void get_palette_colour(int32_t colour, int32_t& red, int32_t& green, int32_t& blue);
