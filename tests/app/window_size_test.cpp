// The window size that the settings ask for, on a given desktop.
#include <gtest/gtest.h>

#include "app/startup.h"

namespace {

struct SizeCase {
  int32_t width_factor, height_factor, dw, dh, fw, fh;
  int32_t screen_width, screen_height;
};

TEST(WindowSize, Table) {
  const SizeCase cases[] = {
      // Percentages of the desktop.
      {50, 50, 1920, 1080, 0, 0, 960, 540},
      {50, 50, 1920, 1080, 16, 39, 960, 540},
      {25, 25, 1366, 768, 0, 0, 340, 192},  // 341.5 truncated, then a multiple of 4
      {100, 100, 1920, 1080, 16, 39, 1904, 1041},
      // Pixels, given negated.
      {-998, -700, 1920, 1080, 0, 0, 996, 700},
      {-998, -700, 1920, 1080, 16, 39, 996, 700},
      // Larger than the desktop: cut to it, then the frame taken off.
      {-3000, -2000, 1920, 1080, 0, 0, 1920, 1080},
      {-3000, -2000, 1920, 1080, 16, 39, 1904, 1041},
      {-3000, -2000, 1920, 1080, 10, 30, 1908, 1050},
      {-1920, -1080, 1920, 1080, 2, 2, 1916, 1078},
  };
  for (const SizeCase& c : cases) {
    WindowSize s = compute_window_size(c.width_factor, c.height_factor, c.dw, c.dh, c.fw, c.fh);
    SCOPED_TRACE(testing::Message() << c.width_factor << "/" << c.height_factor << " on " << c.dw
                                    << "x" << c.dh << " frame " << c.fw << "x" << c.fh);
    EXPECT_EQ(s.screen_width, c.screen_width);
    EXPECT_EQ(s.screen_height, c.screen_height);
    EXPECT_EQ(s.screen_width % 4, 0);
    EXPECT_EQ(s.window_width, s.screen_width + c.fw);
    EXPECT_EQ(s.window_height, s.screen_height + c.fh);
    EXPECT_LE(s.window_width, c.dw);
    EXPECT_LE(s.window_height, c.dh);
  }
}

}  // namespace
