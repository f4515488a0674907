// Strong-signal marks on synthetic power rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "graphs/hires_graph.h"
#include "graphs/wide_graph.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/strong_signals.h"
#include "chain_fixture.h"

namespace {

// Feeds made-up power levels to the strong-signal searches and checks the mark each of the 64 fft1
// bins ends up with. The fixture builds a chain with a known threshold, a test writes a power row
// or power sums, calls a search or the mark adjustment, and reads the marks back. Inputs, marks
// and hold counts live in globals that carry over between calls within a test, so the order of
// calls matters, and the chain is released after each test.
constexpr int32_t N = 64;

class StrongSignals : public ::testing::Test {
 protected:
  ChainFixture chain;
  void SetUp() override {
    ChainShape shape;
    shape.fft1_size = N;
    shape.iq = true;
    shape.second_fft = true;
    shape.fft2_size = 4 * N;
    chain.build(shape);
    genparm[GENPARM_SELLIM_MAXLEVEL] = 200;  // threshold F = 200^2 x 64 / 256 = 10000
    wg_par.avg1num = 1;
    wg_par.spek_avgnum = 1000;  // the floor search stays off unless a test wants it
    wg_par.waterfall_avgnum = 10;
    fft1_seconds = 0.25f;  // hold count 5
    hg_par.sellim_fft1_sn = 30;
    hg_par.sellim_fft2_sn = 30;
    mix1_channel_freq[0] = -1;
  }
  void TearDown() override { chain.release(); }

  // The newest complete power row, filled from f(bin).
  template <typename F>
  void set_row(F f) {
    // The write position sits one row past the start, so the row at index 0 is the newest complete
    // one. A second call in the same test overwrites that row and leaves marks and hold counts as
    // they were.
    fft1_power_wr = N;
    for (int32_t k = 0; k < N; k++) fft1_power[k] = f(k);
  }
  // In these tests 0 means unmarked, a positive value is sqrt(F / power) or that value to the
  // power 0.9 at the edge of a run, and -1 marks a bin without such a factor.
  float mark(int32_t b) { return fft1_strong_mark[b]; }
};

TEST_F(StrongSignals, SingleBinAboveTheThresholdAndItsNeighbours) {
  // Only bin 30 exceeds F = 10000. Its neighbours at 7500 stay below it and are marked just
  // because they adjoin the run, with 0.816 to the power 0.9, about 0.833.
  set_row([](int32_t k) { return k == 30 ? 15000.0f : (k == 29 || k == 31 ? 7500.0f : 1.0f); });
  find_strong_signals_fft1();
  const float n = std::sqrt(10000.0f / 15000.0f);
  EXPECT_FLOAT_EQ(mark(30), n);
  EXPECT_FLOAT_EQ(mark(29), std::pow(n, 0.9f));
  EXPECT_FLOAT_EQ(mark(31), std::pow(n, 0.9f));
  EXPECT_EQ(mark(28), 0) << "a run of one bin spreads one bin each way";
  EXPECT_EQ(mark(32), 0);
}

TEST_F(StrongSignals, RunWidensDownSteepSkirts) {
  // Power 40000 gives sqrt(10000 / 40000) = 0.5. The drop to 1 on both sides makes bins 29 and 31
  // part of the run, so the softer edge mark, about 0.536, moves out to 28 and 32.
  set_row([](int32_t k) { return k == 30 ? 40000.0f : 1.0f; });
  find_strong_signals_fft1();
  for (int32_t b : {29, 30, 31}) EXPECT_FLOAT_EQ(mark(b), 0.5f) << b;
  EXPECT_FLOAT_EQ(mark(28), std::pow(0.5f, 0.9f));
  EXPECT_FLOAT_EQ(mark(32), std::pow(0.5f, 0.9f));
}

TEST_F(StrongSignals, VanishedSignalStaysMarkedWhileItsHoldLasts) {
  set_row([](int32_t k) { return k == 30 ? 40000.0f : 1.0f; });
  find_strong_signals_fft1();
  EXPECT_EQ(fft1_strong_hold[30], 5);
  set_row([](int32_t) { return 1.0f; });
  // The hold starts at 5, so four searches without the signal still leave -1 and the fifth clears
  // the mark.
  for (int update = 1; update <= 4; update++) {
    find_strong_signals_fft1();
    EXPECT_EQ(mark(30), -1) << "update " << update;
  }
  find_strong_signals_fft1();
  EXPECT_EQ(mark(30), 0) << "the hold count has run out";
}

TEST_F(StrongSignals, OutermostBinsAreNeverMarkedByTheFft1Search) {
  // Every bin is above F, so a zero at the two bins on either end comes from the search limits and
  // not from low power.
  set_row([](int32_t) { return 40000.0f; });
  find_strong_signals_fft1();
  for (int32_t b : {0, 1, N - 2, N - 1}) EXPECT_EQ(mark(b), 0) << b;
  EXPECT_GT(mark(N / 2), 0);
}

TEST_F(StrongSignals, ProtectedRangeIsLeftToTheListeningFrequencyRule) {
  hg_par.sellim_par[6] = 1;
  mg_par.scale_type = 4;
  strong_protect_first = 28;
  strong_protect_last = 32;
  // Bins 30 and 40 have equal power, so the different marks come from the protected range 28 to 32
  // alone.
  set_row([](int32_t k) { return k == 30 || k == 40 ? 40000.0f : 1.0f; });
  find_strong_signals_fft1();
  for (int32_t b = 28; b <= 32; b++) EXPECT_EQ(mark(b), -1) << b;
  EXPECT_FLOAT_EQ(mark(40), 0.5f) << "outside the range the search marks as usual";
}

TEST_F(StrongSignals, ListeningFrequencySetsTheProtectedRange) {
  fft1_hz_per_bin = 10;
  baseb_filter_hz = 20;
  // The mixer reads fft2: 0.4 points per Hz, 4 points per fft1 bin. 400 Hz
  // is point 160, bin 40; the half width is trunc(0.7 x 20 x 0.4) + 3 = 8
  // points, 2 bins, raised to 3.
  mix1_channel_freq[0] = 400;
  // The range is computed even before the scale type is set; the marks are checked only after the
  // second call.
  adjust_strong_marks();
  EXPECT_EQ(strong_protect_first, 37);
  EXPECT_EQ(strong_protect_last, 43);
  mg_par.scale_type = 4;
  adjust_strong_marks();
  for (int32_t b = 37; b <= 43; b++) EXPECT_EQ(mark(b), -1) << b;
  EXPECT_EQ(mark(36), 0);
}

TEST_F(StrongSignals, LevelFactorOfTheWeakPart) {
  fft1_pass_first = 0;
  fft1_pass_last = N - 1;
  // A quarter of the bins is marked, leaving 48 of 64 weak, hence the factor 64 / 48 = 1.333.
  for (int32_t b = 0; b < N; b++) fft1_strong_mark[b] = b < 16 ? -1.0f : 0.0f;
  adjust_strong_marks();
  EXPECT_FLOAT_EQ(fft1_level_factor, 64.0f / 48);

  corr_flags = 1;
  fft1_first_bin = 0;
  fft1_last_bin = N - 1;
  // With unit amplitude in every bin the squares sum to 64, so the weighted calculation must agree
  // with the plain bin count above.
  fft1_ampl_sumsq = N;
  for (int32_t b = 0; b < N; b++) fft1_filter_ampl[b] = 1;
  adjust_strong_marks();
  EXPECT_FLOAT_EQ(fft1_level_factor, 64.0f / 48);

  for (int32_t b = 0; b < N; b++) fft1_strong_mark[b] = -1;
  for (int32_t flags : {0, 1}) {
    corr_flags = flags;
    adjust_strong_marks();
    EXPECT_EQ(fft1_level_factor, 0) << "every bin marked: treated as a loss above half, flags " << flags;
  }
}

TEST_F(StrongSignals, FloorSearchMarksBinsAboveTheLimit) {
  // Replaces the fixture's 1000 so that a single call reaches the floor search.
  wg_par.spek_avgnum = 1;
  fft1_pass_first = 0;
  fft1_pass_last = N - 1;
  set_row([](int32_t) { return 1.0f; });
  for (int32_t k = 0; k < N; k++) {
    wg_wf_weight[k] = 1;
    // The flat row of ones is far below F, so the mark at bin 40 can come only from these sums.
    fft1_power_sum[k] = k == 40 ? 1000.0f : 1.0f;
  }
  find_strong_signals_fft1();
  EXPECT_EQ(mark(40), -1);
  EXPECT_EQ(mark(20), 0);
  EXPECT_EQ(mark(2), 0);
  EXPECT_NEAR(strong_noise_level, (1 + 2.0f) / (1 * 1 * 1 * 2), 1e-5);
}

// The parameter is the search method, written to sellim_par[0] before the fft2 search runs.
class Fft2Search : public StrongSignals, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Fft2Search, StrongToneIsMarkedAndTheFloorIsNot) {
  hg_par.sellim_par[0] = GetParam();
  fft1_pass_first = 4;
  fft1_pass_last = N - 5;
  for (int32_t k = 0; k < N; k++) wg_wf_weight[k] = 1;
  for (int32_t i = 0; i < fft2_size; i++) fft2_power_sum[i] = 1 + 0.1f * (i % 7);
  // Four fft2 points share one fft1 bin, so points 120 to 123 put the tone in bin 30 over a floor
  // rippling between 1 and 1.6.
  for (int32_t i = 4 * 30; i < 4 * 31; i++) fft2_power_sum[i] = 1e6f;
  find_strong_signals_fft2();
  EXPECT_NE(mark(30), 0);
  int32_t marked = 0;
  // Bins 29 to 31 may be marked with the tone and are left out; up to two stray marks elsewhere in
  // 10 to 49 are tolerated.
  for (int32_t b = 10; b < 50; b++) marked += mark(b) != 0 && b != 29 && b != 30 && b != 31;
  EXPECT_LE(marked, 2) << "method " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Methods, Fft2Search, ::testing::Values(0, 1, 2));

}  // namespace
