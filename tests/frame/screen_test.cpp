// The frame buffer's primitives: what they draw, what they refuse, and the
// lines a refresh hands to the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/fatal.h"
#include "frame/screen.h"
#include "platform/window.h"
#include "support.h"

namespace {

constexpr int W = 64;
constexpr int H = 48;

class FrameBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    create_frame_buffer(W, H);
    tmverr_code = 0;
  }
  // The buffer runs bottom up: (0, 0) is index 48 * 64 = 3072, and (0, H) on the spare line is
  // index 0. No bounds are checked, so y must stay within 0 to H.
  static uint8_t& at(int x, int y) { return screen_buffer[x + (H - y) * W]; }
  static std::vector<uint8_t> snapshot() { return {screen_buffer, screen_buffer + screen_totpix}; }
  static void fill_pattern() {
    // Values run from 100 to 106, so the colours 5 and 9 that the refused calls would write stand
    // out. Neighbouring pixels differ, which also makes a wrongly mirrored box visible.
    for (int i = 0; i < screen_totpix; i++) screen_buffer[i] = static_cast<uint8_t>(100 + i % 7);
  }
  static std::set<std::pair<int, int>> pixels_of(uint8_t colour) {
    std::set<std::pair<int, int>> found;
    for (int y = 0; y <= H; y++)
      for (int x = 0; x < W; x++)
        if (at(x, y) == colour) found.insert({x, y});
    return found;
  }
};

TEST_F(FrameBuffer, RefusedCallsTouchNothingAndSayWhy) {
  std::vector<uint8_t> box(W * 4, 9);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"pixel above the top", [] { set_pixel(3, -1, 5); }, "Trying to set pixel outside screen x=3, y=-1"},
      {"pixel below the spare line", [] { set_pixel(0, H + 1, 5); }, "set pixel outside screen"},
      {"line above the top", [] { draw_hline(0, -1, 5, 5); }, "horizontal line outside screen x=0 to 5, y=-1"},
      {"line past the end of line 0", [] { draw_hline(W - 3, 0, W + 2, 5); }, "horizontal line outside screen"},
      {"box onto the spare line", [] { fill_box(0, H - 2, 4, 3, 5); }, "fill box outside screen x=0, y=46, width=4 height=3"},
      {"box past the right edge of line 0", [] { fill_box(W - 2, 0, 4, 2, 5); }, "fill box outside screen"},
      {"get box onto the spare line", [&] { get_box(0, H - 1, 4, 2, box.data()); }, "get box outside screen"},
      {"put box above the top", [&] { put_box(0, -1, 4, 2, box.data()); }, "put box outside screen"},
      {"mirror onto the spare line", [] { mirror_ink_horizontal(0, H - 1, 4, 2); }, "flip box outside screen"},
      {"mirror past line 0", [] { mirror_ink_vertical(W - 1, 0, 4, 1); }, "flip box outside screen"},
  };
  for (const Case& c : cases) {
    fill_pattern();
    std::vector<uint8_t> before = snapshot();
    // A get_box that went ahead would overwrite box, so the refill with 9 lets the last check
    // prove that nothing was copied.
    box.assign(W * 4, 9);
    testing::internal::CaptureStderr();
    c.call();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot(), before) << c.what;
    EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << said;
    EXPECT_TRUE(std::all_of(box.begin(), box.end(), [](uint8_t v) { return v == 9; })) << c.what;
  }
}

TEST_F(FrameBuffer, EdgesThatFitAreDrawn) {
  set_pixel(0, H, 5);  // the spare line is inside the buffer
  EXPECT_EQ(at(0, H), 5);
  fill_box(W - 4, H - 3, 4, 3, 6);  // down to the last visible line
  EXPECT_EQ(at(W - 1, H - 1), 6);
  EXPECT_EQ(at(W - 4, H - 3), 6);
  draw_hline(W - 1, 0, 0, 7);  // either order
  EXPECT_EQ(pixels_of(7).size(), static_cast<size_t>(W));
}

TEST_F(FrameBuffer, LinesSetThePixelsOfTheirSlope) {
  using Pixels = std::set<std::pair<int, int>>;
  struct Case {
    int x1, y1, x2, y2;
    Pixels expected;
  };
  // In the last case x falls by 0.3 for each line up: five lines up it is 18.5, which rounds to
  // 19, and six lines up it is 18.2, which gives 18.
  const Case cases[] = {
      {10, 10, 10, 10, {{10, 10}}},
      {2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},
      {3, 1, 3, 4, {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
      // Shallow: halves round up, in both directions of travel.
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      // Steep.
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {20, 30, 17, 20, {{20, 30}, {20, 29}, {19, 28}, {19, 27}, {19, 26}, {19, 25}, {18, 24},
                        {18, 23}, {18, 22}, {17, 21}, {17, 20}}},
  };
  for (const Case& c : cases) {
    std::fill(screen_buffer, screen_buffer + screen_totpix, 0);
    draw_line(c.x1, c.y1, c.x2, c.y2, 3);
    EXPECT_EQ(pixels_of(3), c.expected) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
  }
}

TEST_F(FrameBuffer, SlopedLineLeavingTheBufferIsFatal) {
  TmverrRecorder recorder;
  draw_line(5, 2, 6, -3, 3);  // steps along y out of the top
  draw_line(0, 1, 10, -2, 4);  // steps along x out of the top
  // y grows by 0.4 per column, so the fifth pixel is at 48.6, which rounds to 49 and is outside
  // the buffer.
  draw_line(40, H - 1, 30, H + 3, 5);  // along x below the spare line
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{10007, 10008, 10008}));
  // The pixels before the border stay drawn.
  EXPECT_EQ(at(5, 2), 3);
  EXPECT_EQ(at(0, 1), 4);
  testing::internal::CaptureStderr();
  draw_line(2, -1, 5, -1, 6);  // horizontal: only the line's message
  EXPECT_NE(testing::internal::GetCapturedStderr().find("horizontal line outside screen"), std::string::npos);
  EXPECT_EQ(recorded_errors().size(), 3u);
}

TEST_F(FrameBuffer, BoxesCopyAndMirror) {
  fill_box(10, 10, 5, 3, 2);
  at(11, 11) = 8;
  std::vector<uint8_t> copy(15);
  int32_t dirty_before = screen_dirty_min;
  get_box(10, 10, 5, 3, copy.data());
  EXPECT_EQ(screen_dirty_min, dirty_before) << "reading is not drawing";
  // Pixel (11, 11) is column 1 of row 1 in a box 5 wide, hence index 1 * 5 + 1 = 6.
  EXPECT_EQ(copy[6], 8) << "row after row from the top line";
  put_box(30, 20, 5, 3, copy.data());
  EXPECT_EQ(at(31, 21), 8);
  EXPECT_EQ(at(34, 22), 2);

  // Ink in columns 2..4 of an 8-wide box: those columns turn end for end.
  std::fill(screen_buffer, screen_buffer + screen_totpix, 0);
  at(2, 0) = 1;
  at(3, 1) = 2;
  at(4, 1) = 3;
  // Columns 2 and 4 change places and column 3 is the axis. Mirroring the whole width of 8 would
  // have sent column 2 to column 5 instead.
  mirror_ink_horizontal(0, 0, 8, 2);
  EXPECT_EQ(at(4, 0), 1);
  EXPECT_EQ(at(3, 1), 2);
  EXPECT_EQ(at(2, 1), 3);
  // Rows 1..3 of a 5-row box swap outside in.
  std::fill(screen_buffer, screen_buffer + screen_totpix, 0);
  at(0, 1) = 1;
  at(1, 3) = 2;
  mirror_ink_vertical(0, 0, 4, 5);
  EXPECT_EQ(at(0, 3), 1);
  EXPECT_EQ(at(1, 1), 2);
  // A box without ink stays as it is.
  std::fill(screen_buffer, screen_buffer + screen_totpix, 0);
  std::vector<uint8_t> before = snapshot();
  mirror_ink_horizontal(5, 5, 10, 10);
  mirror_ink_vertical(5, 5, 10, 10);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(FrameBuffer, PaletteEntriesReadBackInSixBits) {
  int32_t r, g, b;
  get_palette_colour(9, r, g, b);
  EXPECT_EQ((std::vector<int32_t>{r, g, b}), (std::vector<int32_t>{21, 21, 63}));
  EXPECT_EQ(screen_palette[9][2], 252);
  get_palette_colour(58, r, g, b);
  EXPECT_EQ((std::vector<int32_t>{r, g, b}), (std::vector<int32_t>{63, 48, 48}));
  get_palette_colour(59, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}

// The refresh against a window of SDL's offscreen driver.
class Refresh : public FrameBuffer {
 protected:
  void SetUp() override {
    // SDL reads the driver name when its video part starts, so the variable has to be set before
    // the window is created.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(platform::window_create(W, H, "refresh", nullptr));
    FrameBuffer::SetUp();
  }
  void TearDown() override { platform::window_destroy(); }
  static int64_t shown_by(const std::function<void()>& step) {
    int64_t before = platform::window_lines_shown();
    step();
    return platform::window_lines_shown() - before;
  }
  static uint32_t shown(int x, int y) {
    int32_t w, h;
    // window_picture sets w before the subscript uses it, because C++17 evaluates the vector
    // before the index. The window's rows start at the top, unlike the buffer's.
    return platform::window_picture(w, h)[y * w + x];
  }
};

TEST_F(Refresh, CopiesTheLinesBetweenTheHighestAndLowestWritten) {
  fill_box(0, 10, W, 3, 12);
  set_pixel(5, 20, 14);
  at(7, 30) = 15;  // behind the dirty range's back
  EXPECT_EQ(shown_by(refresh_screen), 11) << "lines 10..20";
  EXPECT_EQ(shown(0, 10), 0xFC5454u);
  EXPECT_EQ(shown(5, 20), 0xFCFC54u);
  EXPECT_EQ(shown(7, 30), 0u);
  EXPECT_EQ(shown_by(refresh_screen), 0) << "nothing dirty";

  EXPECT_EQ(shown_by([] {
              mark_screen_dirty();
              refresh_screen();
            }),
            H);
  EXPECT_EQ(shown(7, 30), 0xFCFCFCu);

  set_pixel(1, H, 9);  // the spare line never shows
  EXPECT_EQ(shown_by(refresh_screen), 0);

  std::fill(screen_buffer, screen_buffer + screen_totpix, 11);
  mark_screen_dirty();
  refresh_screen();
  // No refresh follows, so clear_screen has to blank the window itself; filling it with colour 11
  // first makes a line that it misses show up.
  clear_screen();
  int32_t w, h;
  std::vector<uint32_t> picture = platform::window_picture(w, h);
  EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint32_t p) { return p == 0; }))
      << "no pixel of the old picture, the top line included";
}

}  // namespace
