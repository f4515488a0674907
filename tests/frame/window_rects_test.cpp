// Window sizing and placement, buttons, bars and the scale steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "frame/fonts.h"
#include "frame/screen.h"
#include "frame/window_rects.h"

namespace {

// Checks the window geometry with numbers worked out by hand on an 800 by 600 screen. Sizing,
// minimum size and pushing apart change a WindowRect in place, and take the wanted size from the
// globals new_window_width and new_window_height, which a test must set before the call. The
// drawing helpers are judged by single pixels of the frame buffer, the scale functions by the
// value they leave in their argument and the step or exponent they return.
constexpr int W = 800;
constexpr int H = 600;

// Lists the edges in the order in which a WindowRect is initialised, so cases and results read
// alike. The fifth member is left out, as the placement functions are not tested on it.
std::vector<int32_t> edges(const WindowRect& r) { return {r.ytop, r.ybottom, r.xleft, r.xright}; }

// Each test gets a new frame buffer and font 2, whose cell size the button numbers rely on. The
// window tables are emptied because a test may store addresses of its own local variables there,
// which are dead once it returns.
class Rects : public ::testing::Test {
 protected:
  void SetUp() override {
    create_frame_buffer(W, H);
    select_font(2);
    for (int i = 0; i < GRAPH_WINDOW_COUNT; i++) {
      graph_window_open[i] = nullptr;
      graph_window_rect[i] = nullptr;
    }
  }
  // Rows lie in the buffer in reverse, y = 600 first. The pixel at x 500, y 400 is at 500 + 200 *
  // 800 = 160500.
  static uint8_t at(int x, int y) { return screen_buffer[x + (H - y) * W]; }
};

TEST_F(Rects, SetWindowSize) {
  struct Case {
    WindowRect rect;
    int32_t w, h;
    std::vector<int32_t> want;  // ytop, ybottom, xleft, xright
  };
  // A size is the distance between two edges, so a width of 100 around column 200 gives 150 to
  // 250. At the right, 799 - 200 = 599 becomes the left edge. If the window is wider than the
  // screen, the left edge stays at 0 and the right one runs out to 1000.
  const Case cases[] = {
      {{100, 200, 100, 300, 0}, 100, 50, {125, 175, 150, 250}},     // around the centre
      {{0, 50, 700, 799, 0}, 200, 50, {0, 50, 599, 799}},           // back from the right edge
      {{550, 599, 0, 10, 0}, 100, 100, {499, 599, 0, 100}},        // up from the bottom
      {{10, 20, 100, 200, 0}, 1000, 10, {10, 20, 0, 1000}},        // wider than the screen
      {{-40, 0, -50, -10, 0}, 20, 30, {0, 30, 0, 20}},             // down and right into it
  };
  for (const Case& c : cases) {
    WindowRect r = c.rect;
    new_window_width = c.w;
    new_window_height = c.h;
    set_window_size(r);
    EXPECT_EQ(edges(r), c.want);
  }
}

TEST_F(Rects, CheckWindowSize) {
  struct Case {
    WindowRect rect;
    int32_t w, h;
    std::vector<int32_t> want;
  };
  // The wanted size is a minimum here: a larger window inside the screen is kept. A small one
  // grows around its centre, as 100 to 110 with 40 wanted becomes 85 to 125, and is then shifted
  // into the screen.
  const Case cases[] = {
      {{100, 300, 100, 500, 0}, 100, 50, {100, 300, 100, 500}},    // large enough and inside: kept
      {{100, 110, 100, 110, 0}, 40, 20, {95, 115, 85, 125}},       // grown around the centre
      {{-10, 5, -7, 3, 0}, 40, 20, {0, 20, 0, 40}},                // pulled in at the top left
      {{590, 640, 780, 820, 0}, 30, 30, {569, 599, 769, 799}},     // pulled in at the bottom right
      {{100, 103, 100, 103, 0}, 6, 6, {98, 104, 98, 104}},          // halves round down
  };
  for (const Case& c : cases) {
    WindowRect r = c.rect;
    new_window_width = c.w;
    new_window_height = c.h;
    check_window_size(r);
    EXPECT_EQ(edges(r), c.want);
  }
}

TEST_F(Rects, PushWindowOut) {
  new_window_width = 10;
  new_window_height = 10;
  struct Case {
    const char* what;
    WindowRect a, b;
    std::vector<int32_t> want;
  };
  // The first rectangle gives way on the side where the least is lost, and ends one pixel clear of
  // the other. A left edge at 280 against 200 to 300 goes to 301, losing 21 columns. In the case
  // of equal costs, the top and the left edge would each lose 11, and the top is moved to 111.
  const Case cases[] = {
      {"sharing only a column: no conflict", {100, 200, 100, 200, 0}, {100, 200, 200, 300, 0}, {100, 200, 100, 200}},
      {"one column apart conflicts", {100, 200, 301, 400, 0}, {100, 200, 200, 300, 0}, {100, 200, 301, 400}},
      {"left edge moved right", {100, 200, 280, 400, 0}, {100, 200, 200, 300, 0}, {100, 200, 301, 400}},
      {"right edge moved left", {100, 200, 150, 210, 0}, {100, 200, 200, 300, 0}, {100, 200, 150, 199}},
      {"top edge moved down", {180, 300, 100, 200, 0}, {100, 200, 90, 210, 0}, {201, 300, 100, 200}},
      {"bottom edge moved up", {100, 160, 100, 200, 0}, {150, 300, 90, 210, 0}, {100, 149, 100, 200}},
      {"equal costs go down", {100, 200, 100, 200, 0}, {0, 110, 0, 110, 0}, {111, 200, 100, 200}},
      {"apart", {0, 10, 0, 10, 0}, {100, 200, 100, 200, 0}, {0, 10, 0, 10}},
  };
  for (const Case& c : cases) {
    WindowRect a = c.a;
    push_window_out(a, c.b);
    EXPECT_EQ(edges(a), c.want) << c.what;
  }
  WindowRect same{10, 20, 10, 20, 0};
  // The same object on both sides overlaps itself completely, yet has to stay as it is.
  push_window_out(same, same);
  EXPECT_EQ(edges(same), (std::vector<int32_t>{10, 20, 10, 20}));
}

TEST_F(Rects, AvoidWindowOverlapPushesOffOpenWindowsOnly) {
  int32_t wg_open = 1, bg_open = 0;
  WindowRect wg{0, 300, 0, 799, 0}, bg{301, 599, 0, 150, 0};
  // The table holds pointers to the flags, so setting bg_open later takes effect without a new
  // entry.
  graph_window_open[GRAPH_WG] = &wg_open;
  graph_window_rect[GRAPH_WG] = &wg;
  graph_window_open[GRAPH_BG] = &bg_open;
  graph_window_rect[GRAPH_BG] = &bg;
  new_window_width = 100;
  new_window_height = 50;
  WindowRect placed{250, 400, 100, 300, 0};
  avoid_window_overlap(placed);
  // The wide graph ends at row 300, so the top goes from 250 to 301. The other window would cover
  // columns 100 to 150 but is still closed.
  EXPECT_EQ(edges(placed), (std::vector<int32_t>{301, 400, 100, 300}));
  bg_open = 1;
  placed = {250, 400, 100, 300, 0};
  avoid_window_overlap(placed);
  EXPECT_EQ(edges(placed), (std::vector<int32_t>{301, 400, 151, 300})) << "pushed off the baseband graph too";
  // A push only moves one edge; the minimum size may grow the window back
  // over the one it was pushed off.
  placed = {250, 350, 100, 300, 0};
  bg_open = 0;
  avoid_window_overlap(placed);
  // Pushed to 301, the window is 49 rows high, one short of the minimum. Growing it to 50 around
  // row 325 gives 300 to 350, which shares row 300 with the wide graph again.
  EXPECT_EQ(edges(placed), (std::vector<int32_t>{300, 350, 100, 300}));
}

TEST_F(Rects, ButtonsFramesAndBars) {
  std::vector<ButtonBox> boxes(3);
  clear_buttons(boxes.data(), 3);
  EXPECT_EQ(boxes[2].x1, -1);
  EXPECT_EQ(boxes[2].y2, -1);
  make_button(100, 50, boxes.data(), 1, 'A');  // cells of 8 x 14
  // The box reaches 6 columns to each side of the centre, 8 rows above it and 7 below, which
  // leaves a margin around the 8 by 14 cell.
  EXPECT_EQ((std::vector<int32_t>{boxes[1].x1, boxes[1].x2, boxes[1].y1, boxes[1].y2}),
            (std::vector<int32_t>{94, 106, 42, 57}));
  EXPECT_EQ(at(94, 42), 7);
  EXPECT_EQ(at(106, 57), 7);
  EXPECT_EQ(at(100, 48), 0) << "the blank inside the A";
  EXPECT_EQ(at(100, 50), 7) << "the A's bar";

  button_box_colour = 12;
  draw_button_box(ButtonBox{200, 260, 100, 120}, "ok");
  EXPECT_EQ(at(200, 110), 12);
  EXPECT_EQ(at(260, 120), 12);
  ButtonBox off{-1, 30, 10, 20};
  // The whole buffer is compared, since a box with a negative edge must draw neither its lines nor
  // its text.
  std::vector<uint8_t> before(screen_buffer, screen_buffer + screen_totpix);
  draw_button_box(off, "x");
  EXPECT_EQ(std::vector<uint8_t>(screen_buffer, screen_buffer + screen_totpix), before);
  // The colour is a global that the fixture does not reset, so it is put back here.
  button_box_colour = 7;

  // The last member is the row of an extra line across the frame: row 350 is coloured, while row
  // 360 inside the frame stays blank.
  WindowRect frame{300, 400, 300, 500, 350};
  draw_window_frame_border(frame, 14);
  EXPECT_EQ(at(300, 300), 14);
  EXPECT_EQ(at(500, 400), 14);
  EXPECT_EQ(at(400, 350), 14);
  EXPECT_EQ(at(400, 360), 0);

  std::vector<uint8_t> work(11 * 200);
  update_bar(600, 610, 500, 500, 450, 10, work.data());  // nothing: up is down the rows
  EXPECT_EQ(at(605, 480), 0);
  update_bar(600, 610, 500, 450, 500, 10, work.data());
  EXPECT_EQ(at(600, 450), 10);
  EXPECT_EQ(at(610, 500), 10);
  // Just the rows between the old level and the new one are touched. Going from 470 back to the
  // base at 500 blanks row 470 and those below, while row 469 keeps the colour of the bar drawn
  // before.
  update_bar(600, 610, 500, 500, 470, 10, work.data());
  EXPECT_EQ(at(605, 470), 0);
  EXPECT_EQ(at(605, 469), 10);
  update_bar(600, 610, 500, 469, -1, 11, work.data());  // negative: the base
  EXPECT_EQ(at(605, 480), 11);
  EXPECT_EQ(at(605, 468), 10);
}

TEST_F(Rects, ScaleSteps) {
  struct Step {
    double in, out;
    int32_t result;
  };
  // Values go up to the next 1, 2 or 5 times a power of ten, and the leading digit is returned:
  // 150 becomes 200 and gives 2. A value already on a step stays, as 10 and 0.02 do, except that 1
  // becomes 2. Zero and negative values end at 0.00002.
  const Step steps[] = {{0.3, 0.5, 5}, {7, 10, 1}, {150, 200, 2}, {1, 2, 2}, {10, 10, 1},
                        {0, 0.00002, 2}, {-3, 0.00002, 2}, {4999, 5000, 5}, {0.02, 0.02, 2}};
  for (const Step& s : steps) {
    double v = s.in;
    EXPECT_EQ(round_to_125(v), s.result) << s.in;
    EXPECT_NEAR(v, s.out, s.out * 1e-12) << s.in;
  }
  double huge = std::numeric_limits<double>::infinity();
  round_to_125(huge);
  EXPECT_TRUE(std::isfinite(huge));
  double nan = std::nan("");
  round_to_125(nan);
  EXPECT_TRUE(std::isfinite(nan));

  struct Power {
    int32_t in, out, exponent;
  };
  const Power powers[] = {{1, 1, 0}, {5, 8, 3}, {8, 8, 3}, {9, 16, 4}, {1000, 1024, 10}, {0, 1, 0}};
  for (const Power& p : powers) {
    int32_t v = p.in;
    EXPECT_EQ(round_to_power_of_two(v), p.exponent) << p.in;
    EXPECT_EQ(v, p.out) << p.in;
  }
  // The next power above 2000000000 is 2 to the 31st, which an int32_t cannot hold, so the
  // exponent stops at 30.
  int32_t big = 2000000000;
  EXPECT_EQ(round_to_power_of_two(big), 30);
}

}  // namespace
