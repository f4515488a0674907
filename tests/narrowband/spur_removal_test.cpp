// Spur tracking and removal on a ring of stored transforms made from
// windowed tones: locked spurs are cancelled from each new transform, follow
// a slow drift, go back to learning on a jump and relearn at the edge.
#include <gtest/gtest.h>

#include <cstring>

#include "spur_fixture.h"

namespace {

double db(double p) { return 10 * std::log10(p); }

class SpurRemoval : public ::testing::Test {
 protected:
  // Fills the ring, runs one detection over its mean and lets the search
  // add what it finds.
  void fill_and_search(const std::vector<SpurTone>& tones, int32_t transforms = 40) {
    for (int32_t t = 0; t < transforms; t++) f.produce_and_cancel(tones);
    const int32_t count = 3 * spur_navg + 2;
    for (int32_t k = 0; k < f.ring().size; k++) spur_detect[k] = static_cast<float>(count * f.mean_power(k, count));
    detect_spurs();
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    while (spur_scan_pos < spur_search_hi) add_spur();
  }

  SpurFixture f;
};

struct Source {
  const char* name;
  int32_t channels;
  bool fft2;
  bool int16;
};

class SpurSources : public SpurRemoval, public ::testing::WithParamInterface<Source> {};

TEST_P(SpurSources, LockedCarrierFallsFromEveryNewTransform) {
  SpurRing r;
  r.channels = GetParam().channels;
  r.fft2 = GetParam().fft2;
  r.int16 = GetParam().int16;
  f.build(r);
  const std::vector<SpurTone> tones = {{200.3, 3000, 0.4, 0, {0.5, 0.3}}};
  for (int32_t t = 0; t < 40; t++) f.produce(tones);
  const double before = f.mean_power(200, 8);
  fill_and_search(tones, 0);
  ASSERT_EQ(spur_count, 1);
  EXPECT_EQ(spur_state[0], 0);
  EXPECT_NEAR(spur_pos[0], 200.3, 0.1);
  for (int32_t t = 0; t < 30; t++) f.produce_and_cancel(tones);
  EXPECT_EQ(spur_state[0], 0);
  EXPECT_LT(db(f.mean_power(200, 20)), db(before) - 30);
  if (r.channels == 2) {
    EXPECT_LT(db(f.mean_power(200, 20, 1)), db(f.mean_power(200, 8, 1) + before) - 30);
  }
}

INSTANTIATE_TEST_SUITE_P(Rings, SpurSources,
                         ::testing::Values(Source{"fft1", 1, false, false}, Source{"fft1_two_channels", 2, false, false},
                                           Source{"fft2_float", 1, true, false}, Source{"fft2_int16", 1, true, true},
                                           Source{"fft2_int16_two_channels", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpurRemoval, DriftingCarrierStaysLockedAsItsWindowShifts) {
  f.build({});
  const SpurTone tone{200.3, 3000, 0.4, 0.004};
  fill_and_search({tone});
  ASSERT_EQ(spur_count, 1);
  const int32_t first_bin = spur_bin[0];
  for (int32_t t = 0; t < 500; t++) {
    f.produce_and_cancel({tone});
    ASSERT_EQ(spur_state[0], 0) << "transform " << t;
  }
  EXPECT_EQ(spur_bin[0], first_bin + 2);
  const int32_t at = static_cast<int32_t>(tone.bin + tone.drift * (f.produced() - 1));
  EXPECT_LT(db(f.power(spur_newest, at)), db(3000.0 * 3000 / 4) - 30);
}

TEST_F(SpurRemoval, JumpSendsToLearningAndTheSpurLocksAgain) {
  // A quarter transform a step: the phase step tells positions 4 bins apart.
  SpurRing r;
  r.hop = 0.25f;
  f.build(r);
  SpurTone tone{200.3, 3000, 0.4};
  fill_and_search({tone});
  ASSERT_EQ(spur_count, 1);
  // Kept while it learns (the automatic search would drop it and find it
  // again).
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  tone.bin = 201.9;
  for (int32_t t = 0; t < 2 * spur_navg && spur_state[0] == 0; t++) f.produce_and_cancel({tone});
  EXPECT_GE(spur_state[0], 1);
  for (int32_t t = 0; t < 6 * spur_navg && spur_state[0] != 0; t++) f.produce_and_cancel({tone});
  ASSERT_EQ(spur_state[0], 0);
  EXPECT_NEAR(spur_pos[0], 201.9, 0.1);
  for (int32_t t = 0; t < 10; t++) f.produce_and_cancel({tone});
  EXPECT_LT(db(f.mean_power(201, 10)), db(3000.0 * 3000 / 4) - 30);
}

TEST_F(SpurRemoval, WindowShiftsAndTheSpectrumEdges) {
  struct Case {
    int32_t bin;
    int32_t direction;
    int32_t bin_after;
    int32_t state_after;
  };
  f.build({});
  const int32_t s = f.ring().size;
  for (const Case& c : {Case{100, 1, 101, 0}, Case{100, -1, 99, 0}, Case{s - 7, 1, s - 14, 1}, Case{7, -1, 14, 1}}) {
    spur_count = 1;
    spur_cur = 0;
    spur_state[0] = 0;
    spur_bin[0] = c.bin;
    load_spur_source();
    for (int32_t l = 0; l < 7; l++) set_spur_store_value(0, spur_slot(spur_newest), l, 0, float(l + 1));
    shift_spur_window(c.direction);
    EXPECT_EQ(spur_bin[0], c.bin_after) << c.bin << " " << c.direction;
    EXPECT_EQ(spur_state[0], c.state_after) << c.bin << " " << c.direction;
    if (c.state_after == 0) {
      // The stored window moves with it; the vacated end is empty.
      const int32_t slot = spur_slot(spur_newest);
      EXPECT_EQ(spur_store_value(0, slot, c.direction > 0 ? 0 : 1, 0), c.direction > 0 ? 2 : 1);
      EXPECT_EQ(spur_store_value(0, slot, c.direction > 0 ? 6 : 0, 0), 0);
    }
  }
}

TEST_F(SpurRemoval, CarrierAtTheEdgeMovesInAndLearnsThere) {
  SpurRing r;
  f.build(r);
  spur_search_hi = r.size - 5;
  const SpurTone tone{r.size - 9.7, 3000, 0.4, 0.004};
  fill_and_search({tone});
  ASSERT_EQ(spur_count, 1);
  // By hand a spur that cannot be fitted keeps learning.
  genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
  int32_t t = 0;
  while (t++ < 2500 && spur_bin[0] != r.size - 14) f.produce_and_cancel({tone});
  EXPECT_EQ(spur_bin[0], r.size - 14);
  EXPECT_GE(spur_state[0], 1);
  EXPECT_EQ(spur_count, 1);
}

TEST_F(SpurRemoval, TwoChannelsLeaveTheOrthogonalComponent) {
  SpurRing r;
  r.channels = 2;
  f.build(r);
  // The carrier in polarization (1, k), a steady weaker tone in the window
  // at the orthogonal polarization.
  const std::complex<double> k{0.6, 0.2};
  const std::vector<SpurTone> tones = {{200.3, 3000, 0.4, 0, k}, {202.6, 100, 1.0, 0, -1.0 / std::conj(k)}};
  fill_and_search(tones);
  ASSERT_EQ(spur_count, 1);
  for (int32_t t = 0; t < 20; t++) f.produce_and_cancel(tones);
  const float c1 = spur_pol[0], c2 = spur_pol[1], c3 = spur_pol[2];
  // The window's power across the spur's polarization.
  auto across = [&](int32_t slot) {
    double p = 0;
    for (int32_t b = spur_bin[0]; b < spur_bin[0] + 7; b++)
      p += std::norm(double{c1} * std::complex<double>(f.bin(slot, b, 1)) -
                     std::complex<double>(c2, c3) * std::complex<double>(f.bin(slot, b, 0)));
    return p;
  };
  for (int32_t t = 0; t < 10; t++) {
    const int32_t slot = f.produce(tones);
    const double before = across(slot);
    remove_spurs();
    EXPECT_NEAR(db(across(slot)), db(before), 0.1) << t;
  }
}

TEST_F(SpurRemoval, LearningSpurIsCancelledFromNoMoreOldTransformsThanItLearned) {
  SpurRing r;
  r.navg = 8;
  f.build(r);
  // Graphs holding many transforms: only the learning time limits it.
  fft1_power_count = 1000;
  SpurTone tone{200.3, 3000, 0.4};
  fill_and_search({tone});
  ASSERT_EQ(spur_count, 1);
  spur_state[0] = 1;
  const int32_t s = r.size;
  bool relearned = false;
  for (int32_t t = 0; t < 40 && !relearned; t++) {
    const int32_t learned = spur_state[0];
    const int32_t slot = f.produce({tone});
    std::vector<std::complex<float>> before(int64_t{s} * r.transforms);
    for (int32_t j = 0; j < r.transforms; j++)
      for (int32_t b = 0; b < s; b++) before[int64_t{j} * s + b] = f.bin(j, b);
    remove_spurs();
    if (spur_state[0] != 0) continue;
    relearned = true;
    int32_t changed = 0;
    for (int32_t j = 0; j < r.transforms; j++) {
      if (j == slot) continue;
      for (int32_t b = 0; b < s; b++)
        if (f.bin(j, b) != before[int64_t{j} * s + b]) {
          changed++;
          break;
        }
    }
    EXPECT_GE(changed, 1);
    EXPECT_LE(changed + 1, learned + 1) << "learned " << learned;
  }
  EXPECT_TRUE(relearned);
}

TEST(SpurNumerics, SlopeUnwrapAndRunningMean) {
  // A ramp of 0.25 per point: both halves' means differ by h steps.
  std::vector<float> ramp(10);
  for (int32_t i = 0; i < 10; i++) ramp[i] = 0.25f * i;
  EXPECT_FLOAT_EQ(spur_slope(ramp.data(), 10), 0.25f);
  EXPECT_FLOAT_EQ(spur_slope(ramp.data() + 3, 7), 0.25f);
  // A phase turning by 2 radians per point, wrapped into [-pi, pi].
  std::vector<float> phases(12);
  for (int32_t i = 0; i < 12; i++) phases[i] = std::remainder(2.0f * i, float(2 * M_PI));
  unwrap_phases(phases.data(), 12);
  for (int32_t i = 0; i < 12; i++) EXPECT_NEAR(phases[i], 2.0f * i, 1e-4) << i;
  struct Mean {
    int32_t width;
    int32_t count;
    std::vector<float> want;  // real parts; the imaginary parts are their negatives
  };
  // Pairs (i, -i) for i = 0 .. count-1.
  for (const Mean& m : {Mean{1, 4, {0, 1, 2, 3}}, Mean{3, 6, {1, 1, 2, 3, 4, 4}}, Mean{2, 6, {0, 1, 2, 3, 4, 5}},
                        Mean{2, 12, {1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}}, Mean{5, 7, {2, 2, 2, 3, 4, 4, 4}}}) {
    std::vector<float> src(2 * m.count), dst(2 * m.count);
    for (int32_t i = 0; i < m.count; i++) {
      src[2 * i] = float(i);
      src[2 * i + 1] = -float(i);
    }
    running_mean_pairs(src.data(), dst.data(), m.width, m.count);
    for (int32_t i = 0; i < m.count; i++) {
      EXPECT_FLOAT_EQ(dst[2 * i], m.want[i]) << "width " << m.width << " count " << m.count << " at " << i;
      EXPECT_FLOAT_EQ(dst[2 * i + 1], -m.want[i]);
    }
  }
  TmverrRecorder recorder;
  float pair[2] = {1, 1}, out[2];
  running_mean_pairs(pair, out, 0, 1);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1105});
}

}  // namespace
