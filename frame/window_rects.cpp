/*
 * Fits window rectangles to the screen and to each other, draws frames, buttons and bars, and
 * rounds numbers for scales and sizes. The fitting functions take the wanted size from
 * `new_window_width` and `new_window_height`, so a caller sets these two before each call. Edges
 * are inclusive pixel positions, and a size is the difference between two edges.
 * avoid_window_overlap looks up the other windows through the two pointer tables. Outlines are
 * drawn stroke by stroke and given up once `kill_all_flag` is set.
 */
#include "frame/window_rects.h"

#include <cmath>
#include <cstring>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/screen.h"

int32_t new_window_width;
int32_t new_window_height;
int32_t button_box_colour = 7;
const int32_t* graph_window_open[GRAPH_WINDOW_COUNT];
const WindowRect* graph_window_rect[GRAPH_WINDOW_COUNT];

// Division in C++ rounds towards zero; this rounds down for negative sums too, so -3 gives -2 and
// not -1.
static int32_t floor_half(int64_t value) {
  return static_cast<int32_t>(value >= 0 ? value / 2 : -((-value + 1) / 2));
}

// Forces the exact size and keeps the centre: 100 to 300 with a width of 100 becomes 150 to 250.
// The left and top edges are corrected last, so a window larger than the screen starts at 0 and
// runs over the far side.
void set_window_size(WindowRect& r) {
  int32_t w = new_window_width, h = new_window_height;
  if (r.xright - r.xleft != w) {
    r.xleft = static_cast<int32_t>((int64_t{r.xright} + r.xleft - w) / 2);
    r.xright = r.xleft + w;
  }
  if (r.xright > screen_last_xpixel) {
    r.xright = screen_last_xpixel;
    r.xleft = r.xright - w;
  }
  if (r.xleft < 0) {
    r.xleft = 0;
    r.xright = w;
  }
  if (r.ybottom - r.ytop != h) {
    r.ybottom = static_cast<int32_t>((int64_t{r.ybottom} + r.ytop + h) / 2);
    r.ytop = r.ybottom - h;
  }
  if (r.ybottom >= screen_height) {
    r.ybottom = screen_height - 1;
    r.ytop = r.ybottom - h;
  }
  if (r.ytop < 0) {
    r.ytop = 0;
    r.ybottom = h;
  }
}

// Treats the size as a minimum: a smaller window grows around its centre, a larger one keeps its
// size unless the screen edge cuts it. With a width of 100, -20 to 200 becomes 0 to 200. The
// wanted size has to fit the screen, since the right and bottom steps run last and may move the
// left and top edges again.
void check_window_size(WindowRect& r) {
  int32_t w = new_window_width, h = new_window_height;
  if (r.ybottom - r.ytop < h) {
    r.ybottom = floor_half(int64_t{r.ybottom} + r.ytop + h);
    r.ytop = r.ybottom - h;
  }
  if (r.xright - r.xleft < w) {
    r.xright = floor_half(int64_t{r.xright} + r.xleft + w);
    r.xleft = r.xright - w;
  }
  if (r.xleft < 0) {
    r.xleft = 0;
    if (r.xright < w) r.xright = w;
  }
  if (r.ytop < 0) {
    r.ytop = 0;
    if (r.ybottom < h) r.ybottom = h;
  }
  if (r.xright > screen_last_xpixel) {
    r.xright = screen_last_xpixel;
    if (r.xright - r.xleft < w) r.xleft = r.xright - w;
  }
  if (r.ybottom > screen_height - 1) {
    r.ybottom = screen_height - 1;
    if (r.ybottom - r.ytop < h) r.ytop = r.ybottom - h;
  }
}

void push_window_out(WindowRect& a, const WindowRect& b) {
  // The table of windows may hold the rectangle being placed, which must not be pushed away from
  // itself.
  if (&a == &b) return;
  // The sides of `a` overlap `b` when both products are at most 0.
  int64_t right_gap = int64_t{b.xright} - a.xleft + 1, left_gap = int64_t{b.xleft} - a.xright + 1;
  int64_t down_gap = int64_t{b.ybottom} - a.ytop + 1, up_gap = int64_t{b.ytop} - a.ybottom + 1;
  if (right_gap * left_gap <= 0 && down_gap * up_gap <= 0) {
    // Each product is the area `a` would lose if that one side were cut back to clear `b`; the
    // smallest loss wins. With `a` 0 to 100 both ways and `b` 90 to 200 across and 0 to 100 down,
    // the losses are 20100, 900, 10100 and 9900, so the right edge of `a` moves to 89.
    int64_t right = (int64_t{a.ybottom} - a.ytop) * right_gap;
    int64_t left = (int64_t{a.ytop} - a.ybottom) * left_gap;
    int64_t down = (int64_t{a.xright} - a.xleft) * down_gap;
    int64_t up = (int64_t{a.xleft} - a.xright) * up_gap;
    bool move_right = right < left, move_down = down < up;
    int64_t horizontal = move_right ? right : left, vertical = move_down ? down : up;
    if (horizontal < vertical) {
      if (move_right)
        a.xleft = b.xright + 1;
      else
        a.xright = b.xleft - 1;
    } else {
      if (move_down)
        a.ytop = b.ybottom + 1;
      else
        a.ybottom = b.ytop - 1;
    }
  }
  // The cut may have left less than the minimum size. Growing back can bring some overlap with `b`
  // again, as size takes precedence.
  check_window_size(a);
}

void avoid_window_overlap(WindowRect& rect) {
  check_window_size(rect);
  // One pass in table order: each push starts from the rectangle the previous one left. Slots
  // without a flag or a rectangle are skipped.
  for (int i = 0; i < GRAPH_WINDOW_COUNT; i++)
    if (graph_window_open[i] && *graph_window_open[i] && graph_window_rect[i])
      push_window_out(rect, *graph_window_rect[i]);
}

// A one-pixel column, refused with the box message when it does not fit.
static void draw_column(int32_t x, int32_t y1, int32_t y2, int32_t colour) {
  fill_box(x, y1, 1, y2 - y1 + 1, static_cast<uint8_t>(colour));
}

// Lines y1 and y2 from x1 to x2, columns x1 and x2 from y1 to y2.
static void draw_outline(int32_t x1, int32_t x2, int32_t y1, int32_t y2, int32_t colour) {
  uint8_t c = static_cast<uint8_t>(colour);
  draw_hline(x1, y1, x2, c);
  if (kill_all_flag) return;
  draw_hline(x1, y2, x2, c);
  if (kill_all_flag) return;
  draw_column(x1, y1, y2, colour);
  if (kill_all_flag) return;
  draw_column(x2, y1, y2, colour);
}

void draw_window_frame(const WindowRect& r, int32_t colour) {
  draw_outline(r.xleft, r.xright, r.ytop, r.ybottom, colour);
}

void draw_window_frame_border(const WindowRect& r, int32_t colour) {
  draw_window_frame(r, colour);
  if (kill_all_flag) return;
  draw_hline(r.xleft, r.yborder, r.xright, static_cast<uint8_t>(colour));
}

void clear_buttons(ButtonBox* boxes, int32_t count) {
  // The -1 marks a button that has no place; draw_button_box skips such a box.
  for (int32_t i = 0; i < count; i++) boxes[i] = ButtonBox{-1, -1, -1, -1};
}

void make_button(int32_t x, int32_t y, ButtonBox* boxes, int32_t index, char character) {
  // Centred on x, y: with 8 by 16 text at 100, 50 the box spans 94 to 106 and 41 to 58.
  ButtonBox box{x - text_width / 2 - 2, x + text_width / 2 + 2, y - text_height / 2 - 1, y + text_height / 2};
  char text[2] = {character, 0};
  write_text_px(x - text_width / 2 + 1, box.y1 + 2, text);
  draw_outline(box.x1, box.x2, box.y1, box.y2, 7);
  boxes[index] = box;
}

void draw_button_box(const ButtonBox& box, const char* label) {
  if (box.x1 < 0 || box.x1 >= screen_width || box.y1 < 0 || box.y2 >= screen_height) return;
  draw_outline(box.x1, box.x2, box.y1, box.y2, button_box_colour);
  if (kill_all_flag) return;
  write_text_px(box.x1 + 3, box.y1 + 2, label);
}

void update_bar(int32_t x1, int32_t x2, int32_t base_y, int32_t old_y, int32_t new_y, int32_t colour,
                uint8_t* work) {
  // A negative position stands for the base line.
  if (new_y < 0) new_y = base_y;
  if (old_y == new_y) return;
  int32_t width = x2 - x1 + 1;
  int32_t top = old_y < new_y ? old_y : new_y;
  // Only the rows between the old and new ends are touched, both included: 100 to 110 is 11 rows.
  // `work` needs room for width times height bytes.
  int32_t height = (old_y < new_y ? new_y - old_y : old_y - new_y) + 1;
  uint8_t fill = old_y < new_y ? static_cast<uint8_t>(colour) : 0;
  get_box(x1, top, width, height, work);
  std::memset(work, fill, static_cast<size_t>(width) * height);
  put_box(x1, top, width, height, work);
}

int32_t round_to_125(double& value) {
  double mantissa = value;
  // Values beyond any scale (and NaN) are held at the largest one handled.
  if (!(mantissa < 1e300)) mantissa = 1e300;
  // Also catches zero and negative values, for which the second loop below would never end.
  if (mantissa < 0.00001) mantissa = 0.00001;
  double scale = 1;
  while (mantissa > 10) {
    mantissa /= 10;
    scale *= 10;
  }
  while (mantissa < 1) {
    mantissa *= 10;
    scale /= 10;
  }
  // Rounds up to 2, 5 or 10 times a power of ten and returns the leading digit: 37 becomes 50 with
  // step 5, and 7 becomes 10 with step 1.
  int32_t step;
  if (mantissa <= 2) {
    mantissa = 2;
    step = 2;
  } else if (mantissa <= 5) {
    mantissa = 5;
    step = 5;
  } else {
    mantissa = 10;
    step = 1;
  }
  value = mantissa * scale;
  return step;
}

int32_t round_to_power_of_two(int32_t& value) {
  // Doubling and subtracting 1 makes exact powers stay put: 8 gives 15, k = 3 and again 8, while 5
  // gives 9, k = 3 and 8. Zero becomes 1.
  int64_t n = 2 * int64_t{value} - 1;
  int32_t k = -1;
  do {
    n /= 2;
    k++;
  } while (n != 0);
  // 2^31 does not fit: the largest power of two an int holds.
  if (k > 30) k = 30;
  value = int32_t{1} << k;
  return k;
}
