/*
 * Keeps the picture in a buffer of one byte per pixel and copies only changed lines to the window.
 * create_frame_buffer must run first, since it sets the geometry the bounds checks rely on. A
 * drawing call turns its coordinates into a buffer offset, checks it, writes the bytes and widens
 * the dirty range, which is shared through two atomics. refresh_screen later takes that range,
 * resets it and shows the lines it spans. Lines are stored bottom first, so moving down the screen
 * means subtracting screen_width from an offset.
 */
#include "frame/screen.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/fatal.h"
#include "platform/console.h"
#include "platform/window.h"

int32_t screen_width;
int32_t screen_height;
int32_t screen_totpix;
uint8_t* screen_buffer;
std::atomic<int32_t> screen_dirty_min{INT_MAX};
std::atomic<int32_t> screen_dirty_max{0};
platform::CriticalSection screen_critical_section;
std::atomic<double> last_paint_time{0};
uint8_t screen_palette[256][3];

// Owns the bytes behind screen_buffer, so that pointer must be taken again after each assign.
static std::vector<uint8_t> frame_memory;

// The colours as 6-bit intensities; entries 59..255 are black. 0..15 are the
// text colours, 17..30 a grey ramp, 36..55 a ramp from dark blue through
// green and yellow to red and pale red.
static const uint8_t palette_6bit[59][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}, {0, 23, 0},   {5, 5, 5},
    {8, 8, 8},    {11, 11, 11}, {14, 14, 14}, {17, 17, 17}, {20, 20, 20}, {24, 24, 24},
    {28, 28, 28}, {32, 32, 32}, {36, 36, 36}, {40, 40, 40}, {45, 45, 45}, {50, 50, 50},
    {56, 56, 56}, {26, 24, 8},  {32, 63, 32}, {0, 0, 18},   {0, 0, 23},   {23, 0, 0},
    {0, 0, 8},    {0, 0, 16},   {0, 0, 24},   {0, 10, 26},  {0, 15, 28},  {0, 22, 29},
    {0, 28, 23},  {0, 33, 20},  {0, 35, 5},   {10, 40, 0},  {30, 40, 0},  {37, 35, 0},
    {48, 33, 0},  {50, 28, 0},  {52, 22, 0},  {58, 15, 0},  {63, 10, 10}, {63, 20, 20},
    {63, 31, 31}, {63, 43, 43}, {34, 41, 14}, {0, 18, 18},  {63, 48, 48},
};

void create_frame_buffer(int32_t width, int32_t height) {
  screen_width = width;
  screen_height = height;
  screen_totpix = width * (height + 1);
  std::memset(screen_palette, 0, sizeof screen_palette);
  // Times 4 brings the 6-bit values to 8 bits: 63 becomes 252, which get_palette_colour divides
  // back to exactly 63. The memset above leaves the entries from 59 on black.
  for (int i = 0; i < 59; i++)
    for (int c = 0; c < 3; c++) screen_palette[i][c] = static_cast<uint8_t>(palette_6bit[i][c] * 4);
  platform::window_set_palette(screen_palette);
  frame_memory.assign(static_cast<size_t>(screen_totpix), 0);
  screen_buffer = frame_memory.data();
  screen_dirty_min = INT_MAX;
  screen_dirty_max = 0;
}

void free_frame_buffer() {
  screen_buffer = nullptr;
  frame_memory = {};
  // With screen_totpix at 0, pixel_inside fails for every offset, so a late set_pixel is refused
  // instead of writing through the null pointer.
  screen_width = screen_height = screen_totpix = 0;
  screen_dirty_min = INT_MAX;
  screen_dirty_max = 0;
}

// The offset of pixel (x, y), wide enough for any coordinates.
static int64_t pixel_offset(int32_t x, int32_t y) {
  // At 640 x 480, pixel (10, 2) lies at 10 + 478 * 640 = 305930.
  return int64_t{x} + (int64_t{screen_height} - y) * screen_width;
}

// Offsets are taken from the same buffer, so they stay in 32 bits once
// checked; a racing refresh at worst leaves a line to the next one.
static void widen_dirty(int64_t low, int64_t high) {
  // Each bound only moves outwards, so many small writes merge into one range; lines between two
  // distant writes are shown as well.
  if (low < screen_dirty_min.load(std::memory_order_relaxed))
    screen_dirty_min.store(static_cast<int32_t>(low), std::memory_order_relaxed);
  if (high > screen_dirty_max.load(std::memory_order_relaxed))
    screen_dirty_max.store(static_cast<int32_t>(high), std::memory_order_relaxed);
}

static bool pixel_inside(int64_t offset) { return offset >= 0 && offset < screen_totpix; }

void set_pixel(int32_t x, int32_t y, uint8_t colour) {
  int64_t offset = pixel_offset(x, y);
  if (!pixel_inside(offset)) {
    platform::console_error("\nTrying to set pixel outside screen x=%d, y=%d", x, y);
    return;
  }
  screen_buffer[offset] = colour;
  widen_dirty(offset, offset);
}

void draw_hline(int32_t x1, int32_t y, int32_t x2, uint8_t colour) {
  int32_t left = x1 < x2 ? x1 : x2;
  int32_t right = x1 < x2 ? x2 : x1;
  int64_t first = pixel_offset(left, y);
  int64_t last = pixel_offset(right, y);
  if (first < 0 || last >= screen_totpix) {
    platform::console_error("\nTrying to write horizontal line outside screen x=%d to %d, y=%d", x1, x2, y);
    return;
  }
  std::memset(screen_buffer + first, colour, static_cast<size_t>(last - first + 1));
  // One offset is enough, since refresh_screen works in whole lines.
  widen_dirty(first, first);
}

// The check every box primitive makes; on refusal it writes the message
// with the primitive's verb ("fill", "get", "put", "flip"). Returns the
// offset of the top-left pixel, or -1.
static int64_t box_offset(const char* verb, int32_t x, int32_t y, int32_t width, int32_t height) {
  int64_t top_left = pixel_offset(x, y);
  // Subtracting the full height, not height - 1, keeps boxes off the spare line that set_pixel
  // accepts. At 480 lines, y = 470 with height 10 passes and height 11 is refused.
  if (width < 0 || height < 0 || top_left - int64_t{height} * screen_width < 0 ||
      top_left + width > screen_totpix) {
    platform::console_error("\nTrying to %s box outside screen x=%d, y=%d, width=%d height=%d", verb, x, y,
                            width, height);
    return -1;
  }
  return top_left;
}

// The first pixel of the box's bottom line.
static int64_t bottom_left(int64_t top_left, int32_t height) {
  return top_left - int64_t{height - 1} * screen_width;
}

void fill_box(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t colour) {
  int64_t top_left = box_offset("fill", x, y, width, height);
  // An empty box passes the check, but with height 0 bottom_left would point a line above
  // top_left, so it leaves before the dirty range is touched.
  if (top_left < 0 || width == 0 || height == 0) return;
  for (int32_t row = 0; row < height; row++)
    std::memset(screen_buffer + top_left - int64_t{row} * screen_width, colour, static_cast<size_t>(width));
  widen_dirty(bottom_left(top_left, height), top_left);
}

void get_box(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* buffer) {
  int64_t top_left = box_offset("get", x, y, width, height);
  if (top_left < 0) return;
  for (int32_t row = 0; row < height; row++)
    std::memcpy(buffer + static_cast<size_t>(row) * width, screen_buffer + top_left - int64_t{row} * screen_width,
                static_cast<size_t>(width));
}

void put_box(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* buffer) {
  int64_t top_left = box_offset("put", x, y, width, height);
  if (top_left < 0 || width == 0 || height == 0) return;
  for (int32_t row = 0; row < height; row++)
    std::memcpy(screen_buffer + top_left - int64_t{row} * screen_width, buffer + static_cast<size_t>(row) * width,
                static_cast<size_t>(width));
  widen_dirty(bottom_left(top_left, height), top_left);
}

void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t colour) {
  if (y1 == y2) {
    if (x1 == x2)
      set_pixel(x1, y1, colour);
    else
      draw_hline(x1, y1, x2, colour);
    return;
  }
  int64_t dx = int64_t{x2} - x1;
  int64_t dy = int64_t{y2} - y1;
  bool along_x = std::llabs(dx) >= std::llabs(dy);
  // Steps run along the longer axis, one pixel each, which leaves no gaps. The count is at least 1
  // here because equal y values were handled above, so the division below is defined. From (0, 0)
  // to (4, 2), x takes 4 steps and y goes 0, 1, 1, 2, 2.
  int64_t steps = along_x ? std::llabs(dx) : std::llabs(dy);
  int64_t step = (along_x ? dx : dy) < 0 ? -1 : 1;
  double other_start = along_x ? y1 : x1;
  double other_diff = static_cast<double>(along_x ? dy : dx);
  for (int64_t k = 0; k <= steps; k++) {
    // Halves round up in both directions of travel, so both ends are drawn.
    int64_t other = static_cast<int64_t>(std::floor(other_start + other_diff * k / steps + 0.5));
    int64_t x = along_x ? x1 + step * k : other;
    int64_t y = along_x ? other : y1 + step * k;
    int64_t offset = x + (int64_t{screen_height} - y) * screen_width;
    if (!pixel_inside(offset)) {
      tmverr(along_x ? 10008 : 10007);
      return;
    }
    screen_buffer[offset] = colour;
    widen_dirty(offset, offset);
  }
}

void mirror_ink_horizontal(int32_t x, int32_t y, int32_t width, int32_t height) {
  int64_t top_left = box_offset("flip", x, y, width, height);
  if (top_left < 0) return;
  // Start values for an empty span: if no pixel is inked, left stays above right and the box is
  // left alone.
  int32_t left = screen_width;
  int32_t right = 0;
  for (int32_t row = 0; row < height; row++) {
    const uint8_t* line = screen_buffer + top_left - int64_t{row} * screen_width;
    for (int32_t i = 0; i < width; i++) {
      if (line[i] == 0) continue;
      if (i < left) left = i;
      if (i > right) right = i;
    }
  }
  if (left > right) return;
  for (int32_t row = 0; row < height; row++) {
    uint8_t* line = screen_buffer + top_left - int64_t{row} * screen_width;
    // All rows turn about the same span, so the shape holds together: with ink in columns 2 to 5,
    // column 2 swaps with 5 and 3 with 4.
    for (int32_t a = left, b = right; a < b; a++, b--) std::swap(line[a], line[b]);
  }
  widen_dirty(bottom_left(top_left, height), top_left);
}

void mirror_ink_vertical(int32_t x, int32_t y, int32_t width, int32_t height) {
  int64_t top_left = box_offset("flip", x, y, width, height);
  if (top_left < 0) return;
  auto line = [&](int32_t row) { return screen_buffer + top_left - int64_t{row} * screen_width; };
  auto inked = [&](int32_t row) {
    const uint8_t* p = line(row);
    for (int32_t i = 0; i < width; i++)
      if (p[i]) return true;
    return false;
  };
  int32_t top = 0;
  while (top < height && !inked(top)) top++;
  // A blank box ends here; past this point row top is inked, so the upward search from the last
  // row must stop.
  if (top == height) return;
  int32_t bottom = height - 1;
  while (!inked(bottom)) bottom--;
  for (; top < bottom; top++, bottom--)
    std::swap_ranges(line(top), line(top) + width, line(bottom));
  widen_dirty(bottom_left(top_left, height), top_left);
}

void mark_screen_dirty() {
  // The first pixel of line H - 1 and the first pixel of line 0.
  widen_dirty(screen_width, int64_t{screen_height} * screen_width);
}

void refresh_screen() {
  std::lock_guard lock(screen_critical_section);
  int32_t low = screen_dirty_min.load(std::memory_order_relaxed);
  int32_t high = screen_dirty_max.load(std::memory_order_relaxed);
  // An untouched range reads INT_MAX and 0, so high < low means nothing to show. The width test
  // also keeps the divisions below from dividing by zero.
  if (high < low || screen_width <= 0) return;
  // Reset before the copy, so that pixels drawn while it runs are marked for the next refresh.
  screen_dirty_min.store(INT_MAX, std::memory_order_relaxed);
  screen_dirty_max.store(0, std::memory_order_relaxed);
  // The highest offset gives the top line: at 640 x 480, offset 307210 / 640 = 480, so top = 0.
  int32_t top = screen_height - high / screen_width;
  int32_t bottom = screen_height - low / screen_width;
  platform::window_show_lines(screen_buffer, screen_width, screen_height, top, bottom);
}

void clear_screen() {
  if (!screen_buffer) return;
  std::memset(screen_buffer, 0, static_cast<size_t>(screen_totpix));
  mark_screen_dirty();
  refresh_screen();
}

void get_palette_colour(int32_t colour, int32_t& red, int32_t& green, int32_t& blue) {
  // The mask keeps any value inside the 256 entries: 256 reads entry 0, -1 entry 255.
  const uint8_t* entry = screen_palette[colour & 0xff];
  red = entry[0] / 4;
  green = entry[1] / 4;
  blue = entry[2] / 4;
}
