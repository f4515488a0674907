/*
 * Turns screens into grids of palette indexes and reads texts, frequency scales and curve peaks
 * back out of them. The frame buffer yields indexes directly, while RGB pixels and PPM files pass
 * through palette_picture. Text reading rests on glyph_at, which texts_along slides over a pixel
 * row and text_line steps over the cell grid. The graph lookups chain these: labels become a
 * fitted line, the line gives a signal's column, and the curve is searched around it. Font,
 * palette and graph records are the program's globals, so they must match the picture at the time
 * of the call.
 */
#include "screen_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "frame/fonts.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "platform/unsynchronised_reads.h"

namespace {

// The characters the glyph tables hold, the printable ones first, so that
// a text reads as plain characters wherever a special glyph looks alike.
const std::vector<uint8_t>& glyph_characters() {
  // Built on first use and kept for the process. Code 127 is not in the list because it is
  // UNREADABLE, which no real glyph may return.
  static const std::vector<uint8_t> characters = [] {
    std::vector<uint8_t> c;
    for (int32_t i = 33; i < 127; i++) c.push_back(static_cast<uint8_t>(i));
    for (int32_t i : {1, 24, 25, 26, 27, 30, 31, 196, 197, 198, 201, 214, 216, 220, 228, 229, 230, 233, 246, 248, 252})
      c.push_back(static_cast<uint8_t>(i));
    return c;
  }();
  return characters;
}

}  // namespace

ScreenPicture frame_buffer_picture() {
  ScreenPicture p;
  p.width = screen_width;
  p.height = screen_height;
  p.colours.resize(static_cast<size_t>(screen_width) * screen_height);
  // The program's threads may draw meanwhile; a test looks again until
  // what it waits for stands there.
  const platform::UnsynchronisedReads drawn_meanwhile;
  // Buffer rows count upwards: with 480 rows, picture row 0 comes from buffer row 480 and picture
  // row 479 from buffer row 1.
  for (int32_t y = 0; y < screen_height; y++)
    for (int32_t x = 0; x < screen_width; x++)
      p.colours[static_cast<size_t>(y) * screen_width + x] = screen_buffer[x + (screen_height - y) * screen_width];
  return p;
}

ScreenPicture palette_picture(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  ScreenPicture p;
  // A size that does not match the pixel count gives the empty picture, for which at() answers -1
  // everywhere.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return p;
  // The lowest index of each colour: the black entries above the table
  // read as colour 0.
  std::unordered_map<uint32_t, int16_t> index;
  // Counting down lets a lower index overwrite a higher one of the same colour: if entries 0 and
  // 200 are both black, black ends up as 0.
  for (int32_t c = 255; c >= 0; c--)
    index[uint32_t{screen_palette[c][0]} << 16 | uint32_t{screen_palette[c][1]} << 8 | screen_palette[c][2]] =
        static_cast<int16_t>(c);
  p.width = width;
  p.height = height;
  p.colours.resize(pixels.size());
  // Screens are mostly runs of one colour.
  uint32_t last_rgb = 0;
  // The starting pair takes black as 0, so black pixels at the very start need no lookup; later
  // the map is asked only where the colour changes.
  int16_t last = 0;
  for (size_t i = 0; i < pixels.size(); i++) {
    // The top byte is dropped, so a pixel with an alpha value there still matches the palette.
    const uint32_t rgb = pixels[i] & 0xffffff;
    if (rgb != last_rgb) {
      const auto found = index.find(rgb);
      last_rgb = rgb;
      last = found == index.end() ? -1 : found->second;
    }
    p.colours[i] = last;
  }
  return p;
}

ScreenPicture ppm_picture(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int32_t width = 0, height = 0, depth = 0;
  auto number = [&file](int32_t& value) {
    // Comments may stand between the numbers of the header.
    while (file >> std::ws && file.peek() == '#') file.ignore(1 << 20, '\n');
    file >> value;
  };
  file >> magic;
  number(width);
  number(height);
  number(depth);
  // Exactly one whitespace byte parts the header from the pixels; skipping more could swallow
  // pixel bytes that happen to have the value of a blank.
  file.get();
  // A failed read leaves the stream failed, so this one test also covers every extraction above
  // it.
  if (!file || magic != "P6" || depth != 255 || width <= 0 || height <= 0) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  file.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  // A cut file is refused: 2 x 1 pixels need 6 bytes, and 5 give the empty picture. Bytes after
  // the pixels are ignored.
  if (file.gcount() != static_cast<std::streamsize>(rgb.size())) return {};
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
  return palette_picture(pixels, width, height);
}

char glyph_at(const ScreenPicture& picture, int32_t x, int32_t y) {
  // The whole box must lie inside the picture, so a -1 met in the loops below can only be a
  // foreign colour and not the answer at() gives outside the edges.
  if (!font_bitmap || x < 0 || y < 0 || x + font_w > picture.width || y + font_h > picture.height)
    return UNREADABLE;
  // The box's ink once; a colour outside the palette fits no glyph.
  std::vector<uint8_t> ink(static_cast<size_t>(font_size));
  bool any = false;
  for (int32_t gy = 0; gy < font_h; gy++)
    for (int32_t gx = 0; gx < font_w; gx++) {
      const int32_t c = picture.at(x + gx, y + gy);
      if (c < 0) return UNREADABLE;
      // Only lit or unlit counts, so text reads the same in any colour but 0, while a box filled
      // with another background colour is all ink.
      ink[gy * font_w + gx] = c != 0;
      any = any || c != 0;
    }
  // Answered before the search, since an empty box would match any character whose glyph has no
  // pixels.
  if (!any) return ' ';
  for (uint8_t c : glyph_characters()) {
    const uint8_t* glyph = font_bitmap + static_cast<size_t>(c) * font_size;
    int32_t i = 0;
    while (i < font_size && (glyph[i] != 0) == (ink[i] != 0)) i++;
    // Codes above 127 come back negative where char is signed; convert to uint8_t before comparing
    // them with numbers.
    if (i == font_size) return static_cast<char>(c);
  }
  return UNREADABLE;
}

std::vector<PlacedText> texts_along(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y) {
  std::vector<PlacedText> texts;
  auto readable = [](char c) { return c != ' ' && c != UNREADABLE; };
  // Moves one pixel at a time until a glyph fits, because a text need not sit on the cell grid,
  // and one cell at a time from there. Column x2 itself lies outside the search.
  for (int32_t x = x1; x + text_width <= x2;) {
    const char first = glyph_at(picture, x, y);
    if (!readable(first)) {
      x++;
      continue;
    }
    PlacedText found{x, std::string(1, first)};
    // A break leaves x on the cell that ended the text, and the outer loop searches on from there
    // by pixels, so a following text at another offset is still found.
    for (x += text_width; x + text_width <= x2;) {
      const char c = glyph_at(picture, x, y);
      if (readable(c)) {
        found.text += c;
        x += text_width;
        continue;
      }
      // One blank between two glyphs belongs to the text.
      if (c != ' ' || x + 2 * text_width > x2) break;
      // The blank is taken only together with the glyph after it: with cells 8 wide and a blank at
      // x = 40, the cell at 48 must read, and x then moves to 56. Two blanks in a row end the
      // text.
      const char next = glyph_at(picture, x + text_width, y);
      if (!readable(next)) break;
      found.text += ' ';
      found.text += next;
      x += 2 * text_width;
    }
    texts.push_back(found);
  }
  return texts;
}

std::string glyphs_along(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y) {
  std::string glyphs;
  for (const PlacedText& t : texts_along(picture, x1, x2, y))
    for (char c : t.text)
      if (c != ' ') glyphs += c;
  return glyphs;
}

std::string text_line(const ScreenPicture& picture, int32_t line, int32_t column, int32_t columns) {
  std::string text;
  const int32_t y = line * text_height + 1;
  // A cell that would cross the right edge is left out even when `columns` asks for it, so the
  // result can be shorter than requested.
  for (int32_t c = column; (columns < 0 || c < column + columns) && (c + 1) * text_width <= picture.width; c++)
    text += glyph_at(picture, c * text_width, y);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> text_lines(const ScreenPicture& picture) {
  std::vector<std::string> lines;
  for (int32_t line = 0; line * text_height + 1 + font_h <= picture.height; line++)
    lines.push_back(text_line(picture, line));
  return lines;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

FrequencyScale read_frequency_scale(const ScreenPicture& picture, int32_t x1, int32_t x2, int32_t y) {
  FrequencyScale scale;
  scale.texts = texts_along(picture, x1, x2, y + 2);
  // A text cut by something drawn over it may still read as a number, but
  // a shorter one than the labels of the scale.
  auto value_of = [](const std::string& text, double& value) {
    // strtod stops at the first character it cannot use, so a text counts as a number only when
    // that stop is its end: "7.05" passes, "7.05 MHz" does not.
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
  };
  size_t length = 0;
  double value;
  // The first pass finds the longest number and the second takes only numbers of that length: from
  // "14.100", "14.150" and a cut "4.200" the length is 6 and the last is dropped.
  for (const PlacedText& t : scale.texts)
    if (value_of(t.text, value)) length = std::max(length, t.text.size());
  for (const PlacedText& t : scale.texts)
    if (t.text.size() == length && value_of(t.text, value)) {
      // The middle of the text is the value's column: six cells of 8 pixels starting at 100 give
      // 100 + 48 / 2 = 124.
      scale.label_columns.push_back(t.x + static_cast<int32_t>(length) * text_width / 2);
      scale.label_values.push_back(value);
    }
  if (!scale.read()) return scale;
  const double n = static_cast<double>(scale.label_values.size());
  double mean_x = 0, mean_v = 0;
  for (size_t i = 0; i < scale.label_values.size(); i++) {
    mean_x += scale.label_columns[i] / n;
    mean_v += scale.label_values[i] / n;
  }
  double sxv = 0, sxx = 0;
  // Least squares about the means: labels 7.0, 7.1 and 7.2 at columns 100, 200 and 300 give sxv =
  // 20 and sxx = 20000, so 0.001 per column, and column_of(7.15) is 250.
  for (size_t i = 0; i < scale.label_values.size(); i++) {
    sxv += (scale.label_columns[i] - mean_x) * (scale.label_values[i] - mean_v);
    sxx += (scale.label_columns[i] - mean_x) * (scale.label_columns[i] - mean_x);
  }
  scale.column0 = mean_x;
  scale.value0 = mean_v;
  scale.per_column = sxx > 0 ? sxv / sxx : 0;
  // column_of divides by the slope. Without one the labels are dropped, so that read() turns false
  // and callers stop before the division.
  if (scale.per_column == 0) {
    scale.label_columns.clear();
    scale.label_values.clear();
  }
  return scale;
}

int32_t highest_row(const ScreenPicture& picture, int32_t x, int32_t y1, int32_t y2,
                    const std::vector<int32_t>& colours) {
  // A smaller row is higher on the screen. The answer y2 + 1 for no match ranks below every real
  // row, so callers compare results without a special case.
  for (int32_t y = y1; y <= y2; y++)
    if (std::find(colours.begin(), colours.end(), picture.at(x, y)) != colours.end()) return y;
  return y2 + 1;
}

int32_t peak_column(const ScreenPicture& picture, int32_t x, int32_t reach, int32_t y1, int32_t y2,
                    const std::vector<int32_t>& colours) {
  int32_t best = x;
  // Distance grows and only a strictly higher curve replaces the best, left before right: equal
  // tops at x - 1 and x + 1 give x - 1. With no curve in reach, x itself comes back.
  for (int32_t d = 1; d <= reach; d++)
    for (int32_t c : {x - d, x + d})
      if (highest_row(picture, c, y1, y2, colours) < highest_row(picture, best, y1, y2, colours)) best = c;
  return best;
}

FrequencyScale wide_graph_scale(const ScreenPicture& picture) {
  return read_frequency_scale(picture, wg_par.xleft + 4 * text_width, wg_par.xright - 4 * text_width, wg_par.ytop);
}

namespace {

const std::vector<int32_t> wide_graph_curve_colours = {15, 12};

}  // namespace

int32_t wide_graph_curve_top(const ScreenPicture& picture, int32_t x) {
  // The rows and colours are those find_on_wide_graph searches, so results of the two can be
  // compared; ybottom - 1 means no curve in this column.
  return highest_row(picture, x, wg_par.yborder + 1, wg_par.ybottom - 2, wide_graph_curve_colours);
}

namespace {

// The curve between rows top and bottom near the scale's column of `mhz`,
// measured against the columns `away` from its peak.
struct GraphRect {
  int32_t xleft, xright;
};
GraphSignal find_on_graph(const ScreenPicture& picture, const GraphRect& r, const FrequencyScale& scale, double mhz,
                          int32_t top, int32_t bottom, int32_t away, int32_t rows,
                          const std::vector<int32_t>& colours) {
  GraphSignal signal;
  signal.scale = scale;
  // Wide and baseband graph alike keep four cells left and two right of
  // their graph columns.
  signal.first_column = r.xleft + 4 * text_width;
  signal.last_column = r.xright - 2 * text_width;
  // Without a scale, column and peak stay at -1, and only the graph's column range is filled in.
  if (!scale.read()) return signal;
  signal.column = scale.column_of(mhz);
  const int32_t x = static_cast<int32_t>(std::lround(signal.column));
  signal.peak = peak_column(picture, x, 6, top, bottom, colours);
  // With rows = 12, a peak at row 100 stands out against a curve at row 113 (100 < 101) but not at
  // 112. The compared column is counted to the right from the scale's column x, and where it shows
  // no curve it reads as bottom + 1.
  signal.stands_out = highest_row(picture, signal.peak, top, bottom, colours) <
                      highest_row(picture, x + away, top, bottom, colours) - rows;
  return signal;
}

}  // namespace

GraphSignal find_on_wide_graph(const ScreenPicture& picture, double mhz) {
  return find_on_graph(picture, {wg_par.xleft, wg_par.xright}, wide_graph_scale(picture), mhz, wg_par.yborder + 1,
                       wg_par.ybottom - 2, 30, 12, wide_graph_curve_colours);
}

GraphSignal find_on_baseband_graph(const ScreenPicture& picture, double mhz) {
  const FrequencyScale scale =
      read_frequency_scale(picture, bg_par.xleft + 4 * text_width, bg_par.xright - 4 * text_width, bg_par.ytop);
  // The rows stop short of the text lines at either end, since highest_row cannot tell writing in
  // colour 15 from the curve.
  return find_on_graph(picture, {bg_par.xleft, bg_par.xright}, scale, mhz, bg_par.yborder + text_height + 4,
                       bg_par.ybottom - 3 * text_height, 40, 10, {15});
}

std::vector<PlacedText> baseband_bottom_texts(const ScreenPicture& picture) {
  // texts_along searches columns but not rows, so this must be the exact top pixel row of the
  // glyphs.
  return texts_along(picture, bg_par.xleft + 1, bg_par.xright, bg_par.ybottom - text_height - 2);
}

::testing::AssertionResult shown_at_its_column(const GraphSignal& signal, double reach) {
  // Tested first, because an unread scale leaves column at -1, which would otherwise be reported
  // as lying outside the graph.
  if (!signal.scale.read()) return ::testing::AssertionFailure() << "the graph's frequency scale does not read";
  if (signal.column < signal.first_column || signal.column > signal.last_column)
    return ::testing::AssertionFailure() << "column " << signal.column << " lies outside the graph's columns "
                                         << signal.first_column << " .. " << signal.last_column;
  // The peak was searched within 6 columns of the rounded column, so it is at most 6.5 away and a
  // reach of 6.5 or more cannot fail here.
  if (std::abs(signal.peak - signal.column) > reach)
    return ::testing::AssertionFailure() << "the peak at column " << signal.peak << ", the signal's is "
                                         << signal.column;
  if (!signal.stands_out) return ::testing::AssertionFailure() << "the peak does not stand out of the noise";
  return ::testing::AssertionSuccess();
}

namespace {

bool logged(const std::string& log, const std::string& piece) {
  if (log.find(piece) != std::string::npos) return true;
  // Tries each blank as the seam: "a b c" is split as "a" and "b c", then as "a b" and "c". The
  // two halves may stand anywhere in the log, in either order.
  for (size_t gap = piece.find(' '); gap != std::string::npos; gap = piece.find(' ', gap + 1))
    if (log.find(piece.substr(0, gap)) != std::string::npos && log.find(piece.substr(gap + 1)) != std::string::npos)
      return true;
  return false;
}

}  // namespace

::testing::AssertionResult lines_in_log(const std::vector<std::string>& lines, const std::string& log) {
  for (const std::string& line : lines) {
    size_t start = line.find_first_not_of(' ');
    while (start != std::string::npos) {
      // Two blanks or more end a piece: "Gain 12   Rate 48" gives "Gain 12" and "Rate 48". Blank
      // lines hold no piece and pass.
      const size_t end = line.find("  ", start);
      const std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!logged(log, piece)) return ::testing::AssertionFailure() << "not logged: " << piece;
      start = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
  }
  return ::testing::AssertionSuccess();
}
