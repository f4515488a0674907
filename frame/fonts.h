// Fonts and text output: five bitmap fonts (scales 1..5) or a fixed-pitch
// system font (scale 0), the cell metrics every screen layout is computed
// from, text at pixels and at character cells, and the text colour.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// Glyph tables: one byte a glyph row, the most significant bit leftmost.
// They hold the printable characters 33..126, 1 (a filled cell, the entry
// cursor), 24..27 (arrows up, down, right, left), 30 and 31 (triangles up
// and down) and the letters 196, 197, 198, 201, 214, 216, 220, 228, 229,
// 230, 233, 246, 248, 252.
template <size_t rows>
using GlyphTable = std::array<std::array<uint8_t, rows>, 256>;
extern const GlyphTable<8> glyph_table_8x8;
extern const GlyphTable<12> glyph_table_8x12;
extern const GlyphTable<13> glyph_table_8x13;

// The glyph cache of the bitmap font: 256 glyphs of font_size bytes, one
// byte a pixel, rows top to bottom; 7 where the glyph is set, else 0. Text
// is drawn in text_colour wherever the cache is set.
extern uint8_t* font_bitmap;
extern int32_t font_size;
// Glyph size, and the blank columns and rows between cells.
extern int32_t font_w;
extern int32_t font_h;
extern int32_t font_xsep;
extern int32_t font_ysep;
// The cell, and the last column, line and pixel of the screen.
extern int32_t text_width;
extern int32_t text_height;
extern int32_t screen_last_col;
extern int32_t screen_last_line;
extern int32_t screen_last_xpixel;
// True while text goes through the system font.
extern bool windows_font;
// Set by every thread that draws text (the screen thread's updaters and
// the messages of the other threads), so it is shared as an atomic.
extern std::atomic<int32_t> text_colour;

// The system font's description, as par_userfont keeps it. A negative
// height is the character height in pixels, a positive one the cell height.
struct LogFont {
  int32_t height;
  int32_t width;
  int32_t weight;  // 400 normal, 700 bold
  uint8_t italic;
  uint8_t char_set;
  uint8_t pitch_and_family;
  char face_name[32];
};
extern LogFont windows_logfont;

// Builds the bitmap font of scale 1..5 (any other value is 5) and sets the
// metrics. When the cache cannot be allocated it stores 1035 in
// tmverr_code and leaves the metrics alone.
void select_font(int32_t scale);
// Fills the description from par_userfont, or with the defaults when the
// file is missing or bad; then, when asked or when the file was not read,
// lets the user choose a font on a text screen; writes par_userfont.
void init_windows_font(LogFont& font, bool ask);
// Opens the font and measures the cell. When no font can be opened it stores
// 1034 in tmverr_code and leaves the metrics alone.
void set_font_metrics(const LogFont& font);
// With ui.font_scale 0: the font choice with asking, then the metrics.
void choose_windows_font();

void set_text_colour(int32_t colour);
// Text with its first cell's top-left pixel at (x, y).
void write_text_px(int32_t x, int32_t y, const char* text);
// Text at a character cell; cut at the last column, nothing past the last
// line.
void write_text(int32_t column, int32_t line, const char* text);
// write_text of a printf format, cut at 255 characters.
void write_textf(int32_t column, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Blanks text lines first..last.
void clear_lines(int32_t first, int32_t last);
// Screens that list more lines than fit call it before each further line:
// on the last line it warns and moves `line` back by one.
void fit_text_line(int32_t& line);
// For lists that do not fit on the screen: asks the user to take notes, then
// starts again at line 0 of a cleared screen.
void warn_screen_height(int32_t& line);
// Writes the label and a counter 0..999 at column 25 of line 0 and refreshes.
void show_debug_counter3(const char* label);

// Sets the last column, line and pixel from the cell and the screen.
void set_screen_text_limits();
// The system font's half of write_text_px.
void write_windows_font_text(int32_t x, int32_t y, const char* text);
// Forgets the open system font.
void close_windows_font();
