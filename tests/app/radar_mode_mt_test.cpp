// The radar mode in the whole program: an input that never delivered shows
// no "No input" and ends with X; on a replayed pulse train, the picture of
// the rows after each pulse, with the next pulse at the period and the echo
// at its delay, kept while the window is dragged and its entries are typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "radar_on_display.h"

namespace {

TEST_F(RadarModeOnDisplay, InputThatNeverDeliveredShowsNothingAndEndsWithX) {
  start_live_radar(0);
  EXPECT_FALSE(shows("No input", 6000));
  keys("x");
  EXPECT_TRUE(shows("B = Back to RADAR without change", 20000));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(RadarModeOnDisplay, ReplayedPulseTrainIsPicturedWhileTheWindowChanges) {
  make_pulse_recording();
  start_replayed_radar();
  ASSERT_TRUE(radar_window_shown());
  // The lowest colour 62 dB up: the noise stays dark, the pulses and the
  // echo are lit.
  click(rg_par.xright - 2 * text_width, rg_par.ybottom - text_height / 2 - 2);
  keys("6 2 Return");
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1 && rg_par.zero == 62.0f; }, 10000))
      << "Zero is " << rg_par.zero;
  const Acquired acquired = await_acquisition("radar_acquired");
  ASSERT_FALSE(acquired.rows.empty()) << "no picture in the radar window";
  // The pulse bin, where the bin window puts it.
  EXPECT_NEAR(acquired.column, expected_pulse_column(), 2 + (rg_par.xright - rg_par.xleft - 2) / rg_bins_shown());
  const std::vector<int32_t> rows = picture_rows_of(acquired.rows);
  SCOPED_TRACE(::testing::PrintToString(rows));
  ASSERT_GE(rows.size(), 3u) << "the rows lit in the pulse column";
  // The pulse before the rows, the echo, then the next pulse a period on.
  const auto next = std::find_if(rows.begin(), rows.end(), [&](int32_t r) { return r > rows[0] + PULSE_ROWS + 2; });
  ASSERT_NE(next, rows.end());
  EXPECT_NEAR(*next - rows[0], ECHO_DELAY_ROWS + PULSE_ROWS, 2) << "the echo";
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](int32_t r) { return std::abs(r - rows[0] - PERIOD_ROWS) <= 1; }))
      << "the next pulse";

  // The top edge dragged down: the window is made anew and the train is
  // pictured again in it.
  const int32_t top = rg_par.ytop;
  const std::string column = std::to_string((rg_par.xleft + rg_par.xright) / 2);
  x("xdotool mousemove --window " + window + " " + column + " " + std::to_string(top + 1) + " mousedown 1");
  for (int32_t step = 1; step <= 4; step++) {
    usleep(200000);
    x("xdotool mousemove --window " + window + " " + column + " " + std::to_string(top + 1 + 10 * step));
  }
  usleep(300000);
  x("xdotool mouseup 1");
  ASSERT_TRUE(eventually([&] { return read_window_pars(WINPAR_RG) == 1 && rg_par.ytop > top + 30; }, 10000))
      << "the top is at " << rg_par.ytop;
  EXPECT_FALSE(await_acquisition("radar_remade").rows.empty()) << "no picture after the remake";

  // "Time" typed in its box is kept and saved.
  click(rg_par.xleft + 2 * text_width, rg_par.ybottom - text_height / 2 - 2);
  keys("5 Return");
  EXPECT_TRUE(eventually([] { return read_window_pars(WINPAR_RG) == 1 && rg_par.time == 5.0f; }, 10000))
      << "the time is " << rg_par.time;
  EXPECT_FALSE(await_acquisition("radar_time").rows.empty());
  keys("x");
  EXPECT_TRUE(shows("B = Back to RADAR without change", 20000));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
