/*
 * Draws text from a cache of expanded glyphs and keeps the cell sizes that screen layouts are
 * computed from. Choosing a font rebuilds the cache and then derives the cell and the last column
 * and line from it. Text given by column and line is cut to the screen, turned into pixels and
 * handed to the pixel routine, which colours and places one glyph at a time or passes the text to
 * the system font. The list helpers build on these to handle screens that are too low.
 */
#include "frame/fonts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "frame/fatal.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "platform/console.h"

uint8_t* font_bitmap;
int32_t font_size;
int32_t font_w;
int32_t font_h;
int32_t font_xsep;
int32_t font_ysep;
int32_t text_width;
int32_t text_height;
int32_t screen_last_col;
int32_t screen_last_line;
int32_t screen_last_xpixel;
bool windows_font;
std::atomic<int32_t> text_colour{7};

// Owns the memory that font_bitmap points into, so that pointer is good only until the next
// select_font.
static std::unique_ptr<uint8_t[]> font_cache;

void set_screen_text_limits() {
  screen_last_col = screen_width / text_width - 1;
  // One pixel row is set aside because write_text starts each line one pixel down. A height of 768
  // with 10-pixel cells gives 767 / 10 - 1 = 75.
  screen_last_line = (screen_height - 1) / text_height - 1;
  screen_last_xpixel = screen_width - 1;
}

// Expands one table into the cache, every pixel a `scale` x `scale` block.
template <size_t rows>
static void expand_glyphs(const GlyphTable<rows>& table, int scale, uint8_t* cache) {
  int width = 8 * scale;
  int height = static_cast<int>(rows) * scale;
  for (int c = 0; c < 256; c++) {
    uint8_t* glyph = cache + c * width * height;
    for (int r = 0; r < height; r++) {
      uint8_t bits = table[c][r / scale];
      // At scale 2, pixels 0 and 1 both test bit 0x80 and pixels 2 and 3 test 0x40.
      for (int x = 0; x < width; x++) glyph[r * width + x] = (bits & (0x80 >> (x / scale))) ? 7 : 0;
    }
  }
}

void select_font(int32_t scale) {
  struct FontShape {
    int rows, doubling, xsep, ysep;
  };
  static const FontShape shapes[6] = {
      {12, 2, 0, 2},  // any other scale
      {8, 1, 0, 2},   {12, 1, 0, 2}, {13, 1, 1, 2}, {8, 2, 0, 4}, {12, 2, 0, 2},
  };
  const FontShape& shape = shapes[scale >= 1 && scale <= 5 ? scale : 0];
  close_windows_font();
  windows_font = false;
  // The old cache goes before the new one is made. If the allocation fails, font_bitmap stays null
  // and write_text_px draws nothing from it.
  font_cache.reset();
  font_bitmap = nullptr;
  // Bytes in one glyph: scale 4 doubles the 8 x 8 table and needs 16 * 16 = 256, scale 5 needs 16
  // * 24 = 384.
  int32_t size = 8 * shape.doubling * shape.rows * shape.doubling;
  font_cache.reset(new (std::nothrow) uint8_t[256 * static_cast<size_t>(size)]);
  if (!font_cache) {
    tmverr_code = 1035;
    return;
  }
  font_bitmap = font_cache.get();
  font_size = size;
  font_w = 8 * shape.doubling;
  font_h = shape.rows * shape.doubling;
  font_xsep = shape.xsep;
  font_ysep = shape.ysep;
  if (shape.rows == 8)
    expand_glyphs(glyph_table_8x8, shape.doubling, font_bitmap);
  else if (shape.rows == 12)
    expand_glyphs(glyph_table_8x12, shape.doubling, font_bitmap);
  else
    expand_glyphs(glyph_table_8x13, shape.doubling, font_bitmap);
  text_height = font_h + font_ysep;
  text_width = font_w + font_xsep;
  text_colour = 7;
  set_screen_text_limits();
}

// The colour is applied as each glyph is drawn, so changing it costs
// nothing and the cache keeps its one form.
void set_text_colour(int32_t colour) { text_colour = colour; }

static void refuse_text(int32_t x, int32_t y, const char* text) {
  platform::console_error("\nTrying to write text outside screen.");
  platform::console_error("\nText=[%s] x=%d y=%d", text, x, y);
}

void write_text_px(int32_t x, int32_t y, const char* text) {
  if (windows_font) {
    write_windows_font_text(x, y, text);
    return;
  }
  if (x < 0 || y < 0 || y + text_height - font_ysep >= screen_height) {
    refuse_text(x, y, text);
    return;
  }
  if (!font_bitmap) return;
  // Must hold the largest glyph that select_font can make, 384 bytes.
  uint8_t glyph[16 * 26];
  // Read once, so a colour change by another thread cannot split a string.
  uint8_t colour = static_cast<uint8_t>(text_colour);
  int32_t cell_x = x;
  for (const char* p = text; *p; p++) {
    // Cells to the left of the edge have already been drawn when the text is refused here.
    if (cell_x + text_width > screen_width) {
      refuse_text(x, y, text);
      return;
    }
    // The cast keeps characters above 127 from becoming negative offsets.
    const uint8_t* mask = font_bitmap + static_cast<unsigned char>(*p) * font_size;
    for (int32_t i = 0; i < font_size; i++) glyph[i] = mask[i] ? colour : 0;
    put_box(cell_x, y, font_w, font_h, glyph);
    cell_x += text_width;
  }
}

void write_text(int32_t column, int32_t line, const char* text) {
  if (column < 0 || line < 0 || line > screen_last_line) return;
  int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t x = column * text_width;
  int32_t y = line * text_height + 1;
  if (column + length <= screen_last_col) {
    write_text_px(x, y, text);
    return;
  }
  // With last column 79, a 15-character text at column 70 keeps 10 characters. On this path the
  // text is at least as long as `fits`, so the copy stays inside it.
  int32_t fits = screen_last_col - column + 1;
  if (fits <= 0) return;
  std::unique_ptr<char[]> cut(new char[fits + 1]);
  std::memcpy(cut.get(), text, fits);
  cut[fits] = 0;
  write_text_px(x, y, cut.get());
}

void write_textf(int32_t column, int32_t line, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_text(column, line, text);
}

void clear_lines(int32_t first, int32_t last) {
  // Numbers past the end are pulled back to the last line, so a range wholly below the screen
  // blanks that line.
  if (first > screen_last_line) first = screen_last_line;
  if (last > screen_last_line) last = screen_last_line;
  if (first > last) std::swap(first, last);
  fill_box(0, first * text_height, screen_width - 1, (last - first + 1) * text_height, 0);
}

void fit_text_line(int32_t& line) {
  if (line < screen_last_line) return;
  clear_lines(screen_last_line, screen_last_line);
  set_text_colour(12);
  write_text(2, screen_last_line, "SCREEN TOO LOW FOR SELECTED FONT SIZE");
  set_text_colour(7);
  // Further list lines then overwrite the line above the warning, each after it is blanked.
  line = screen_last_line - 1;
  clear_lines(line, line);
}

void warn_screen_height(int32_t& line) {
  if (line > screen_last_line) line = screen_last_line;
  set_text_colour(12);
  write_text(0, line, "Screen height too small. Take notes, then Press any key");
  set_text_colour(7);
  get_command_key();
  line = 0;
  clear_screen();
}

void show_debug_counter3(const char* label) {
  // One count is shared by all labels.
  static int32_t counter = 0;
  char text[256];
  std::snprintf(text, sizeof text, "%s%3d", label, counter);
  write_text(25, 0, text);
  refresh_screen();
  counter = counter >= 999 ? 0 : counter + 1;
}
