// The radar mode on a live input that stalls: the wide graph, the empty
// radar window and the "No input" watchdog, which must not count before the
// input, delivering its blocks in real time, has stopped.
#include <gtest/gtest.h>

#include "radar_on_display.h"

namespace {

TEST_F(RadarModeOnDisplay, LiveInputShowsTheGraphsAndNoInputOnlyAfterBlocks) {
  start_live_radar(400);
  ASSERT_TRUE(radar_window_shown());
  const ScreenPicture picture = shot("radar_live");
  // A live input is not searched: the picture stays empty.
  const int32_t middle = (rg_par.xleft + rg_par.xright) / 2;
  EXPECT_TRUE(lit_rows(picture, middle).empty());
  // The wide graph shows the synthetic tone.
  ASSERT_TRUE(read_window_pars(WINPAR_FG) == 1 && read_window_pars(WINPAR_WG) == 1);
  EXPECT_TRUE(eventually([&] { return find_on_wide_graph(shot("radar_live"), fg_par.center_freq + 5000e-6).stands_out; },
                         10000));
  EXPECT_FALSE(shows("No input", 500));
  // After the stall: numbered from 1, one more at each round.
  EXPECT_TRUE(shows("No input 1", 20000));
  EXPECT_TRUE(shows("No input 2", 10000));
  // Still none when the mode ends: the input has stopped.
  keys("x");
  EXPECT_TRUE(shows("INTERNAL ERROR: 1284", 20000));
  keys("space");
  EXPECT_EQ(end_of_run(), exit_status_of(1284)) << log();
}

}  // namespace
