// Signal picks, channel markers, the right-button box actions, tuning steps
// and the message lines of the wide graph.
#include "graph_fixture.h"

namespace {

// Fixture with a wide graph whose scale is simple enough to work out columns and frequencies by
// hand. Tests press either through click() or, to look at the state during a drag, by setting the
// mouse variables and calling the handler themselves.
class WgMouse : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Point 100 at the first column, 10 Hz per column: column x shows
    // 1000 + 10 (x - 32) Hz.
    make_plain_wide_graph();
    wg_par.first_xpoint = 100;
    make_wg_window(0);
  }
  // Inverse of the scale above: 3020 Hz gives 32 + 202 = 234. The cast cuts off fractions, so
  // frequencies should be multiples of 10 Hz to land exactly.
  static int32_t column_of(float hz) { return 32 + static_cast<int32_t>((hz - 1000) / 10); }
};

TEST_F(WgMouse, MarkerColumns) {
  ASSERT_FLOAT_EQ(wg_first_hz, 1000);
  struct Case {
    float hz;
    int32_t x;
  };
  // Columns are rounded to the nearest: 1004.9 Hz is 0.49 columns in and stays at 32, 1005 Hz is
  // 0.5 in and goes to 33. Frequencies off the graph are held at its edge columns 32 and 623,
  // while -1, a channel not in use, gives no marker.
  for (Case c : {Case{1000, 32}, Case{1004.9f, 32}, Case{1005, 33}, Case{2000, 132}, Case{500, 32},
                 Case{1e6, 623}, Case{-1, -1}}) {
    mix1_channel_freq[1] = c.hz;
    update_mix1_marker(1);
    EXPECT_EQ(mix1_channel_marker[1], c.x) << c.hz;
  }
}

TEST_F(WgMouse, LeftPickMovesChannelZeroAndFreesNearbyChannels) {
  // Channels 2 and 3 lie at columns 230 and 236, and the pick below at 234. The distances of 4 and
  // 2 pixels fall on either side of the 3-pixel limit for freeing a channel.
  mix1_channel_freq[2] = 2980;
  mix1_channel_freq[3] = 3040;
  const int32_t setups = narrowband_setup_count;
  const int32_t x = column_of(3020);
  mouse_cursor_x = x;
  mouse_cursor_y = 250;
  // The press is played by hand instead of with click(), which would release at once and hide the
  // state during the drag. Button state 1 is a press, 2 a release.
  pending_mouse_command = WINDOW_WG;
  mouse_left_state = 1;
  pick_wg_mouse_handler();
  ASSERT_EQ(mouse_handler, wg_pick_handler);
  mouse_handler();
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 3020);
  EXPECT_EQ(mix1_channel_bin[0], -1) << "mix1 recomputes the bin";
  EXPECT_FLOAT_EQ(mix1_channel_freq[2], 2980) << "4 pixels away";
  EXPECT_FLOAT_EQ(mix1_channel_freq[3], -1) << "freed";
  EXPECT_EQ(mix1_channel_marker[3], -1);
  EXPECT_EQ(screen_request[SCREQ_FREQ_READOUT], 1);
  EXPECT_EQ(screen_request[SCREQ_BG_FREQ_SCALE], 1);
  EXPECT_DOUBLE_EQ(fg_par.tune_freq, 3020) << "the frequency box keeps the pick while it is dragged";
  EXPECT_EQ(narrowband_setup_count, setups) << "the chain is rebuilt once, after the release";
  // Ten columns of 10 Hz move the channel by 100 Hz.
  mouse_cursor_x = x + 10;
  mouse_handler();
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 3120) << "channel 0 follows the mouse";
  mouse_left_state = 2;
  mouse_handler();
  EXPECT_EQ(narrowband_setup_count, setups + 1);
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(mouse_left_state, 0);
  // A click within 3 pixels of channel 2 frees it and puts channel 0 there.
  click(WINDOW_WG, column_of(2980) + 2, 250);
  // Column 232 reads 1000 + 10 x 200 = 3000 Hz: channel 0 takes the clicked frequency, not the
  // 2980 Hz of the channel it frees.
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 3000);
  EXPECT_FLOAT_EQ(mix1_channel_freq[2], -1);
  // Beyond the usable points the pick stops at the limit.
  mix1_highest_freq = 4000;
  click(WINDOW_WG, 600, 250);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 4000);
}

TEST_F(WgMouse, RightClickAddsOrRemovesChannels) {
  click(WINDOW_WG, column_of(2000), 250);
  click(WINDOW_WG, column_of(2500), 250, true);
  EXPECT_FLOAT_EQ(mix1_channel_freq[1], 2500) << "the first free row";
  EXPECT_EQ(mix1_channel_marker[1], column_of(2500));
  EXPECT_EQ(pending_mouse_command, -1);
  EXPECT_EQ(mouse_right_state, 0);
  click(WINDOW_WG, column_of(3000), 250, true);
  click(WINDOW_WG, column_of(3500), 250, true);
  // Earlier clicks have already raised the counters, so only their growth is checked from here on.
  int32_t spectra = screen_request[SCREQ_WG_SPECTRUM];
  click(WINDOW_WG, column_of(4500), 250, true);
  EXPECT_FLOAT_EQ(mix1_channel_freq[3], 3500) << "every row in use: nothing changes";
  EXPECT_EQ(screen_request[SCREQ_WG_SPECTRUM], spectra + 1) << "but the spectrum is drawn again";
  int32_t setups = narrowband_setup_count;
  int32_t readouts = screen_request[SCREQ_FREQ_READOUT];
  // One column beside channel 0 is close enough to remove it. A click further away would ask for a
  // new channel, for which no row is free.
  click(WINDOW_WG, column_of(2000) + 1, 250, true);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], -1) << "channel 0 goes as well";
  EXPECT_EQ(narrowband_setup_count, setups + 1);
  EXPECT_EQ(screen_request[SCREQ_FREQ_READOUT], readouts + 1);
  EXPECT_FLOAT_EQ(mix1_channel_freq[1], 2500);
}

TEST_F(WgMouse, ArrowStepsStayInsideTheLimits) {
  mix1_lowest_freq = 1000;
  mix1_highest_freq = 2000;
  EXPECT_EQ(set_mix1_frequency(0, 1990), 1);
  EXPECT_EQ(set_mix1_frequency(0, 1990), 0) << "no change";
  // 1990 + 10 equals the limit of 2000. A step that reaches it is dropped as a whole, unlike a
  // mouse pick, which is moved to the limit.
  step_mix1_frequency(10, 0);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1990) << "reaching the highest frequency is refused";
  step_mix1_frequency(-15, 0);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1975);
  EXPECT_EQ(screen_request[SCREQ_FG_UPDATE], 1);
  bg_par.bfo_freq = 700;
  step_mix1_frequency(5, 1);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1980);
  EXPECT_FLOAT_EQ(bg_par.bfo_freq, 695) << "the BFO moves the other way";
  step_mix1_frequency(5, 2);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1980) << "arrow mode 2 moves only the BFO";
  EXPECT_FLOAT_EQ(bg_par.bfo_freq, 690);
  // The AFC holds the channel here with decoding enabled and a lock range above zero; the flag is
  // cleared again below so that the wheel can tune.
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  genparm[GENPARM_AFC_LOCK_RANGE] = 100;
  step_mix1_frequency(5, 0);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1980) << "the AFC holds the channel";
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
  mix1_bins_per_hz = 0.1f;
  bg_par.mouse_wheel_step = 10;
  bg_par.arrow_mode = 0;
  tune_by_wheel(-1);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0], 1940) << "2^10 / 256 bins of 10 Hz";
}

TEST_F(WgMouse, AutomaticWaterfallZero) {
  compute_wf_colour_factors();
  // Every value on one colour position: histogram bin p + 23.
  auto fill_position = [](int32_t p) {
    // The added half aims at the middle of a colour position, so that the cut to a whole number
    // does not slip into the next one.
    int16_t v = static_cast<int16_t>(wf_zero_offset + (p + 0.5f) / wf_gain_factor);
    std::fill(wg_waterfall, wg_waterfall + wg_waterfall_ring, v);
  };
  auto right_click_zero = [this] {
    click(WINDOW_WG, box_x(WG_WAT_DB_ZERO), box_y(WG_WAT_DB_ZERO), true);
  };
  fill_position(3 - 23);
  right_click_zero();
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, 20) << "largest bin 3: no change";
  fill_position(10 - 23);
  right_click_zero();
  // The shift is (10 - 26) / 0.25 = -64, which takes the zero from 20 to -44.
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, 20 + (10 - 26) / 0.25f);
  // The zero has moved, so offset and gain must be worked out again before fill_position can hit
  // the intended position.
  compute_wf_colour_factors();
  fill_position(60);
  right_click_zero();
  // Position 60 is far past the top colour. 23 steps at 0.25 are 92, so the zero goes from -44 to
  // 48.
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, 20 + (10 - 26) / 0.25f + 92) << "saturated: 23 steps up";
  EXPECT_EQ(pending_mouse_command, -1);
  // Reading the parameters back overwrites wg_par, so the value on screen is kept for the
  // comparison.
  WgParRecord shown = wg_par;
  ASSERT_EQ(read_window_pars(WINPAR_WG), 1);
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, shown.wat_db_zero) << "saved";
}

TEST_F(WgMouse, RecentringKeepsTheRangeInsideTheSpectrum) {
  spectrum_base_100khz = 70;
  click(WINDOW_WG, 300, box_y(WG_FREQ_STRIP), true);
  EXPECT_EQ(wg_entry_state, 0) << "applied by the new layout";
  // The middle column is 655 / 2 = 327, so the release at 300 moves the first point by -27, from
  // 100 to 73.
  EXPECT_EQ(wg_par.first_xpoint, 100 + (300 - (32 + 623) / 2)) << "the release point is the middle";
  // Each click asks for 273 points more. The first reaches 346; the second would start at 619 and
  // run past point 1023, so the range is held at the end.
  for (int i = 0; i < 3; i++) click(WINDOW_WG, 600, box_y(WG_FREQ_STRIP), true);
  EXPECT_LE(wg_par.first_xpoint + wg_par.xpoints, fft1_size);
  EXPECT_GE(wg_par.first_xpoint, 0);
  EXPECT_NEAR(wg_range_end_mhz, 7.0 + 1023 * 1e-5, 1e-9) << "moved down to the last point";
  click(WINDOW_WG, 40, box_y(WG_FREQ_STRIP), true);
  // One click moves down by 287 points, too few to reach point 0 from the upper end, so a second
  // is needed.
  click(WINDOW_WG, 40, box_y(WG_FREQ_STRIP), true);
  EXPECT_EQ(wg_par.first_xpoint, 0);
  EXPECT_DOUBLE_EQ(wg_range_start_mhz, 7.0) << "moved up to the first point";
}

TEST_F(WgMouse, MessageLinesEndInsideTheRightEdge) {
  show_wg_message("SCREEN OVERLOAD 3", 2);
  // 639 / 8 = 79, less 17 characters and 4: column 58; line 300 / 10 - 4.
  const int32_t x = 58 * 8, y = 26 * 10 + 1;
  // One lit pixel in the 8 x 8 cell is enough, which keeps the check independent of the letter's
  // shape.
  bool lit = false;
  for (int32_t dx = 0; dx < 8; dx++)
    for (int32_t dy = 0; dy < 8; dy++) lit = lit || pixel_at(x + dx, y + dy) == 15;
  EXPECT_TRUE(lit) << "the S at column 58 of line 26";
  EXPECT_EQ(pixel_at(x - 8 + 3, y + 3), 0);
  EXPECT_EQ(text_colour, 7);
}

}  // namespace
