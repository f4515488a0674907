// What a screen shows, read back from its pixels: the texts (the glyphs of
// the bitmap font that select_font built, matched wherever they may be
// drawn), the labels of a frequency scale and the curves of a graph. The
// pictures come from the frame buffer, from a window or from a screenshot,
// each turned into palette indexes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A picture as palette indexes, rows from the top; -1 where a colour is
// none of the palette's.
struct ScreenPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int16_t> colours;

  bool empty() const { return colours.empty(); }
  int32_t at(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    return colours[static_cast<size_t>(y) * width + x];
  }
};

// The frame buffer of this process.
ScreenPicture frame_buffer_picture();
// Pixels as 0xRRGGBB, rows from the top, through screen_palette (as
// create_frame_buffer sets it).
ScreenPicture palette_picture(const std::vector<uint32_t>& pixels, int32_t width, int32_t height);
// A binary PPM file (P6, 8 bits a colour) through screen_palette; empty
// when the file does not hold one.
ScreenPicture ppm_picture(const std::string& path);

// A cell that shows no glyph of the font.
constexpr char UNREADABLE = '\x7f';

// The character whose glyph lies with its top-left pixel at (x, y): the
// glyph's pixels lit (any colour but 0) and the rest of its box colour 0.
// A box of colour 0 only is ' '; UNREADABLE when no glyph fits.
char glyph_at(const ScreenPicture& picture, int32_t x, int32_t y);

// A text found on the screen, with the left column of its first cell.
struct PlacedText {
  int32_t x;
  std::string text;
};
// The texts drawn from pixel row y on, between columns x1 and x2, at any
// column: every run of glyphs in adjacent cells, single blanks inside a run
// kept.
std::vector<PlacedText> texts_along(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y);
// The glyphs of those texts run together, without their blanks.
std::string glyphs_along(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y);

// Text line `line` as write_text places it, `columns` cells from `column`
// on (to the right edge when negative): ' ' for a blank cell, UNREADABLE
// for a cell that shows no glyph; blanks at the end are cut.
std::string text_line(const ScreenPicture& picture, int32_t line, int32_t column = 0, int32_t columns = -1);
// Every text line of the picture, from the top.
std::vector<std::string> text_lines(const ScreenPicture& picture);
// The lines, one a line, for a test's failure message.
std::string joined_lines(const std::vector<std::string>& lines);

// A frequency scale as it is drawn in the strip whose top row is y: each
// label is written centred on the column of its value.
struct FrequencyScale {
  std::vector<PlacedText> texts;  // everything read in the strip
  // The labels taken (every text that reads as a number of the length
  // the labels share), at the columns of their values.
  std::vector<double> label_columns, label_values;
  // The straight line through them: value = value0 + per_column x (column - column0).
  double column0 = 0, value0 = 0, per_column = 0;

  bool read() const { return label_values.size() >= 2; }
  double column_of(double value) const { return column0 + (value - value0) / per_column; }
  double value_at(double column) const { return value0 + per_column * (column - column0); }
};
FrequencyScale read_frequency_scale(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y);

// The highest row between y1 and y2 (y1 above) whose pixel in column x has
// one of the colours; y2 + 1 when none has.
int32_t highest_row(const ScreenPicture& picture, int32_t x, int32_t y1, int32_t y2,
                    const std::vector<int32_t>& colours);
// The column within `reach` of x whose curve (those colours) reaches
// highest; the nearest to x among equals.
int32_t peak_column(const ScreenPicture& picture, int32_t x, int32_t reach, int32_t y1, int32_t y2,
                    const std::vector<int32_t>& colours);

// The graphs of a running mode where their records (wg_par, bg_par, as
// their window files hold them) place them.
//
// The wide graph's frequency scale in MHz, and the top of its spectrum
// curve in a column: colour 15, and 12 where the bins of strong signals
// are marked (with the second FFT).
FrequencyScale wide_graph_scale(const ScreenPicture& picture);
int32_t wide_graph_curve_top(const ScreenPicture& picture, int32_t x);
// A signal on a graph: its column by the graph's scale, the column near it
// where the spectrum curve peaks, and whether the peak stands out of the
// noise beside it; and the graph's columns.
struct GraphSignal {
  FrequencyScale scale;
  double column = -1;
  int32_t peak = -1;
  bool stands_out = false;
  int32_t first_column = 0, last_column = 0;
};
GraphSignal find_on_wide_graph(const ScreenPicture& picture, double mhz);
GraphSignal find_on_baseband_graph(const ScreenPicture& picture, double mhz);
// Success when the graph's scale was read, the signal's column lies in the
// graph, its peak within `reach` of it and out of the noise.
::testing::AssertionResult shown_at_its_column(const GraphSignal& signal, double reach);
// The texts of the baseband graph's bottom line (the BFO, the filter width).
std::vector<PlacedText> baseband_bottom_texts(const ScreenPicture& picture);

// Every text of the lines, as pieces between wider gaps, stands in `log`,
// whole or as two texts written side by side one blank apart (a label and
// the value beside it).
::testing::AssertionResult lines_in_log(const std::vector<std::string>& lines, const std::string& log);
