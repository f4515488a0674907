// The selective limiter on timf2 rings of a few hundred samples, with a
// small pulse model of its own in place of the calibrated blanker tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "int16_reference.h"
#include "second_fft_fixture.h"
#include "wideband/selective_limiter.h"

namespace {

using cfloat = std::complex<float>;

constexpr int32_t L = 16;
// The pulse shape: 1 at its centre, falling off over two samples.
constexpr float SHAPE[5] = {0.1f, 0.5f, 1.0f, 0.5f, 0.1f};

class Limiter : public ::testing::Test {
 protected:
  SecondFftChain c;
  std::vector<float> pulses_, carrier_, work_;
  std::vector<int32_t> index_;

  // With `int16` timf2 holds int16 values; `integral` rounds the values of
  // float timf2 as int16 timf2 holds them, for the same signal in both.
  bool integral_ = false;
  void build(int32_t channels, bool int16 = false, bool integral = false) {
    SecondFftShape s;
    s.rf_channels = channels;
    s.timf2_samples = 1024;
    s.int16_timf2 = int16;
    s.back_mmx = int16;
    c.build(s);
    integral_ = int16 || integral;
    hg_par.factor_dumb = 5;
    hg_par.factor_clever = 10;
    hg_par.limit_dumb = 1000;
    hg_par.limit_clever = 1000;
    timf2_wr = 4 * channels * 512;
    // The pass ends 10 samples before the write position, rounded down.
    blanker_span = 10;
  }

  // Pulses of one shape at every offset class, a flat carrier.
  void use_pulse_model(int32_t pulse_width = 2) {
    blanker_size = L;
    blanker_pulsewidth = pulse_width;
    blanker_span = pulse_width + L / 2;
    blanker_rows = 0;
    blanker_table[0] = BlankerRow{0, 2, 4, 0.01f, 0};
    pulses_.assign(2 * L * 256, 0);
    for (int32_t shape = 0; shape < 256; shape++)
      for (int32_t i = 0; i < 5; i++) pulses_[2 * (L * shape + L / 2 - 2 + i)] = SHAPE[i];
    carrier_.assign(2 * L, 0);
    for (int32_t i = 0; i < L; i++) carrier_[2 * i] = 1;
    index_.assign(256, 0);
    work_.assign(4 * 4 * L, 0);
    blanker_pulses = pulses_.data();
    blanker_carrier = carrier_.data();
    blanker_index = index_.data();
    blanker_work = work_.data();
    fft1_level_factor = 1;
  }
  void TearDown() override {
    blanker_pulses = nullptr;
    blanker_carrier = nullptr;
    blanker_index = nullptr;
    blanker_work = nullptr;
    c.release();
  }

  void set_weak(int32_t s, int32_t ch, cfloat v) {
    if (integral_) v = {static_cast<float>(int16_reference::rounded(v.real())), static_cast<float>(int16_reference::rounded(v.imag()))};
    const int32_t at = s & timf2_sample_mask;
    if (!timf2_is_float) {
      int16_t* x = c.sample16(s);
      x[2 * ch] = static_cast<int16_t>(v.real());
      x[2 * ch + 1] = static_cast<int16_t>(v.imag());
      const int16_reference::Complex16 w[2] = {{x[0], x[1]}, {x[2], x[3]}};
      timf2_power_u32[at] = int16_reference::weak_power(w, ui.rx_rf_channels);
      return;
    }
    c.sample(s)[2 * ch] = v.real();
    c.sample(s)[2 * ch + 1] = v.imag();
    float p = 0;
    for (int32_t k = 0; k < 2 * ui.rx_rf_channels; k++) p += c.sample(s)[k] * c.sample(s)[k];
    timf2_power[at] = p;
  }
  float value(int32_t s, int32_t v) { return timf2_is_float ? c.sample(s)[v] : c.sample16(s)[v]; }
  cfloat weak(int32_t s, int32_t ch = 0) { return {value(s, 2 * ch), value(s, 2 * ch + 1)}; }
  void noise(int32_t ch, float level, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> g(0, level);
    for (int32_t s = 0; s < timf2_samples; s++) set_weak(s, ch, {g(gen), g(gen)});
  }
  // amplitude x the pulse shape at sample a, on top of what is there.
  void add_pulse(int32_t a, int32_t ch, cfloat amplitude) {
    for (int32_t i = 0; i < 5; i++) set_weak(a - 2 + i, ch, weak(a - 2 + i, ch) + amplitude * SHAPE[i]);
  }
  std::vector<float> copy_of_timf2() {
    if (!timf2_is_float) return {timf2_int16, timf2_int16 + timf2_values};
    return {timf2_float, timf2_float + timf2_values};
  }
  std::vector<double> copy_of_power() {
    if (!timf2_is_float) return {timf2_power_u32, timf2_power_u32 + timf2_samples};
    return {timf2_power, timf2_power + timf2_samples};
  }

  // Signals of the tests below, for float and int16 timf2 alike.
  // Two samples above "limit (dumb)": 100 ch F at 100, widened by one
  // sample before and two from the next one; at most 4 ch F at 300, blanked
  // alone.
  void dumb_runs() {
    noise(0, 3, 2);
    hg_par.mode_dumb = 2;
    hg_par.limit_dumb = 500;
    blanker_pulsewidth = 20;
    set_weak(100, 0, {std::sqrt(100.0f * 200), 0});
    set_weak(300, 0, {std::sqrt(4.0f * 200), 0});
  }
  void fitting_pulse() {
    use_pulse_model();
    noise(0, 1, 3);
    hg_par.mode_clever = 2;
    add_pulse(200, 0, std::polar(1000.0f, 0.7f));
  }
  // Two channels, the pulse in channel 1 only, channel 2 silent around it.
  void channel_one_pulse() {
    use_pulse_model();
    noise(1, 2, 4);
    for (int32_t s = 190; s <= 210; s++) set_weak(s, 1, 0);
    hg_par.mode_clever = 2;
    add_pulse(200, 0, std::polar(1000.0f, -1.1f));
  }
  // A broad hump at 300 and a model pulse with negative side lobes, which
  // adds to the hump beside the peak: less than half of the power goes.
  void broad_hump() {
    use_pulse_model();
    noise(0, 1, 5);
    hg_par.mode_clever = 2;
    for (int32_t d = -6; d <= 6; d++)
      set_weak(300 + d, 0, std::polar(1000.0f * (1 - 0.002f * std::abs(d)) + 0.37f * d, 0.3f + 0.001f * d));
    for (int32_t shape = 0; shape < 256; shape++)
      for (int32_t d : {-2, -1, 1, 2}) pulses_[2 * (L * shape + L / 2 + d)] = std::abs(d) == 1 ? -0.3f : 0.0f;
  }
};

TEST_F(Limiter, BothModesOffChangeNothingAndStillCount) {
  build(1);
  noise(0, 10, 1);
  set_weak(100, 0, {500, 0});
  const std::vector<float> before = copy_of_timf2();
  run_sellim();
  EXPECT_EQ(copy_of_timf2(), before);
  EXPECT_EQ(sellim_pos, 500);
  EXPECT_EQ(timf2_limited, 4 * 500) << "nothing the next pass could change";
  EXPECT_EQ(sellim_sample_count, 500);
  EXPECT_EQ(timf2_max_pos, 100) << "the display scan found the largest sample";
}

TEST_F(Limiter, DumbBlankingIsWidenedByThePeakToFloorRatio) {
  build(1);
  dumb_runs();
  const std::vector<float> before = copy_of_timf2();
  run_sellim();
  for (int32_t s : {99, 100, 101, 102, 300}) EXPECT_EQ(weak(s), cfloat(0)) << s;
  for (int32_t s : {98, 103, 299, 301}) EXPECT_EQ(c.sample(s)[0], before[4 * s]) << s;
  EXPECT_EQ(timf2_power[100], 0);
  EXPECT_EQ(sellim_blank_count, 5);
}

TEST_F(Limiter, FloorAndLimitsFollowTheStatistics) {
  build(1);
  hg_par.mode_dumb = 1;
  hg_par.mode_clever = 1;
  sellim_stat_calls = 1;
  // 30 % blanked in mode 1: the floor becomes trunc(2 max(30, F)).
  sellim_sample_count = 500;
  sellim_blank_count = 300;
  run_sellim();
  EXPECT_EQ(sellim_blank_percent, 30);
  EXPECT_EQ(sellim_floor, 60);
  EXPECT_EQ(hg_par.limit_dumb, 300);
  EXPECT_EQ(hg_par.limit_clever, 600);
  EXPECT_EQ(sellim_sample_count, 0);
  EXPECT_EQ(screen_request[SCREQ_HG_OVERLOAD], 1);
  // Nearly every bin strong: no update, the counts go on.
  weak_fraction = 0.05f;
  timf2_wr = 4 * 1000;
  run_sellim();
  EXPECT_EQ(sellim_floor, 60);
  EXPECT_EQ(sellim_sample_count, 488);
  EXPECT_EQ(screen_request[SCREQ_HG_OVERLOAD], 1);
}

TEST_F(Limiter, AFittingPulseIsSubtracted) {
  build(1);
  fitting_pulse();
  run_sellim();
  EXPECT_EQ(sellim_pulse_count, 1);
  for (int32_t s = 198; s <= 202; s++) EXPECT_LT(std::abs(weak(s)), 10) << s;
  for (int32_t s = 198; s <= 202; s++) EXPECT_EQ(blanker_flags[s], 66) << s;
}

TEST_F(Limiter, APulseInChannelOneLeavesChannelTwoAlone) {
  build(2);
  channel_one_pulse();
  const std::vector<float> before = copy_of_timf2();
  run_sellim();
  EXPECT_EQ(sellim_pulse_count, 1);
  EXPECT_FLOAT_EQ(pol_c1, 1);
  for (int32_t s = 0; s < timf2_samples; s++) {
    EXPECT_EQ(c.sample(s)[2], before[8 * s + 2]) << s;
    EXPECT_EQ(c.sample(s)[3], before[8 * s + 3]) << s;
  }
  EXPECT_LT(std::abs(weak(200, 0)), 10);
}

TEST_F(Limiter, ARejectedSubtractionRestoresTheSamplesExactly) {
  build(1);
  broad_hump();
  const std::vector<float> before = copy_of_timf2();
  const std::vector<double> power_before = copy_of_power();
  run_sellim();
  EXPECT_EQ(sellim_pulse_count, 0);
  EXPECT_EQ(copy_of_timf2(), before);
  EXPECT_EQ(copy_of_power(), power_before);
  EXPECT_EQ(blanker_flags[300], 65);
}

TEST_F(Limiter, APeakWhoseWindowReachesTheEndWaitsAPass) {
  build(1);
  use_pulse_model();
  noise(0, 1, 6);
  hg_par.mode_clever = 2;
  add_pulse(497, 0, 1000);
  run_sellim();
  EXPECT_EQ(sellim_pulse_count, 0);
  EXPECT_GT(std::abs(weak(497)), 900);
  EXPECT_LE(sellim_pos, 497 - 16);
  EXPECT_LE(timf2_limited, 4 * 497 - 4 * 16) << "nothing of the pulse is published";
  timf2_wr = 4 * 700;
  run_sellim();
  EXPECT_EQ(sellim_pulse_count, 1);
  EXPECT_LT(std::abs(weak(497)), 10);
}

// The same signal in float and in int16 timf2: the same samples blanked,
// the same pulses found, subtracted or put back; int16 stores truncate
// toward zero and saturate, and every int16 power entry is that of the
// sample's stored weak values.
TEST_F(Limiter, Int16TimfTwoGivesTheDecisionsOfFloat) {
  struct Case {
    const char* name;
    int32_t channels;
    std::function<void()> signal;
    int32_t pulses, blanked, peak;
    int32_t clipped = -1;  // a sample whose weak I goes below full scale
  };
  const Case cases[] = {
      {"dumb blanking", 1, [this] { dumb_runs(); }, 0, 5, -1},
      {"dumb blanking of two channels", 2,
       [this] {
         noise(0, 3, 8);
         noise(1, 3, 9);
         hg_par.mode_dumb = 2;
         // The int16 power entry of two channels is half the sum.
         hg_par.limit_dumb = timf2_is_float ? 1000 : 500;
         blanker_pulsewidth = 20;
         // Below 4 ch F: blanked alone.
         set_weak(200, 1, {40, -20});
       },
       0, 1, -1},
      {"a fitting pulse", 1, [this] { fitting_pulse(); }, 1, 0, 200},
      {"a pulse in channel one", 2, [this] { channel_one_pulse(); }, 1, 0, 200},
      {"a rejected subtraction", 1, [this] { broad_hump(); }, 0, 0, 300},
      {"a subtraction beyond full scale", 1,
       [this] {
         use_pulse_model();
         hg_par.mode_clever = 2;
         add_pulse(400, 0, 32000);
         set_weak(402, 0, -31000);
       },
       1, 0, 400, 402},
  };
  for (const Case& k : cases) {
    std::vector<std::vector<float>> values;
    std::vector<std::vector<uint8_t>> flags;
    for (const bool int16 : {false, true}) {
      build(k.channels, int16, true);
      k.signal();
      const std::vector<float> before = copy_of_timf2();
      run_sellim();
      EXPECT_EQ(sellim_pulse_count, k.pulses) << k.name << (int16 ? " int16" : " float");
      EXPECT_EQ(sellim_blank_count, k.blanked) << k.name << (int16 ? " int16" : " float");
      if (k.pulses == 0 && k.blanked == 0) {
        EXPECT_EQ(copy_of_timf2(), before) << k.name << " put back exactly";
      }
      values.push_back(copy_of_timf2());
      flags.emplace_back(blanker_flags, blanker_flags + timf2_samples);
      if (int16) {
        for (int32_t s = 0; s < timf2_samples; s++) {
          const int16_t* x = c.sample16(s);
          const int16_reference::Complex16 w[2] = {{x[0], x[1]}, {x[2], x[3]}};
          ASSERT_EQ(timf2_power_u32[s], int16_reference::weak_power(w, k.channels)) << k.name << ", sample " << s;
        }
      }
      TearDown();
    }
    if (k.clipped >= 0) {
      EXPECT_LT(values[0][4 * k.clipped], -32768) << k.name;
      EXPECT_EQ(values[1][4 * k.clipped], -32768) << k.name;
    }
    // The marks of the examined peak (its extension follows the residual
    // powers, which the int16 stores truncate).
    if (k.peak >= 0) {
      for (int32_t d = -2; d <= 2; d++) {
        EXPECT_EQ(flags[1][k.peak + d], k.pulses ? 66 : 65) << k.name << ", sample " << k.peak + d;
        EXPECT_EQ(flags[0][k.peak + d], flags[1][k.peak + d]) << k.name << ", sample " << k.peak + d;
      }
    }
    for (size_t v = 0; v < values[0].size(); v++)
      ASSERT_NEAR(values[1][v], std::clamp(values[0][v], -32768.0f, 32767.0f), 0.999f) << k.name << ", value " << v;
  }
}

// The peak |I| or |Q| of each part and channel of the pass's int16 samples,
// while the amplitude margins show with an MMX fft2.
TEST_F(Limiter, Int16PeaksForTheAmplitudeMargins) {
  for (const int32_t margins : {0, 1}) {
    build(2, true);
    fft2_is_mmx = 1;
    amplitude_margins_on = margins;
    timf2_peak[1] = 9000;
    const int16_t values[8] = {-500, 20, 3, 600, 700, -1, 0, -800};
    std::copy(values, values + 8, c.sample16(40));
    std::fill(c.sample16(503), c.sample16(503) + 8, 30000);  // after the pass
    run_sellim();
    ASSERT_EQ(sellim_pos, 500);
    const int32_t want[4] = {500, 9000, 700, 800};  // part x 2 + channel
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(timf2_peak[i], margins ? want[i] : i == 1 ? 9000 : 0) << i;
    TearDown();
  }
}

// What the limiter publishes stays as it is: a pass never changes timf2
// below the limit of the pass before.
TEST_F(Limiter, PublishedSamplesAreNotChangedByTheNextPass) {
  for (const bool clever : {false, true}) {
    build(1);
    use_pulse_model(clever ? 2 : 20);
    noise(0, 1, 7);
    hg_par.mode_dumb = clever ? 0 : 2;
    hg_par.mode_clever = clever ? 2 : 0;
    run_sellim();
    const int32_t published = timf2_limited / 4;
    const std::vector<float> before = copy_of_timf2();
    // A strong pulse at the first sample of the next pass.
    if (clever)
      add_pulse(sellim_pos + 2, 0, 3000);
    else
      set_weak(sellim_pos, 0, 1e6f);
    timf2_wr = 4 * 1000;
    run_sellim();
    EXPECT_TRUE(clever ? sellim_pulse_count == 1 : sellim_blank_count > 10);
    for (int32_t s = 0; s < published; s++) ASSERT_EQ(c.sample(s)[0], before[4 * s]) << s << " clever " << clever;
    TearDown();
  }
}

}  // namespace
