// The high-resolution graph's record, layout, sums and mouse actions.
#include <cmath>
#include <random>

#include "hg_fixture.h"

namespace {

using HiresGraph = HgTest;

// A case spoils a few fields of the default record, saves it and clears it in memory, so the
// expectations see what read_hg_parameters() makes of the file.
TEST_F(HiresGraph, FileValuesAreCheckedAtModeStart) {
  build({});
  struct Case {
    const char* what;
    int32_t corr, skill;
    void (*spoil)();
    void (*expect)();
  };
  // mode_dumb serves as a marker. Its default is 1, so a case that sets it to 2 and reads back 1
  // shows that the whole record was replaced, while a 2 that survives shows that just the bad
  // fields were repaired.
  const Case cases[] = {
      {"a negative switch fails the unsigned test", 1, 2,
       [] {
         hg_par.sellim_par[1] = -1;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.sellim_par[1], 0);
         EXPECT_EQ(hg_par.mode_dumb, 1) << "the whole record defaulted";
         EXPECT_EQ(hg_par.sellim_par[0], 2);
       }},
      {"a factor below 0.7", 1, 2,
       [] {
         hg_par.factor_clever = 0.5f;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.factor_clever, 10.0f);
         EXPECT_EQ(hg_par.mode_dumb, 1);
       }},
      {"clever mode without a filter calibration", 0, 2, [] { hg_par.mode_clever = 2; },
       [] { EXPECT_EQ(hg_par.mode_clever, 0); }},
      {"clever mode with a filter calibration", 1, 2, [] { hg_par.mode_clever = 2; },
       [] { EXPECT_EQ(hg_par.mode_clever, 2); }},
      {"timf2 display for a normal operator", 1, 2, [] { hg_par.timf2_display = 3; },
       [] { EXPECT_EQ(hg_par.timf2_display, 0); }},
      {"timf2 display for an expert", 1, 3, [] { hg_par.timf2_display = 3; },
       [] { EXPECT_EQ(hg_par.timf2_display, 3); }},
      {"thresholds too low", 1, 2,
       [] {
         hg_par.sellim_fft1_sn = 1.0f;
         hg_par.sellim_fft2_sn = 4.0f;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.sellim_fft1_sn, 20.0f);
         EXPECT_EQ(hg_par.sellim_fft2_sn, 30.0f);
         EXPECT_EQ(hg_par.mode_dumb, 2) << "the rest of the record stays";
       }},
      {"more averages than stored transforms", 1, 2,
       [] {
         hg_par.spek_avgnum = 500;
         hg_par.map65_gain = 40;
         hg_par.map65_strong = 3;
       },
       [] {
         EXPECT_EQ(hg_par.spek_avgnum, 15);
         EXPECT_EQ(hg_par.map65_gain, 15);
         EXPECT_EQ(hg_par.map65_strong, 1);
       }},
      {"no averages", 1, 2, [] { hg_par.spek_avgnum = -3; }, [] { EXPECT_EQ(hg_par.spek_avgnum, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The calibration flag and the skill must be set before the read, because they decide what is
    // kept: mode_clever 2 survives with corr_flags 1 and becomes 0 without.
    corr_flags = c.corr;
    ui.operator_skill = c.skill;
    set_hg_defaults();
    c.spoil();
    save_window_pars(WINPAR_HG);
    hg_par = HgParRecord{};
    read_hg_parameters();
    c.expect();
  }
}

TEST_F(HiresGraph, DefaultsWithoutAFile) {
  build({});
  EXPECT_EQ(hg_par.check, HG_PAR_CHECK);
  EXPECT_EQ(hg_par.limit_dumb, 1000);
  EXPECT_EQ(hg_par.limit_clever, 2000);
  EXPECT_EQ(hg_par.ytop, wg_par.ybottom + 2);
  EXPECT_EQ(hg_par.xright, 256);
}

TEST_F(HiresGraph, ANarrowTransformShrinksTheWindowToOnePixelPerBin) {
  build({.fft2_size = 64});
  EXPECT_EQ(hg_layout.bins_shown, 64);
  EXPECT_EQ(hg_curve_last_x - hg_curve_first_x + 1, 64);
  EXPECT_EQ(hg_curve_last_x, hg_par.xright - text_width - 4);
  // With 64 pixels of curve and text_width + 4 to its right, hg_curve_first_x is xright -
  // text_width - 67. That leaves 2 * text_width + 2 pixels on the left for the bars.
  EXPECT_EQ(hg_par.xleft, hg_par.xright - 3 * text_width - 64 - 5);
}

// The S/N bars keep whole pixels: a drag to the base stops 2 pixels above
// it, and the value follows the row; a release saves it.
TEST_F(HiresGraph, SnrBarsDragInWholePixelsAndAreSaved) {
  build({});
  const HgLayout& l = hg_layout;
  const double h = l.bar_height;
  // A bar pixel is worth 6 / h decades of S/N, and the value is cut to whole pixels: with h = 60,
  // log10(30) * 60 / 6 = 14.77 becomes 14, and 10^(6 * 14 / 60) gives about 25.1.
  const double stored = std::pow(10.0, 6 * std::trunc(std::log10(30.0) * h / 6) / h);
  EXPECT_NEAR(hg_par.sellim_fft1_sn, stored, 1e-3 * stored) << "the layout moves the value onto its pixel";

  // One pixel above the base is less than the smallest bar of 2 pixels, so the value becomes 10^(2
  // * 6 / h). The x picks the bar: near xleft the fft1 one, just left of the curve the fft2 one.
  hg_click(hg_par.xleft + text_width / 2, l.bars_bottom - 1);
  EXPECT_NEAR(hg_par.sellim_fft1_sn, std::pow(10.0, 12 / h), 1e-4);
  EXPECT_EQ(hg_snr_end_y[0], l.bars_bottom - 2);
  hg_click(hg_curve_first_x - 2, l.bars_bottom - 20);
  EXPECT_NEAR(hg_par.sellim_fft2_sn, std::pow(10.0, 120 / h), 1e-3);
  EXPECT_EQ(mouse_handler_installed, 0);
  hg_click(hg_par.xleft + text_width / 2, l.bars_bottom - 30);
  EXPECT_NEAR(hg_par.sellim_fft1_sn, std::pow(10.0, 180 / h), 1e-2);

  const HgParRecord dragged = hg_par;
  hg_par = HgParRecord{};
  read_hg_parameters();
  EXPECT_FLOAT_EQ(hg_par.sellim_fft1_sn, dragged.sellim_fft1_sn);
  EXPECT_FLOAT_EQ(hg_par.sellim_fft2_sn, dragged.sellim_fft2_sn);
}

TEST_F(HiresGraph, LimiterAndSearchBoxesCycle) {
  ui.operator_skill = 2;
  build({});
  const HgParRecord start = hg_par;
  mg_par.scale_type = 4;
  struct Case {
    int32_t box;
    int32_t corr;
    int32_t* field;
    std::vector<int32_t> values;
  };
  // The values are those after successive clicks, and the record carries over from row to row.
  // mode_dumb starts at its default 1 and goes 2, 0, 1; mode_clever stays 0 without a calibration
  // and runs 1, 2, 0 with one.
  const Case cases[] = {
      {HG_MODE_DUMB, 0, &hg_par.mode_dumb, {2, 0, 1}},
      {HG_MODE_CLEVER, 0, &hg_par.mode_clever, {0, 0}},
      {HG_MODE_CLEVER, 1, &hg_par.mode_clever, {1, 2, 0}},
      {HG_SELLIM_PAR1, 0, &hg_par.sellim_par[0], {0, 1, 2}},
      {HG_SELLIM_PAR1 + 1, 0, &hg_par.sellim_par[1], {1, 0}},
      {HG_SELLIM_PAR1 + 6, 0, &hg_par.sellim_par[6], {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    corr_flags = c.corr;
    for (int32_t v : c.values) {
      const int32_t flags_before = screen_request[SCREQ_HG_FLAGS_BOX];
      click_box(c.box);
      EXPECT_EQ(*c.field, v);
      if (c.box >= HG_SELLIM_PAR1) {
        EXPECT_EQ(screen_request[SCREQ_HG_FLAGS_BOX], flags_before + 1);
      }
    }
  }
  const HgParRecord clicked = hg_par;
  EXPECT_EQ(clicked.ytop, start.ytop) << "a remake keeps the window where it was";
  EXPECT_EQ(clicked.ybottom, start.ybottom);
  read_hg_parameters();
  EXPECT_EQ(hg_par.mode_dumb, clicked.mode_dumb) << "saved";
  EXPECT_EQ(hg_par.sellim_par[0], clicked.sellim_par[0]);
}

// The right edge follows the pointer while held; the release makes the
// window there and clears what the drag drew.
TEST_F(HiresGraph, AnEdgeDragMovesTheEdge) {
  build({});
  const HgParRecord start = hg_par;
  mouse_cursor_x = start.xright - 1;
  mouse_cursor_y = (start.ytop + start.ybottom) / 2;
  mouse_left_state = 1;
  pick_hg_mouse_handler();
  // The handler is called by hand for both phases of the drag: with the button down it draws the
  // frame at the pointer, and with mouse_left_state 2 it remakes the window and saves nothing of
  // the drag's colour 15.
  mouse_cursor_x = start.xright + 40;
  mouse_handler();
  EXPECT_EQ(pixel_at(start.xright + 40, start.ytop), 15) << "the frame while dragged";
  mouse_left_state = 2;
  mouse_handler();
  EXPECT_EQ(hg_par.xright, start.xright + 40);
  EXPECT_EQ(pixel_at(hg_par.xright, hg_par.ytop), 7);
  EXPECT_EQ(pixel_at(start.xright, start.ybottom - 1), 0) << "the old edge is gone";
  EXPECT_EQ(mouse_handler_installed, 0);
}

TEST_F(HiresGraph, EntriesKeepTheirLimits) {
  build({});
  struct Case {
    int32_t box;
    double typed;
    int32_t* field;
    int32_t kept;
  };
  // With 16 stored transforms the average is held to 1 .. 15, so 16 is the first value too large.
  const Case cases[] = {
      {HG_SPEK_AVGNUM, 0, &hg_par.spek_avgnum, 1},
      {HG_SPEK_AVGNUM, -5, &hg_par.spek_avgnum, 1},
      {HG_SPEK_AVGNUM, 16, &hg_par.spek_avgnum, 15},
      {HG_SPEK_GAIN, 480, &hg_par.spek_gain, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    click_box(c.box);
    finish_entry(c.typed);
    EXPECT_EQ(*c.field, c.kept);
    read_hg_parameters();
    EXPECT_EQ(*c.field, c.kept) << "saved";
  }
}

TEST_F(HiresGraph, AClickInTheSpectrumTunesChannelZero) {
  build({});
  wg_hz_per_px = 20;
  listen_at(2000);
  const int32_t column = 52;
  // The frequency is worked out before the click, since tuning channel 0 can move the visible
  // range. At 20 Hz per wide-graph pixel, 3 pixels are 60 Hz: the channel 55 Hz away is dropped,
  // the one 65 Hz away stays.
  const float expected = static_cast<float>(hg_first_freq + column * 10.0);
  mix1_channel_freq[1] = expected + 55;
  mix1_channel_freq[2] = expected + 65;
  hg_click(hg_curve_first_x + column, hg_layout.spectrum_top + 20);
  EXPECT_NEAR(mix1_channel_freq[0], expected, 0.01);
  EXPECT_EQ(mix1_channel_freq[1], -1) << "a channel within 3 wide-graph pixels goes";
  EXPECT_EQ(mix1_channel_freq[2], expected + 65);
  EXPECT_EQ(narrowband_setup_count, 1);
}

// The visible range centres channel 0 and stays inside the bins.
TEST_F(HiresGraph, VisibleRangeFollowsChannelZero) {
  build({});
  const int32_t w = hg_layout.bins_shown;
  struct Case {
    float hz;
    int32_t first;
  };
  // With w = 200 the range around 2000 Hz would start at 1000 Hz, bin 100. Around 100 Hz it would
  // start below bin 0, and around 5110 Hz it would run past bin 511, so it is held at 0 and at 512
  // - w.
  const Case cases[] = {{2000, static_cast<int32_t>(std::trunc(2000 - 10.0 * w / 2)) / 10}, {100, 0}, {5110, 512 - w}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    listen_at(c.hz);
    EXPECT_EQ(hg_first_bin, c.first);
    EXPECT_EQ(hg_first_freq, 10.0 * c.first + 1);
  }
}

void random_rows(HgTest& t, int32_t rows, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-50, 50);
  for (int32_t r = 0; r < rows; r++)
    for (int32_t b = 0; b < fft2_size; b++) t.put_bin(r, b, {u(random), u(random)}, {u(random), u(random)});
}

void expect_direct_sums(HgTest& t, const char* when) {
  SCOPED_TRACE(when);
  const int32_t per = ui.rx_rf_channels == 1 ? 1 : 4;
  const float* sums = ui.rx_rf_channels == 1 ? hg_average : hg_average_2ch;
  for (int32_t v = 0; v < per * fft2_size; v++) {
    const float direct = t.direct_sum(v);
    // Sums built up in a different order differ by rounding, so the tolerance is relative with a
    // floor of 0.1 for cross terms that add up to nearly zero. A failed ASSERT leaves this helper,
    // not the calling test.
    ASSERT_NEAR(sums[v], direct, 1e-3f * (std::fabs(direct) + 100)) << "value " << v;
  }
}

// The window's own advance, a moved window, and bins corrected in place
// all leave the sums of the window's rows.
TEST_F(HiresGraph, AveragedSumsEqualDirectSums) {
  for (int32_t rf : {1, 2}) {
    SCOPED_TRACE(rf);
    build({.rf_channels = rf});
    random_rows(*this, 16, 7 + rf);
    listen_at(2000);
    // With 4 averages and the next transform due in row 9, the window is rows 5 .. 8.
    fft2_index = 9;
    average_hg_spectrum();
    expect_direct_sums(*this, "rebuilt");
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-50, 50);
    // Twenty rounds take the index through the end of the 16-row ring, from 9 to 13. The row is
    // filled and added while fft2_index still names it, and the index moves on afterwards.
    for (int32_t k = 0; k < 20; k++) {
      const int32_t row = fft2_index;
      for (int32_t b = 0; b < fft2_size; b++) put_bin(row, b, {u(random), 0}, {0, u(random)});
      advance_hg_average(row);
      fft2_index = (row + 1) & fft2_slot_mask;
    }
    expect_direct_sums(*this, "advanced by new transforms");
    hg_par.spek_avgnum = 9;
    average_hg_spectrum();
    expect_direct_sums(*this, "longer window");
    for (int32_t r = 0; r < 16; r++)
      for (int32_t b = 100; b <= 110; b++) put_bin(r, b, {3, 4}, {0, 1});
    // The rows changed in bins 100 .. 110 without an advance, so the sums there are stale until
    // this call; both ends of the range are included. The power of 3 + 4j is 25, and 9 averaged
    // rows make 225.
    rebuild_hg_average_bins(100, 110);
    expect_direct_sums(*this, "bins corrected in place");
    sum_hg_display();
    if (rf == 1) {
      const int32_t i = 105 - hg_first_bin;
      EXPECT_FLOAT_EQ(hg_display_sum[i], 9 * 25.0f);
    }
    // The next build() starts from released buffers and reset state, so the cleanup runs inside
    // the loop too.
    TearDown();
  }
}

// A signal in the chosen polarization has all its power in the co-polar
// sum, one in the orthogonal polarization all in the cross-polar sum.
TEST_F(HiresGraph, PolarizedSumsSeparateTheTwoPolarizations) {
  // put_bin() fills both rings, so the same signals can go through the float and the int16 path.
  // The int16 values are cut to whole numbers, hence the wider tolerance.
  for (int32_t mmx : {0, 1}) {
    SCOPED_TRACE(mmx);
    build({.rf_channels = 2});
    fft2_is_mmx = mmx;
    const float c1 = 0.6f, c2 = 0.48f, c3 = 0.64f;  // c1² + c2² + c3² = 1
    set_current_polarization({c1, c2, c3});
    listen_at(2000);
    const int32_t a = hg_first_bin + 30, b = hg_first_bin + 60;
    const std::complex<float> s(800, -300), t(-200, 500), j(0, 1);
    for (int32_t r = 0; r < 16; r++) {
      // Weighting the channels with c1 and c2 - j c3 gives (c1² + c2² + c3²) s = s for the first
      // signal and (-c1 (c2 - j c3) + (c2 - j c3) c1) t = 0 for the second. |s|² is 730000, so 4
      // rows put 2920000 in the co-polar sum.
      put_bin(r, a, c1 * s, (c2 + j * c3) * s);
      put_bin(r, b, -(c2 - j * c3) * t, c1 * t);
    }
    fft2_index = 5;
    average_hg_spectrum();
    sum_hg_display();
    const float rows = static_cast<float>(hg_par.spek_avgnum);
    const float tolerance = mmx ? 2e-3f : 1e-5f;
    EXPECT_NEAR(hg_display_sum[2 * 30], rows * std::norm(s), tolerance * rows * std::norm(s));
    EXPECT_NEAR(hg_display_sum[2 * 30 + 1], 0, tolerance * rows * std::norm(s));
    EXPECT_NEAR(hg_display_sum[2 * 60], 0, tolerance * rows * std::norm(t));
    EXPECT_NEAR(hg_display_sum[2 * 60 + 1], rows * std::norm(t), tolerance * rows * std::norm(t));
    const int32_t requested = screen_request[SCREQ_HG_SPECTRUM];
    sum_hg_polarized_display();
    EXPECT_EQ(screen_request[SCREQ_HG_SPECTRUM], requested + 1) << "new coefficients: new curves";
    TearDown();
  }
}

TEST_F(HiresGraph, NothingIsSummedWhileChannelZeroIsUnused) {
  build({});
  // The rows hold noise and listen_at() is not called, so sums that are still the zeros from
  // build() show that nothing was added.
  random_rows(*this, 16, 1);
  fft2_index = 9;
  average_hg_spectrum();
  sum_hg_display();
  for (int32_t b = 0; b < fft2_size; b++) ASSERT_EQ(hg_average[b], 0) << b;
  for (int32_t i = 0; i < hg_layout.bins_shown; i++) ASSERT_EQ(hg_display_sum[i], 0) << i;
}

}  // namespace
