// The wide graph's record, its checks, the averaging rule, the layout and
// the left-button actions of its boxes.
#include "graph_fixture.h"

namespace {

using WideGraph = GraphTest;

TEST_F(WideGraph, DefaultsFollowTheScreenAndTheTransform) {
  struct Case {
    int32_t fft1_size;
    // The expected first point is a third of the points left out of view, rounded down: (1024 -
    // 592) / 3 = 144, (4096 - 1776) / 3 = 773, (64 - 32) / 3 = 10. The smallest transform takes 32
    // points of 2 pixels, so its window ends at 48 + 64 - 1 = 111.
    int32_t xright, per_pixel, per_point, xpoints, first;
  };
  // 640 pixels less 6 cells of 8 leave 592 for the points.
  for (Case c : {Case{1024, 639, 1, 1, 592, 144}, Case{4096, 639, 3, 0, 1776, 773}, Case{64, 111, 0, 2, 32, 10}}) {
    GraphChain chain;
    chain.fft1_size = c.fft1_size;
    set_chain(chain);
    set_wg_defaults();
    EXPECT_EQ(wg_par.xright, c.xright) << c.fft1_size;
    EXPECT_EQ(wg_par.xpoints_per_pixel, c.per_pixel) << c.fft1_size;
    EXPECT_EQ(wg_par.pixels_per_xpoint, c.per_point) << c.fft1_size;
    EXPECT_EQ(wg_par.xpoints, c.xpoints) << c.fft1_size;
    EXPECT_EQ(wg_par.first_xpoint, c.first) << c.fft1_size;
  }
  // Read after the loop, so these are the defaults that the last case, the 64-point transform,
  // left behind.
  EXPECT_EQ(wg_par.ytop, 0);
  EXPECT_EQ(wg_par.ybottom, 168);
  EXPECT_EQ(wg_par.yborder, 96);
  EXPECT_EQ(wg_par.spek_avgnum, 21) << "0.2 s of 0.01 s transforms, plus one";
  // 21 and 42 are whole multiples of 7, so the averaging rule has nothing to round in the
  // defaults.
  EXPECT_EQ(wg_par.avg1num, 7);
  EXPECT_EQ(wg_par.waterfall_avgnum, 42);
  EXPECT_EQ(wg_par.check, WG_PAR_CHECK);
  EXPECT_EQ(wg_par.yzero, 1.0f);
  EXPECT_EQ(wg_par.yrange, 32768.0f);
  EXPECT_EQ(wg_par.wat_db_zero, 20.0f);
  EXPECT_EQ(wg_par.wat_db_gain, 0.25f);
  // Transforms this short would put 0.2 / 0.00001 + 1 = 20001 of them into the average, so the
  // ceiling decides.
  fft1_seconds = 1e-5f;
  set_wg_defaults();
  EXPECT_EQ(wg_par.spek_avgnum, 800) << "at most 800";
}

TEST_F(WideGraph, ChecksDefaultTheGroupOfTheFailingKey) {
  // A valid record whose position keys all differ from the defaults. A group that was reset can
  // then be told from one that was left alone.
  auto good = [] {
    set_wg_defaults();
    wg_par.ytop = 10;
    wg_par.ybottom = 200;
    wg_par.yborder = 100;
    wg_par.xleft = 8;
    wg_par.xright = 600;
    wg_par.xpoints_per_pixel = 0;
    wg_par.pixels_per_xpoint = 2;
    wg_par.first_xpoint = 100;
    wg_par.xpoints = 200;
  };
  struct Case {
    const char* what;
    // A plain function pointer is enough: the lambdas capture nothing, because wg_par is a global.
    void (*spoil)();
    // The vertical and the horizontal keys are reset as two separate groups, so each case also
    // states which group must keep its values.
    bool y_defaulted, x_defaulted;
  };
  // Several values lie one step past a limit. With ytop 10 and ybottom 200, a border at 27 has 17
  // rows above it and one at 181 has 19 below, one less each than the 18 and 20 of the shortest
  // window in ShortWindowGetsTheSmallestHeight.
  const Case cases[] = {
      {"ytop below 0", [] { wg_par.ytop = -1; }, true, false},
      {"ytop too near ybottom", [] { wg_par.ytop = 151; }, true, false},
      {"ybottom below the screen", [] { wg_par.ybottom = 480; }, true, false},
      {"yborder too high", [] { wg_par.yborder = 27; }, true, false},
      {"yborder too low", [] { wg_par.yborder = 181; }, true, false},
      {"xleft below 0", [] { wg_par.xleft = -1; }, false, true},
      {"window too narrow", [] { wg_par.xleft = 600 - 48 - 31; }, false, true},
      {"xright beyond the screen", [] { wg_par.xright = 640; }, false, true},
      {"3 pixels per point with 1 point per pixel", [] { wg_par.xpoints_per_pixel = 1, wg_par.pixels_per_xpoint = 3; },
       false, true},
      {"neither points per pixel nor pixels per point",
       [] { wg_par.xpoints_per_pixel = 0, wg_par.pixels_per_xpoint = 0; }, false, true},
      {"points beyond the transform", [] { wg_par.first_xpoint = 900; }, false, true},
      {"negative first point", [] { wg_par.first_xpoint = -1; }, false, true},
  };
  for (const Case& c : cases) {
    good();
    c.spoil();
    check_wg_parameters();
    // Comparing the whole condition with the flag tests both directions: a bad key must reset its
    // group, and a bad key of the other group must not.
    EXPECT_EQ(wg_par.ytop == 0 && wg_par.ybottom == 168 && wg_par.yborder == 96, c.y_defaulted) << c.what;
    EXPECT_EQ(wg_par.xleft == 0 && wg_par.first_xpoint == 144, c.x_defaulted) << c.what;
  }
  good();
  // One column wider than the failing case in the table: 48 columns for the margins and 32 for the
  // points. The two cases together pin the limit exactly.
  wg_par.xleft = 600 - 48 - 32;
  check_wg_parameters();
  EXPECT_EQ(wg_par.xleft, 520) << "the narrowest window passes";
  good();
  wg_par.spur_inhibit = 6;
  wg_par.yzero = -1;
  // NaN compares false with everything, so a check written only as "too small" or "too large"
  // would let it through.
  wg_par.yrange = std::nanf("");
  check_wg_parameters();
  EXPECT_EQ(wg_par.spur_inhibit, 0);
  EXPECT_EQ(wg_par.yzero, 1.0f) << "a scale no drawing can use";
  EXPECT_EQ(wg_par.yrange, 32768.0f);
  good();
  // An avg1num of 3 is valid by itself, so only the wrong check value can bring it back to 7.
  wg_par.check = 1;
  wg_par.avg1num = 3;
  check_wg_parameters();
  EXPECT_EQ(wg_par.avg1num, 7) << "a wrong check value defaults every key";
}

// The rule clamps avg1num to 1..9, rounds spek_avgnum to a whole number of groups of that size,
// then rounds the waterfall average to a multiple of avg1num. For 12, 50, 100: avg1num becomes 9,
// 50 / 9 = 5.6 gives 6 groups or 54, and 100 / 9 = 11.1 gives 11 groups or 99.
TEST_F(WideGraph, AveragingRule) {
  struct Case {
    int32_t avg1num, spek, waterfall;
    int32_t want_avg1num, want_spek, want_waterfall, want_groups;
  };
  // 16 power rows are stored: at most 15 groups.
  const Case cases[] = {
      {7, 10, 20, 7, 7, 21, 1},     // 10 / 7 rounds to one group
      {7, 11, 20, 7, 14, 21, 2},    // 11 / 7 rounds to two
      {3, 1, 1, 3, 3, 3, 1},        // at least one group, a waterfall of one group
      {0, 8, 8, 1, 8, 8, 8},        // avg1num at least 1
      {12, 50, 100, 9, 54, 99, 6},  // and at most 9
      {1, 100, 5, 1, 15, 5, 15},    // no more groups than rows stored less one
  };
  for (const Case& c : cases) {
    // The rule writes its results back into the record, so every case has to set all three inputs
    // again.
    wg_par.avg1num = c.avg1num;
    wg_par.spek_avgnum = c.spek;
    wg_par.waterfall_avgnum = c.waterfall;
    normalise_wg_averages();
    EXPECT_EQ(wg_par.avg1num, c.want_avg1num) << c.avg1num << " " << c.spek;
    EXPECT_EQ(wg_par.spek_avgnum, c.want_spek) << c.avg1num << " " << c.spek;
    EXPECT_EQ(wg_par.waterfall_avgnum, c.want_waterfall) << c.avg1num << " " << c.spek;
    EXPECT_EQ(wg_avg_groups, c.want_groups) << c.avg1num << " " << c.spek;
  }
  GraphChain big;
  // This many rows would allow 32767 groups, so here the limit on the product decides: 11111
  // groups of 9 make 99999, which is not below the limit, and 11110 make 99990.
  big.power_rows = 1 << 15;
  big.fft1_size = 64;
  set_chain(big);
  wg_par.avg1num = 9;
  wg_par.spek_avgnum = 200000;
  normalise_wg_averages();
  EXPECT_EQ(wg_par.spek_avgnum, 99990) << "kept below 99999";
  EXPECT_EQ(wg_avg_groups, 11110);
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  // With avg1num still 9, the rule for the first FFT would turn 5 into 9. An unchanged 5 shows
  // that this step is skipped.
  wg_par.waterfall_avgnum = 5;
  normalise_wg_averages();
  EXPECT_EQ(wg_par.waterfall_avgnum, 5) << "the second FFT keeps its own waterfall average";
}

TEST_F(WideGraph, RecordSurvivesItsFile) {
  set_wg_defaults();
  wg_par.ytop = 5;
  wg_par.yborder = 90;
  wg_par.avg1num = 3;
  wg_par.spur_inhibit = 1;
  // 2.5 and 0.125 are exact in binary and short in decimal, so the text file can give back the
  // same bits, which the byte comparison below demands.
  wg_par.yzero = 2.5f;
  wg_par.wat_db_gain = 0.125f;
  const WgParRecord saved = wg_par;
  save_window_pars(WINPAR_WG);
  EXPECT_TRUE(std::filesystem::exists("par_ssb_wg"));
  // Wiped first, so that whatever matches afterwards must have come from the file.
  wg_par = WgParRecord{};
  ASSERT_EQ(read_window_pars(WINPAR_WG), 1);
  EXPECT_EQ(std::memcmp(&wg_par, &saved, sizeof saved), 0);
  // The temporary stream truncates the file and closes it at the end of the statement, so the
  // broken text is on disk before init_wg_window reads it.
  std::ofstream("par_ssb_wg") << "ytop [x]\n";
  wg_par = WgParRecord{};
  init_wg_window();
  EXPECT_EQ(wg_par.check, WG_PAR_CHECK) << "a file that does not parse gives the defaults";
  EXPECT_EQ(wg_window_open, 1);
  EXPECT_EQ(no_of_screen_windows, 1);
  EXPECT_EQ(screen_window_list[0].type, WINDOW_WG);
}

TEST_F(WideGraph, TooSmallTransformEndsTheMode) {
  GraphChain chain;
  chain.fft1_size = 16;
  set_chain(chain);
  {
    TmverrRecorder recorder;
    // The failure is reported through mode_exit_code and the call returns normally, so a caller
    // has to look at that code.
    init_wg_window();
  }
  EXPECT_EQ(mode_exit_code, -3);
  EXPECT_EQ(wg_window_open, 0) << "nothing is made";
}

TEST_F(WideGraph, LayoutOfTheAreas) {
  make_plain_wide_graph();
  EXPECT_EQ(wg_first_px, 32);
  EXPECT_EQ(wg_pixels, 592);
  // The last column counts as part of the area: 32 + 592 - 1 = 623. The 16 columns up to xright
  // are the right margin, which with the 32 on the left makes up the 48.
  EXPECT_EQ(wg_last_px, 623);
  EXPECT_EQ(wg_par.xright, 639);
  EXPECT_FLOAT_EQ(wg_hz_per_px, 10);
  EXPECT_FLOAT_EQ(wg_first_hz, 0);
  EXPECT_EQ(wg_wf_top, 35);
  EXPECT_EQ(wg_wf_lines, 126);
  EXPECT_EQ(wg_wf_band_bottom, 44);
  EXPECT_EQ(wg_wf_band_lines, 10);
  EXPECT_EQ(wg_waterfall_ring, 126 * 592);
  EXPECT_EQ(wg_label_slots, 8);
  // The whole yrange, 20 log10(32768) = 90.3 dB, is spread over 139 rows, about 0.65 dB a row.
  EXPECT_FLOAT_EQ(wg_db_per_px, 20 * std::log10(32768.0f) / 139);
  EXPECT_FLOAT_EQ(mix1_lowest_freq, 10) << "one point above the first";
  EXPECT_FLOAT_EQ(mix1_highest_freq, 5920);
  EXPECT_EQ(wg_waterfall[0], WATERFALL_NO_DATA);
  // Boxes 1..5 are the edges and the border.
  EXPECT_EQ(wg_buttons[WG_TOP - 1].y2, 22);
  // Box numbers start at 1 and the array at 0, hence the - 1 wherever a box is looked up.
  EXPECT_EQ(wg_buttons[WG_BORDER - 1].y1, 159);
  EXPECT_EQ(wg_buttons[WG_SPEK_AVGNUM - 1].y1, 162);
  // The frame, the border and the bottom line.
  EXPECT_EQ(pixel_at(300, 20), 7);
  EXPECT_EQ(pixel_at(300, 160), 7);
  EXPECT_EQ(pixel_at(300, 299), 15);
  // screen_request holds counts, not flags. The layout may ask more than once, so only the minimum
  // is checked.
  EXPECT_GE(screen_request[SCREQ_WG_WATERFALL_RESET], 1);
  EXPECT_GE(screen_request[SCREQ_WG_BUTTONS], 1);
  EXPECT_GE(screen_request[SCREQ_WG_FREQ_SCALE], 1);
}

TEST_F(WideGraph, ShortWindowGetsTheSmallestHeight) {
  make_plain_wide_graph();
  wg_par.ytop = 100;
  wg_par.ybottom = 120;
  wg_par.yborder = 110;
  make_wg_window(0);
  // Both results are measured from ytop, so the test does not fix which edge moves. The 38 rows
  // are 18 above the border and 20 below, which leaves the border a single place.
  EXPECT_EQ(wg_par.ybottom - wg_par.ytop, 38) << "3 text rows + 8 pixels";
  EXPECT_EQ(wg_par.yborder, wg_par.ytop + 18) << "the one row the border may take";
}

TEST_F(WideGraph, FewPointsBecomeFour) {
  make_plain_wide_graph();
  // A point wider than the 592 columns would leave no whole point in view. The count is raised to
  // 4 and the scale is then worked out again from it.
  wg_par.pixels_per_xpoint = 1000;
  wg_par.xpoints_per_pixel = 0;
  make_wg_window(0);
  EXPECT_EQ(wg_par.xpoints, 4);
  EXPECT_EQ(wg_par.xpoints_per_pixel, 0);
  EXPECT_EQ(wg_par.pixels_per_xpoint, 148) << "the 592 columns over 4 points";
  EXPECT_EQ(wg_pixels, 592);
}

TEST_F(WideGraph, SecondFftLayout) {
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  fft2_size = 4 * fft1_size;  // 4 fft2 points per fft1 point
  fft2_seconds = 0.1f;
  struct Case {
    int32_t per_pixel, per_point;
    // The scale between columns and fft2 points is held in two numbers, of which one is 0 in each
    // case here. One column per point is stored as 0 and 1, not as 1 and 1.
    int32_t want_pixels, want_xpoints, want_fft2_per_px, want_px_per_fft2, want_per_point;
  };
  const Case cases[] = {
      // 592 points are 2368 fft2 points on 592 columns: 4 per column.
      {1, 1, 592, 592, 4, 0, 1},
      // 148 points are 592 fft2 points: one column each.
      {0, 4, 592, 148, 0, 1, 4},
      // The whole transform at 2 points per column would be 6.9 fft2
      // points per column: 4 are taken, and the view fits the window.
      {2, 0, 592, 592, 4, 0, 1},
  };
  for (const Case& c : cases) {
    // make_wg_window writes the fitted points and scales back into the record, so each case starts
    // again from the defaults.
    set_wg_defaults();
    wg_par.xleft = 0;
    wg_par.xright = 639;
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = c.per_pixel;
    wg_par.pixels_per_xpoint = c.per_point;
    make_wg_window(0);
    EXPECT_EQ(wg_pixels, c.want_pixels) << c.per_pixel << " " << c.per_point;
    EXPECT_EQ(wg_par.xpoints, c.want_xpoints) << c.per_pixel << " " << c.per_point;
    EXPECT_EQ(wg_fft2_per_px, c.want_fft2_per_px) << c.per_pixel << " " << c.per_point;
    EXPECT_EQ(wg_px_per_fft2, c.want_px_per_fft2) << c.per_pixel << " " << c.per_point;
    EXPECT_EQ(wg_par.pixels_per_xpoint, c.want_per_point) << c.per_pixel << " " << c.per_point;
  }
}

TEST_F(WideGraph, ZoomBoxes) {
  make_plain_wide_graph();
  EXPECT_EQ(wg_par.xpoints, 592);
  // Zooming in doubles the pixels per point and halves the points. The first click goes from 592
  // points to 296, the second to 148, and keeping the right end at 296 puts the first point at 296
  // - 148 = 148.
  click(WINDOW_WG, box_x(WG_ZOOM_IN_LEFT), box_y(WG_ZOOM_IN_LEFT));
  EXPECT_EQ(wg_par.pixels_per_xpoint, 2);
  EXPECT_EQ(wg_par.xpoints, 296);
  EXPECT_EQ(wg_par.first_xpoint, 0) << "the left end stays";
  click(WINDOW_WG, box_x(WG_ZOOM_IN_RIGHT), box_y(WG_ZOOM_IN_RIGHT));
  EXPECT_EQ(wg_par.pixels_per_xpoint, 4);
  EXPECT_EQ(wg_par.first_xpoint, 148) << "the right end stays";
  click(WINDOW_WG, box_x(WG_ZOOM_OUT_LEFT), box_y(WG_ZOOM_OUT_LEFT));
  click(WINDOW_WG, box_x(WG_ZOOM_OUT_LEFT), box_y(WG_ZOOM_OUT_LEFT));
  // The scale goes from 4 pixels per point to 2, to 1, then over to 2 points per pixel. That last
  // step asks for 592 * 2 = 1184 points, more than the 1024 there are, so the view shrinks to 1024
  // / 2 = 512 columns.
  click(WINDOW_WG, box_x(WG_ZOOM_OUT_LEFT), box_y(WG_ZOOM_OUT_LEFT));
  EXPECT_EQ(wg_par.pixels_per_xpoint, 0);
  EXPECT_EQ(wg_par.xpoints_per_pixel, 2);
  EXPECT_EQ(wg_par.xpoints, 1024) << "the whole transform";
  EXPECT_EQ(wg_par.first_xpoint, 0) << "moved back so that the view ends with the transform";
  EXPECT_EQ(wg_pixels, 512);
  EXPECT_FLOAT_EQ(wg_hz_per_px, 20);
  EXPECT_EQ(mouse_handler_installed, 0);
  // A narrow window does not zoom out.
  wg_par.xright = wg_par.xleft + 6 * 8 + 32 + 90;
  // The window is 171 columns wide. Less the 48 for the margins that leaves 123, under the 128
  // below which zooming out is refused.
  make_wg_window(0);
  int32_t points = wg_par.xpoints;
  click(WINDOW_WG, box_x(WG_ZOOM_OUT_LEFT), box_y(WG_ZOOM_OUT_LEFT));
  EXPECT_LT(wg_pixels, 128);
  EXPECT_EQ(wg_par.xpoints, points);
}

TEST_F(WideGraph, AmplitudeAndAveragingBoxes) {
  make_plain_wide_graph();
  click(WINDOW_WG, box_x(WG_YRANGE_DOWN), box_y(WG_YRANGE_DOWN));
  // The range shrinks in decibels, not in amplitude: 32768 to the power 0.8 is 4096, four fifths
  // of the 90.3 dB.
  EXPECT_NEAR(wg_par.yrange, std::pow(32768.0f, 0.8f), 1);
  click(WINDOW_WG, box_x(WG_YZERO_UP), box_y(WG_YZERO_UP));
  // The step is 0.18 of the range in decibels and uses the range already reduced above: 4096 to
  // the power 0.18 is about 4.47, from a start of 1.
  EXPECT_NEAR(wg_par.yzero, std::pow(wg_par.yrange, 0.18f), 1e-3);
  wg_par.avg1num = 9;
  wg_par.spek_avgnum = 9;
  click(WINDOW_WG, box_x(WG_AVG1NUM), box_y(WG_AVG1NUM));
  EXPECT_EQ(wg_par.avg1num, 1) << "after 9 comes 1";
  click(WINDOW_WG, box_x(WG_AVG1NUM), box_y(WG_AVG1NUM));
  EXPECT_EQ(wg_par.avg1num, 2);
  // The 9 set above is odd, so with groups of 2 it cannot stay; evenness shows that the averages
  // were rounded again after the click.
  EXPECT_EQ(wg_par.spek_avgnum % 2, 0);
}

TEST_F(WideGraph, EntryBoxes) {
  make_plain_wide_graph();
  click(WINDOW_WG, box_x(WG_SPEK_AVGNUM), box_y(WG_SPEK_AVGNUM));
  EXPECT_EQ(entry_field_kind, ENTRY_INTEGER);
  EXPECT_EQ(entry_field_width, 5);
  EXPECT_EQ(entry_field_x, wg_buttons[WG_SPEK_AVGNUM - 1].x1 + 3);
  // Cleared by hand, so that a 1 afterwards can only come from the entry.
  fft1_sums_dirty = 0;
  finish_entry(6);
  EXPECT_EQ(wg_par.spek_avgnum, 6);
  EXPECT_EQ(fft1_sums_dirty, 1) << "the sums are rebuilt";
  EXPECT_FLOAT_EQ(wg_spek_factor, 0.25f / 6);
  click(WINDOW_WG, box_x(WG_WATERFALL_AVGNUM), box_y(WG_WATERFALL_AVGNUM));
  EXPECT_EQ(entry_field_width, 4);
  finish_entry(-5);
  EXPECT_EQ(wg_par.waterfall_avgnum, 1) << "at least 1";
  click(WINDOW_WG, box_x(WG_WAT_DB_GAIN), box_y(WG_WAT_DB_GAIN));
  EXPECT_EQ(entry_field_kind, ENTRY_FLOAT);
  // Earlier clicks and entries may have asked for redraws too, so the test counts from here and
  // expects exactly one more.
  int32_t redraws = screen_request[SCREQ_WG_REDRAW];
  finish_entry(0.001);
  EXPECT_FLOAT_EQ(wg_par.wat_db_gain, 0.01f);
  EXPECT_EQ(screen_request[SCREQ_WG_REDRAW], redraws + 1);
  click(WINDOW_WG, box_x(WG_WAT_DB_ZERO), box_y(WG_WAT_DB_ZERO));
  finish_entry(-12.5);
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, -12.5f);
  WgParRecord before = wg_par;
  // Reading replaces the record in memory with the saved one. Had the last entry not been written,
  // the older value would come back.
  ASSERT_EQ(read_window_pars(WINPAR_WG), 1);
  EXPECT_FLOAT_EQ(wg_par.wat_db_zero, before.wat_db_zero) << "each entry saves the record";
}

TEST_F(WideGraph, RangeEntryAppliesTheTypedRange) {
  // The base is in units of 100 kHz, so 70 is 7.0 MHz. At 10 Hz a point, the 592 points in view
  // end 5920 Hz higher, at 7.00592 MHz.
  spectrum_base_100khz = 70;  // 7 MHz at point 0
  make_plain_wide_graph();
  click(WINDOW_WG, box_x(WG_FREQ_STRIP), box_y(WG_FREQ_STRIP));
  EXPECT_EQ(wg_entry_state, 1);
  EXPECT_DOUBLE_EQ(wg_range_start_mhz, 7.0);
  EXPECT_NEAR(wg_range_end_mhz, 7.00592, 1e-9);
  // Boxes that are not shown are parked at negative columns, where no mouse position can hit them.
  EXPECT_LT(wg_buttons[WG_ZOOM_IN_RIGHT - 1].x1, 0) << "no zoom boxes while the range boxes show";
  click(WINDOW_WG, box_x(WG_RANGE_START), box_y(WG_RANGE_START));
  finish_entry(7.001);
  click(WINDOW_WG, box_x(WG_RANGE_END), box_y(WG_RANGE_END));
  finish_entry(7.002);
  // The first click on the strip opens the range boxes and the second applies them. 1000 Hz and
  // 2000 Hz above the base are points 100 and 200. 592 / 100 gives 5 whole pixels a point, and 500
  // columns plus 48 end at column 547.
  click(WINDOW_WG, box_x(WG_FREQ_STRIP), box_y(WG_FREQ_STRIP));
  EXPECT_EQ(wg_entry_state, 0);
  EXPECT_EQ(wg_par.first_xpoint, 100);
  EXPECT_EQ(wg_par.xpoints, 100) << "the 100 points between the two";
  EXPECT_EQ(wg_par.pixels_per_xpoint, 5) << "on the widest window, in whole pixels";
  EXPECT_EQ(wg_par.xright, 547) << "narrowed to the points";
  EXPECT_FLOAT_EQ(wg_first_hz, 1000);
  click(WINDOW_WG, box_x(WG_FREQ_STRIP), box_y(WG_FREQ_STRIP));
  click(WINDOW_WG, box_x(WG_RANGE_START), box_y(WG_RANGE_START));
  finish_entry(1.0);
  EXPECT_DOUBLE_EQ(wg_range_start_mhz, 7.0) << "not below the spectrum";
  click(WINDOW_WG, box_x(WG_RANGE_END), box_y(WG_RANGE_END));
  finish_entry(99.0);
  // The sum is 1024 points of 10 Hz, 0.01024 MHz above the base.
  EXPECT_NEAR(wg_range_end_mhz, 7.0 + 4e-5 + 1020 * 1e-5, 1e-9) << "not beyond the transform";
}

TEST_F(WideGraph, EdgeDragsMoveTheWindow) {
  make_plain_wide_graph();
  // Press on the bottom edge, drag to row 400, release.
  mouse_cursor_x = 300;
  mouse_cursor_y = 300;
  pending_mouse_command = WINDOW_WG;
  mouse_left_state = 1;
  // The handler is chosen from the cursor position at the press, so the position has to be set
  // before this call. From then on each call of mouse_handler follows the cursor.
  pick_wg_mouse_handler();
  mouse_cursor_y = 400;
  mouse_handler();
  EXPECT_EQ(wg_par.ybottom, 400);
  EXPECT_EQ(pixel_at(300, 400), 15) << "the frame follows the mouse";
  // State 1 is a held button and 2 a released one. The release ends the drag and draws the window
  // anew, with its bottom line one row above ybottom, at 399.
  mouse_left_state = 2;
  mouse_handler();
  EXPECT_EQ(mouse_handler_installed, 0);
  EXPECT_EQ(wg_par.ybottom, 400);
  EXPECT_EQ(pixel_at(300, 300), 0) << "the old area is cleared";
  EXPECT_EQ(pixel_at(300, 399), 15);
}

TEST_F(WideGraph, HelpNumbersByBox) {
  make_plain_wide_graph();
  auto help_at = [](int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    return wg_help_number();
  };
  EXPECT_EQ(help_at(300, 100), 340);
  EXPECT_EQ(help_at(300, 160), 100) << "the border";
  EXPECT_EQ(help_at(0, 100), 100) << "the left edge";
  EXPECT_EQ(help_at(box_x(WG_YRANGE_DOWN), box_y(WG_YRANGE_DOWN)), 3);
  EXPECT_EQ(help_at(box_x(WG_ZOOM_OUT_LEFT), box_y(WG_ZOOM_OUT_LEFT)), 10);
  EXPECT_EQ(help_at(box_x(WG_AVG1NUM), box_y(WG_AVG1NUM)), 11);
  EXPECT_EQ(help_at(box_x(WG_WAT_DB_GAIN), box_y(WG_WAT_DB_GAIN)), 66);
  EXPECT_EQ(help_at(box_x(WG_FREQ_STRIP), box_y(WG_FREQ_STRIP)), 323);
  // Set only now, because the help number of a box can depend on the second FFT and the checks
  // above are meant for the mode without it.
  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  EXPECT_EQ(help_at(box_x(WG_SPEK_AVGNUM), box_y(WG_SPEK_AVGNUM)), 59);
  // Every number the help routines give has a page.
  for (int32_t n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 58, 59, 60, 61, 64, 65, 66, 67, 82, 83, 84, 85, 86, 87, 100,
                    101, 316, 323, 324, 325, 340}) {
    std::string file = std::string(TAMREL_SOURCE_DIR) + "/frame/texts/help.tmv";
    // rfind with position 0 looks only at the start of the line, so this asks whether the page's
    // first line begins with its number in brackets.
    EXPECT_EQ(help_entry_lines(file.c_str(), n, HELP_FILE_VERSION)[0].rfind("[" + std::to_string(n) + "]", 0), 0u)
        << n;
  }
}

}  // namespace
