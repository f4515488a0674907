// The high-resolution graph's record: its defaults and checks at mode start,
// which the strong-signal search and the limiters read.
#include "graph_fixture.h"
#include "wideband/selective_limiter.h"

namespace {

using HiresGraph = GraphTest;

TEST_F(HiresGraph, ModeStartGivesTheSearchAndTheLimitersTheirSettings) {
  set_wg_defaults();
  fft2_stored_transforms = 64;
  sellim_floor = 200;
  corr_flags = 0;
  init_hg_window();
  EXPECT_EQ(hg_par.check, HG_PAR_CHECK);
  EXPECT_EQ(hg_par.sellim_fft1_sn, 30.0f);
  EXPECT_EQ(hg_par.sellim_fft2_sn, 30.0f);
  EXPECT_EQ(hg_par.sellim_par[0], 2);
  EXPECT_EQ(hg_par.mode_dumb, 1);
  EXPECT_EQ(hg_par.mode_clever, 0) << "no clever limiter without a filter calibration";
  EXPECT_EQ(hg_par.limit_dumb, 1000);
  EXPECT_EQ(hg_par.factor_dumb, 5.0f);
  EXPECT_EQ(hg_par.spek_avgnum, 1);
  EXPECT_EQ(hg_par.ytop, wg_par.ybottom + 2);
  EXPECT_EQ(hg_par.xright, 256);
}

TEST_F(HiresGraph, FileValuesAreCheckedAtModeStart) {
  set_wg_defaults();
  fft2_stored_transforms = 64;
  corr_flags = 1;
  struct Case {
    const char* what;
    void (*spoil)();
    void (*expect)();
  };
  const Case cases[] = {
      {"thresholds too low", [] {
         hg_par.sellim_fft1_sn = 1.0f;
         hg_par.sellim_fft2_sn = 4.0f;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.sellim_fft1_sn, 20.0f);
         EXPECT_EQ(hg_par.sellim_fft2_sn, 30.0f);
         EXPECT_EQ(hg_par.mode_dumb, 2) << "the rest of the record stays";
       }},
      {"a negative switch", [] {
         hg_par.sellim_par[1] = -1;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.sellim_par[1], 0);
         EXPECT_EQ(hg_par.mode_dumb, 1) << "the whole record defaulted";
       }},
      {"a factor below 0.7", [] {
         hg_par.factor_clever = 0.5f;
         hg_par.mode_dumb = 2;
       },
       [] {
         EXPECT_EQ(hg_par.factor_clever, 10.0f);
         EXPECT_EQ(hg_par.mode_dumb, 1);
       }},
      {"more averages than stored transforms", [] {
         hg_par.spek_avgnum = 500;
         hg_par.map65_gain = 40;
       },
       [] {
         EXPECT_EQ(hg_par.spek_avgnum, 63);
         EXPECT_EQ(hg_par.map65_gain, 15);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_hg_defaults();
    c.spoil();
    save_window_pars(WINPAR_HG);
    hg_par = HgParRecord{};
    init_hg_window();
    c.expect();
  }
}

}  // namespace
