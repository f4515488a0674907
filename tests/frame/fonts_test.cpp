// Fonts and text: the metrics of each scale, text compared with the same
// text drawn from the glyph tables into a scratch buffer, the limits of the
// screen, colours and the system font.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "support.h"

namespace {

// Draws text into a real 640 by 480 frame buffer and compares the whole screen with a picture
// built straight from the glyph tables, so that a stray pixel anywhere fails a test. The buffer is
// filled with MARK first, which tells untouched pixels from those written as black. Text prepares
// the screen and scale 2 for each test; SystemFont adds a scratch working directory and an empty
// keyboard ring. The font metrics are globals that select_font or set_font_metrics changes, so
// positions are computed after the font is chosen.
constexpr int W = 640;
constexpr int H = 480;
constexpr uint8_t MARK = 99;  // a colour no text uses

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    create_frame_buffer(W, H);
    std::fill(screen_buffer, screen_buffer + screen_totpix, MARK);
    tmverr_code = 0;
    select_font(2);
  }
  // Here y counts downwards while the buffer rows run upwards: y = 0 reads buffer row 480 and y =
  // 479 reads row 1. The buffer therefore has to hold H + 1 rows.
  static uint8_t at(int x, int y) { return screen_buffer[x + (H - y) * W]; }

  // The text as the glyph table draws it into a scratch picture of the
  // screen: `colour` where a glyph is set, 0 elsewhere in the glyph, the
  // separating rows and columns left as they were.
  template <size_t rows>
  static std::vector<uint8_t> expected(const GlyphTable<rows>& table, int scale, int xsep, int x, int y,
                                       const std::string& text, uint8_t colour) {
    std::vector<uint8_t> picture(static_cast<size_t>(W) * H, MARK);
    for (size_t i = 0; i < text.size(); i++) {
      // The cast keeps codes above 127, such as \xc5, from becoming a negative index.
      const auto& glyph = table[static_cast<unsigned char>(text[i])];
      int left = x + static_cast<int>(i) * (8 * scale + xsep);
      // The highest bit is the leftmost pixel. At scale 2 the columns 0 and 1 both test 0x80 and
      // the rows 0 and 1 both read glyph[0], so each table bit becomes a 2 by 2 block. Nothing
      // clips here: a caller passes text that fits the picture.
      for (int r = 0; r < static_cast<int>(rows) * scale; r++)
        for (int c = 0; c < 8 * scale; c++)
          picture[(y + r) * W + left + c] = (glyph[r / scale] & (0x80 >> (c / scale))) ? colour : 0;
    }
    return picture;
  }
  static std::vector<uint8_t> drawn() {
    std::vector<uint8_t> picture(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) picture[y * W + x] = at(x, y);
    return picture;
  }
};

TEST_F(Text, MetricsOfEachScale) {
  struct Case {
    int scale, w, h, xsep, ysep, cell_w, cell_h;
  };
  // A cell is the glyph plus its separation, for example 8 + 1 by 13 + 2 = 9 by 15 at scale 3. The
  // scales 0 and 9 are outside 1 to 5 and give the metrics of scale 5.
  const Case cases[] = {
      {1, 8, 8, 0, 2, 8, 10},   {2, 8, 12, 0, 2, 8, 14},  {3, 8, 13, 1, 2, 9, 15},
      {4, 16, 16, 0, 4, 16, 20}, {5, 16, 24, 0, 2, 16, 26}, {0, 16, 24, 0, 2, 16, 26},
      {9, 16, 24, 0, 2, 16, 26},
  };
  for (const Case& c : cases) {
    select_font(c.scale);
    EXPECT_EQ((std::vector<int>{font_w, font_h, font_xsep, font_ysep, text_width, text_height}),
              (std::vector<int>{c.w, c.h, c.xsep, c.ysep, c.cell_w, c.cell_h}))
        << "scale " << c.scale;
    EXPECT_EQ(screen_last_col, W / c.cell_w - 1);
    // Taken from H - 1 because text starts one pixel below the top of its cell: at scale 2, 479 /
    // 14 - 1 = 33.
    EXPECT_EQ(screen_last_line, (H - 1) / c.cell_h - 1);
    EXPECT_EQ(screen_last_xpixel, W - 1);
    EXPECT_FALSE(windows_font);
    EXPECT_EQ(text_colour, 7);
  }
}

TEST_F(Text, TextIsTheGlyphTablesAtEveryScale) {
  const std::string text = "Az09_\x18\x19\x1a\x1b\x1e\x1f\x01\xc5\xf6";
  for (int scale = 1; scale <= 5; scale++) {
    select_font(scale);
    std::fill(screen_buffer, screen_buffer + screen_totpix, MARK);
    write_text(2, 3, text.c_str());
    int x = 2 * text_width, y = 3 * text_height + 1;
    // Three tables serve five scales: 4 is the 8x8 table doubled and 5 the 8x12 table doubled.
    // Only scale 3 has a separating column, which must keep MARK.
    std::vector<uint8_t> want =
        scale == 1 || scale == 4   ? expected(glyph_table_8x8, scale == 4 ? 2 : 1, 0, x, y, text, 7)
        : scale == 3               ? expected(glyph_table_8x13, 1, 1, x, y, text, 7)
                                   : expected(glyph_table_8x12, scale == 5 ? 2 : 1, 0, x, y, text, 7);
    EXPECT_EQ(drawn(), want) << "scale " << scale;
  }
}

TEST_F(Text, EveryListedCharacterHasAGlyph) {
  std::vector<int> codes = {1, 24, 25, 26, 27, 30, 31, 196, 197, 198, 201, 214, 216, 220, 228, 229, 230, 233, 246, 248, 252};
  for (int c = 33; c <= 126; c++) codes.push_back(c);
  for (int c : codes) {
    EXPECT_TRUE(std::any_of(glyph_table_8x8[c].begin(), glyph_table_8x8[c].end(), [](uint8_t b) { return b; })) << c;
    EXPECT_TRUE(std::any_of(glyph_table_8x12[c].begin(), glyph_table_8x12[c].end(), [](uint8_t b) { return b; })) << c;
    // Code 1 is the cursor, a filled block, so its added top row is set as well.
    EXPECT_EQ(glyph_table_8x13[c][0], c == 1 ? 0xff : 0) << "13 rows are 12 below a blank one";
  }
  EXPECT_TRUE(std::all_of(glyph_table_8x8[' '].begin(), glyph_table_8x8[' '].end(), [](uint8_t b) { return !b; }));
  // No two printable characters look alike.
  for (int a = 33; a <= 126; a++)
    for (int b = a + 1; b <= 126; b++) {
      EXPECT_NE(glyph_table_8x8[a], glyph_table_8x8[b]) << char(a) << char(b);
      EXPECT_NE(glyph_table_8x12[a], glyph_table_8x12[b]) << char(a) << char(b);
    }
}

TEST_F(Text, ColoursApplyWhenDrawingAndLeaveTheCacheAlone) {
  // The copy is taken before any drawing. If drawing wrote the text colour into the cached glyphs,
  // the cache would differ at the end even where the two pictures came out right.
  std::vector<uint8_t> cache(font_bitmap, font_bitmap + 256 * font_size);
  set_text_colour(12);
  write_text(0, 0, "Hi");
  EXPECT_EQ(drawn(), expected(glyph_table_8x12, 1, 0, 0, 1, "Hi", 12));
  set_text_colour(7);
  write_text(0, 0, "Hi");
  EXPECT_EQ(drawn(), expected(glyph_table_8x12, 1, 0, 0, 1, "Hi", 7));
  EXPECT_EQ(std::vector<uint8_t>(font_bitmap, font_bitmap + 256 * font_size), cache);
}

TEST_F(Text, LastLineAndBeyond) {
  testing::internal::CaptureStderr();
  write_text(0, screen_last_line, "last");
  write_text(0, screen_last_line + 1, "beyond");
  write_text(-1, 0, "left");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "") << "a cell off the screen is skipped silently";
  std::vector<uint8_t> want =
      expected(glyph_table_8x12, 1, 0, 0, screen_last_line * text_height + 1, "last", 7);
  EXPECT_EQ(drawn(), want);

  // At a pixel: a glyph whose bottom reaches the screen's height is refused.
  testing::internal::CaptureStderr();
  // The glyph would cover rows 468 to 479, so y + font_h is 480, which equals H and is already
  // refused. One line higher, at 467, it is drawn.
  write_text_px(0, H - font_h, "X");
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Trying to write text outside screen."), std::string::npos);
  EXPECT_NE(said.find("Text=[X] x=0 y=468"), std::string::npos);
  EXPECT_EQ(drawn(), want);
  write_text_px(0, H - font_h - 1, "X");
  EXPECT_NE(drawn(), want);
}

TEST_F(Text, LongTextIsCutAtTheLastColumn) {
  std::string text(200, 'M');
  write_text(70, 5, text.c_str());
  // The last column is 79 at scale 2, so 10 of the 200 characters fit from column 70 on.
  std::string fits(screen_last_col - 70 + 1, 'M');
  EXPECT_EQ(drawn(), expected(glyph_table_8x12, 1, 0, 70 * 8, 5 * text_height + 1, fits, 7))
      << "cut, on the pixel line of an uncut text";

  // At a pixel the characters that fit stay drawn.
  std::fill(screen_buffer, screen_buffer + screen_totpix, MARK);
  testing::internal::CaptureStderr();
  // From x = 620, a and b end at pixel 635; c would need the pixels up to 643. The message names
  // the whole string although two characters were drawn.
  write_text_px(W - 20, 100, "abcd");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Text=[abcd] x=620 y=100"), std::string::npos);
  EXPECT_EQ(drawn(), expected(glyph_table_8x12, 1, 0, W - 20, 100, "ab", 7));
}

TEST_F(Text, ClearLinesAndTheScreenTooLowGuard) {
  clear_lines(5, 3);  // either order
  EXPECT_EQ(at(0, 3 * text_height), 0);
  EXPECT_EQ(at(W - 2, 6 * text_height - 1), 0);
  EXPECT_EQ(at(W - 1, 4 * text_height), MARK) << "width screen_width - 1";
  EXPECT_EQ(at(0, 6 * text_height), MARK);
  // Both lines lie below the screen, yet the last line is expected to be cleared: the range is
  // held at the screen's end.
  clear_lines(screen_last_line + 5, screen_last_line + 9);
  EXPECT_EQ(at(0, screen_last_line * text_height), 0);

  int32_t line = screen_last_line + 2;
  fit_text_line(line);
  EXPECT_EQ(line, screen_last_line - 1);
  EXPECT_EQ(text_colour, 7);
  int y = screen_last_line * text_height + 1;
  EXPECT_EQ(at(2 * 8 + 1, y + 1), 12) << "the 'S' of the warning in colour 12";
  line = 3;
  fit_text_line(line);
  EXPECT_EQ(line, 3);
}

// The system font path. Each test works in a scratch folder of its own,
// where par_userfont lives.
class SystemFont : public Text {
 protected:
  std::string saved_dir;
  void SetUp() override {
    Text::SetUp();
    char buffer[4096];
    saved_dir = getcwd(buffer, sizeof buffer);
    // The font file is opened by a relative name, so changing the directory is what keeps the
    // tests from reading each other's file.
    ASSERT_EQ(chdir(make_scratch_dir(running_test_name()).c_str()), 0);
    reset_keyboard();
  }
  // The working directory belongs to the whole process and would otherwise stay changed for later
  // tests. Selecting a table font also turns windows_font off.
  void TearDown() override {
    ASSERT_EQ(chdir(saved_dir.c_str()), 0);
    select_font(2);
  }
};

TEST_F(SystemFont, UserFontFileRules) {
  const char* written =
      "Face name [DejaVu Sans Mono]\nHeight [-17]\nWidth [0]\nWeight [400]\nItalic [0]\nChar set [0]\n"
      "Pitch and family [49]\n";
  struct Case {
    const char* what;
    const char* file;
    bool accepted;
    int32_t height;
  };
  // A missing key is allowed and leaves its field 0, as the second case shows with its height. One
  // bad line rejects the whole file, and then the default height of -15 appears instead.
  const Case cases[] = {
      {"as written", written, true, -17},
      {"comment, other order, no Height", "  # mine\nWeight [700]\n\tFace name [DejaVu Sans Mono]\nItalic [1]\n", true, 0},
      {"unknown key", "Face name [x]\nColour [3]\n", false, -15},
      {"face of 32 characters", "Face name [abcdefghijklmnopqrstuvwxyzABCDEF]\n", false, -15},
      {"face without its bracket", "Face name [Mono\n", false, -15},
      {"number without brackets", "Height -15\n", false, -15},
      {"byte out of range", "Italic [300]\n", false, -15},
  };
  for (const Case& c : cases) {
    write_file("par_userfont", c.file);
    // A rejected file leads to the chooser, which takes the X: keep.
    reset_keyboard();
    // One key is left waiting in the ring. Its read index then tells whether the chooser ran: 0
    // when the file was accepted, 1 when the key was taken.
    key_ring[0] = 'X';
    key_ring_wr = 1;
    LogFont font;
    init_windows_font(font, false);
    EXPECT_TRUE(windows_font);
    EXPECT_EQ(font.height, c.height) << c.what;
    if (c.accepted) {
      EXPECT_STREQ(font.face_name, "DejaVu Sans Mono") << c.what;
      EXPECT_EQ(key_ring_rd, 0) << c.what << ": no chooser for a good file";
    } else {
      EXPECT_STREQ(font.face_name, "Terminal") << c.what;
      EXPECT_EQ(font.weight, 700);
      EXPECT_EQ(key_ring_rd, 1) << c.what << ": the chooser ran";
    }
    // Turns windows_font off, so that the next case shows init_windows_font setting it.
    select_font(2);
  }
  write_file("par_userfont", written);
  LogFont font;
  init_windows_font(font, false);
  EXPECT_EQ(read_file("par_userfont"), written) << "written again as read";
}

TEST_F(SystemFont, ChooserPicksAFaceSizeAndWeight) {
  // With no file to read, the chooser has to run.
  std::remove("par_userfont");
  const int keys[] = {'+', '+', 'b', 10};
  reset_keyboard();
  for (int k : keys) key_ring[key_ring_wr++] = k;
  LogFont font;
  init_windows_font(font, false);
  EXPECT_EQ(key_ring_rd, 4);
  EXPECT_EQ(font.weight, 400) << "the default is bold; B made it normal";
  // The numbers fit 96 pixels per inch: 11 points are 14.7 pixels and 13 points are 17.3. The
  // negative sign is kept through the steps.
  EXPECT_EQ(font.height, -17) << "15 pixels are 11 points; two steps up 13 points";
  EXPECT_NE(font.face_name[0], 0);
  std::string file = read_file("par_userfont");
  EXPECT_NE(file.find("Height [-17]\n"), std::string::npos) << file;
}

TEST_F(SystemFont, TextThroughTheSystemFont) {
  LogFont font{};
  std::strcpy(font.face_name, "DejaVu Sans Mono");
  font.height = -16;
  font.weight = 400;
  windows_font = true;
  set_font_metrics(font);
  ASSERT_EQ(tmverr_code, 0);
  EXPECT_GT(text_width, 5);
  EXPECT_GT(text_height, 12);
  EXPECT_EQ(screen_last_col, W / text_width - 1);

  // A string is its characters side by side, each in its cell.
  set_text_colour(14);
  write_text_px(10, 20, "AB");
  std::vector<uint8_t> both = drawn();
  std::fill(screen_buffer, screen_buffer + screen_totpix, MARK);
  write_text_px(10, 20, "A");
  write_text_px(10 + text_width, 20, "B");
  EXPECT_EQ(drawn(), both);
  EXPECT_NE(std::count(both.begin(), both.end(), 14), 0);
  // The text rectangle covers the lines y - 1 to y + text_height - 3, so the line at y +
  // text_height - 2 keeps what was there before.
  EXPECT_EQ(at(10, 19), 0) << "the rectangle starts one line up, on black";
  EXPECT_EQ(at(10, 20 + text_height - 2), MARK) << "and ends above y + text_height - 2";

  // The down arrow is the up arrow mirrored; the cursor fills its cell.
  std::fill(screen_buffer, screen_buffer + screen_totpix, 0);
  // The up arrow, the down arrow and the cursor land in the cells 0, 1 and 2. The black background
  // lets the loop count ink by colour 14 alone.
  write_text_px(0, 40, "\x18\x19\x01");
  int ink_up = 0, ink_down = 0;
  for (int y = 40; y < 40 + text_height - 2; y++)
    for (int x = 0; x < text_width; x++) {
      ink_up += at(x, y) == 14;
      ink_down += at(text_width + x, y) == 14;
    }
  EXPECT_GT(ink_up, 3);
  EXPECT_EQ(ink_up, ink_down);
  EXPECT_EQ(at(2 * text_width, 40), 14);
  // Together with the check before it, this tests two opposite corners of the cursor's block; the
  // cell's last column is left out.
  EXPECT_EQ(at(3 * text_width - 2, 40 + text_height - 3), 14);

  LogFont missing{};
  std::strcpy(missing.face_name, "No Such Face");
  set_font_metrics(missing);
  EXPECT_EQ(tmverr_code, 0) << "an unknown face falls back to a fixed-pitch one";
}

}  // namespace
