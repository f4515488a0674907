// The AGC and the detector output on baseband blocks written by hand: step
// responses for the attack, release and hang settings, the two components
// of "AGC flag" 2, and the detector outputs by mode.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class Agc : public ::testing::Test {
 protected:
  void build(StageShape shape = StageShape{}) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    baseb_write_index = 0;
    agc_rd = 0;
    point_ = 0;
    gains_.clear();
  }
  void TearDown() override { stages.release(); }

  // One block of new points: x and the carrier from `x_of(point)`, then the
  // levels, the AGC and the positions as the baseband stage moves them.
  void block(const std::function<cfloat(int64_t)>& x_of) {
    const int32_t w = baseb_write_index;
    const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
    for (int32_t i = 0; i < n; i++) {
      const int32_t j = (w + i) & baseb_mask;
      const cfloat x = x_of(point_ + i);
      baseb_raw[2 * j] = static_cast<float>(x.real());
      baseb_raw[2 * j + 1] = static_cast<float>(x.imag());
      baseb_raw2[2 * j] = 0.001f;
      baseb_raw2[2 * j + 1] = 0;
      baseb_carrier[2 * j] = 1;
      baseb_carrier[2 * j + 1] = 0;
    }
    ASSERT_TRUE(measure_baseband_levels(w, n));
    run_baseband_agc(w, n);
    if (baseb_agc)
      for (int32_t i = 0; i < n; i++) gains_.push_back(baseb_agc[(bg_par.agc_flag == 2 ? 2 : 1) * ((w + i) & baseb_mask)]);
    const int32_t next = (w + n) & baseb_mask;
    baseb_write_index = next;
    agc_rd = (next - static_cast<int32_t>(20 * baseb_bw_points) + baseb_size) & baseb_mask;
    point_ += n;
  }

  // The gain of point p as its block made it.
  float gain(int64_t p) const { return gains_[static_cast<size_t>(p)]; }
  // The gain of a component of point p still in the ring.
  static float ring_gain(int64_t p, int32_t component) {
    const int32_t per = bg_par.agc_flag == 2 ? 2 : 1;
    return baseb_agc[per * (p & baseb_mask) + component];
  }

  // Points from the step until the gain first reaches `fraction` of the
  // way from `from` to `to`.
  int64_t time_to(int64_t step, int64_t end, double from, double to, double fraction) {
    for (int64_t p = step; p < end; p++) {
      const double done = (gain(p) - from) / (to - from);
      if (done >= fraction) return p - step;
    }
    return end - step;
  }

  // A constant amplitude that steps from `before` to `after` at `step`.
  std::function<cfloat(int64_t)> step_signal(int64_t step, double before, double after) {
    return [=](int64_t p) { return cfloat(p < step ? before : after, 0); };
  }

  NarrowbandStages stages;
  int64_t point_ = 0;
  std::vector<float> gains_;
};

TEST_F(Agc, AttackFollowsItsSetting) {
  std::vector<int64_t> times;
  for (int32_t attack : {0, 3, 6}) {
    StageShape shape;
    build(shape);
    bg_par.agc_attack = attack;
    bg_par.agc_hang = 0;
    set_agc_constants();
    point_ = 0;
    const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
    const int64_t step = 40 * n;
    const auto signal = step_signal(step, 1, 100);
    for (int32_t b = 0; b < 200; b++) block(signal);
    const double low = gain(step - 1), high = gain(point_ - 1);
    ASSERT_GT(high, 10 * low);
    // Half the new level is there at once (0.5 of the slow average); the
    // rest comes in at the attack's pace.
    EXPECT_GT((gain(step + 2) - low) / (high - low), 0.6);
    times.push_back(time_to(step, point_, low, high, 0.97));
    stages.release();
  }
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[1], times[2]);
}

TEST_F(Agc, ReleaseFollowsItsSetting) {
  std::vector<int64_t> times;
  for (int32_t release : {1, 3, 5}) {
    StageShape shape;
    build(shape);
    bg_par.agc_release = release;
    bg_par.agc_hang = 0;
    set_agc_constants();
    point_ = 0;
    const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
    const int64_t step = 40 * n;
    const auto signal = step_signal(step, 100, 1);
    for (int32_t b = 0; b < 400; b++) block(signal);
    const double high = gain(step - 1), low = gain(point_ - 1);
    ASSERT_GT(high, 10 * low);
    times.push_back(time_to(step, point_, high, low, 0.9));
    stages.release();
  }
  EXPECT_LT(times[0], times[1]);
  EXPECT_LT(times[1], times[2]);
}

// A baseband fast enough to time the AGC to a fraction of a millisecond:
// a wide filter at a timf3 rate of 12 kHz runs the baseband at that rate.
StageShape fast_baseband() {
  StageShape shape;
  shape.mode = MODE_SSB;
  shape.input_rate = 96000;
  shape.fft1_size = 8192;
  shape.reduction = 3;
  shape.flat = 3000;
  shape.curved = 0;
  return shape;
}

// The time constants of the AGC's design, by setting: each of the two
// attack stages halves its distance to the threshold every 2^attack ms, so
// that the pair has done half of a small step after 2.4213 x 2^attack ms;
// the level falls to half every 2 x 2^release ms; the hang holds it for
// 10 x 1.7^hang ms before it falls. Measured on the gain the AGC gives,
// within a tenth and a point.
TEST_F(Agc, TimeConstantsFollowTheDesign) {
  enum Kind { ATTACK, RELEASE, HANG };
  struct Row {
    Kind kind;
    int32_t setting;
    double ms;
  };
  const Row rows[] = {
      {ATTACK, 1, 4.843}, {ATTACK, 3, 19.370}, {ATTACK, 6, 154.963}, {RELEASE, 0, 2}, {RELEASE, 3, 16},
      {RELEASE, 6, 128},  {HANG, 1, 17},       {HANG, 4, 83.521},
  };
  for (const Row& row : rows) {
    build(fast_baseband());
    const double rate = baseband_sampling_speed;
    ASSERT_GE(rate, 10000);
    // The other stages out of the way: a fast attack under a release or a
    // hang, the slowest release under an attack.
    bg_par.agc_attack = row.kind == ATTACK ? row.setting : 0;
    bg_par.agc_release = row.kind == RELEASE ? row.setting : row.kind == HANG ? 0 : 9;
    bg_par.agc_hang = row.kind == HANG ? row.setting : 0;
    set_agc_constants();
    point_ = 0;
    // A second of the first level, then a small step up (twice the power)
    // for the attack, a large one down for the release and the hang.
    const int64_t step = static_cast<int64_t>(rate);
    const double after = row.kind == ATTACK ? 100 * std::sqrt(2.0) : 10;
    const auto signal = step_signal(step, 100, after);
    while (point_ < step + static_cast<int64_t>(0.6 * rate)) block(signal);
    // Points until the squared gain (the level) has covered its mark.
    const double g0 = gain(step - 1) * gain(step - 1);
    const double g1 = gain(point_ - 1) * gain(point_ - 1);
    const double mark = row.kind == ATTACK ? 0.5 * (g0 + g1) : row.kind == RELEASE ? 0.5 * g0 : 0.99 * g0;
    int64_t p = step;
    while (p < point_ && (row.kind == ATTACK ? gain(p) * gain(p) < mark : gain(p) * gain(p) > mark)) p++;
    EXPECT_NEAR(1000.0 * (p - step) / rate, row.ms, 0.1 * row.ms + 1000.0 / rate)
        << "kind " << row.kind << " setting " << row.setting;
    stages.release();
  }
}

// A carrier that steps by 40 dB plays at the level the AGC holds: a step
// up stays within a few dB of it all along, a step down is back at it once
// the hang and the release have done their part, and neither ends off it.
TEST_F(Agc, OutputHeldOverAFortyDbStep) {
  for (const double rise : {100.0, 0.01}) {
    build(fast_baseband());
    const double rate = baseband_sampling_speed;
    // The output gain high enough for the AGC to hold both levels.
    bg_output_scale = 1e5f;
    NarrowbandStages::start_output();
    const int64_t step = static_cast<int64_t>(rate);
    const auto signal = step_signal(step, rise > 1 ? 10 : 1000, rise > 1 ? 1000 : 10);
    std::vector<int32_t> s;
    size_t at_step = 0;
    while (point_ < step + static_cast<int64_t>(1.5 * rate)) {
      block(signal);
      if (point_ <= step) at_step = s.size();
      NarrowbandStages::play(s);
    }
    // The level: the largest sample of the 3 ms (two periods of the BFO
    // tone) from a point of the output.
    const size_t ms = static_cast<size_t>(genparm[GENPARM_OUTPUT_SPEED] / 1000);
    auto level_db = [&](size_t from) {
      int32_t top = 1;
      for (size_t i = from; i < from + 3 * ms && i < s.size(); i++) top = std::max(top, std::abs(s[i]));
      return 20 * std::log10(top);
    };
    const double held = level_db(at_step - 100 * ms);
    ASSERT_GT(held, 70) << rise;
    // Down, the gain comes back after the hang at 3 dB per halving time of
    // the release; the output lags the baseband by some 20 ms.
    const double back_ms = 10 * std::pow(1.7, bg_par.agc_hang) + 40 / 3.0103 * 2 * std::ldexp(1.0, bg_par.agc_release);
    const size_t back = at_step + static_cast<size_t>(back_ms + 40) * ms;
    for (size_t i = at_step; i + 3 * ms < s.size(); i += ms) {
      const double level = level_db(i) - held;
      ASSERT_LT(level, rise > 1 ? 5 : 1) << rise << " at " << (i - at_step) / ms << " ms";
      if (rise > 1 || i >= back) ASSERT_GT(level, -1) << rise << " at " << (i - at_step) / ms << " ms";
    }
    EXPECT_NEAR(level_db(s.size() - 4 * ms), held, 0.5) << rise;
    stages.release();
  }
}

// With the hang on the gain holds after a drop until G points without a
// larger value have passed.
TEST_F(Agc, HangHoldsTheGain) {
  StageShape shape;
  build(shape);
  bg_par.agc_hang = 3;
  bg_par.agc_release = 1;
  set_agc_constants();
  ASSERT_GT(agc_hang_points, 8);
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  const int64_t step = 40 * n;
  const auto signal = step_signal(step, 100, 1);
  for (int32_t b = 0; b < 200; b++) block(signal);
  const float held = gain(step - 1);
  const int64_t g = agc_hang_points;
  EXPECT_NEAR(gain(step + g / 2), held, 1e-3 * held);
  EXPECT_LT(gain(step + 3 * g), 0.5 * held);
  // Without it the gain starts to fall at once.
  stages.release();
  build(shape);
  bg_par.agc_hang = 0;
  bg_par.agc_release = 1;
  set_agc_constants();
  point_ = 0;
  for (int32_t b = 0; b < 200; b++) block(signal);
  EXPECT_LT(gain(step + g / 2), 0.99 * gain(step - 1));
}

// With "AGC flag" 2 the y component's stages see only y values.
TEST_F(Agc, SecondComponentUsesOnlyItsOwnValues) {
  std::vector<float> y_gains[2];
  for (int32_t run = 0; run < 2; run++) {
    StageShape shape;
    shape.mode = MODE_AM;
    shape.coherent = 2;
    shape.agc = 2;
    build(shape);
    ASSERT_EQ(bg_par.agc_flag, 2);
    point_ = 0;
    const double x = run == 0 ? 10 : 300;
    for (int32_t b = 0; b < 60; b++) block([&](int64_t p) { return cfloat(x * (1 + 0.5 * std::sin(0.01 * p)), 7.0); });
    for (int64_t p = point_ - 400; p < point_; p += 13) y_gains[run].push_back(ring_gain(p, 1));
    stages.release();
  }
  EXPECT_EQ(y_gains[0], y_gains[1]);
}

// "AGC flag" 0 without Morse decoding writes no threshold or gain; with
// Morse decoding the thresholds are made without the gain rings that do
// not exist.
TEST_F(Agc, AgcOffAndMorseAlone) {
  StageShape shape;
  shape.agc = 0;
  build(shape);
  EXPECT_EQ(baseb_threshold, nullptr);
  EXPECT_EQ(baseb_agc, nullptr);
  for (int32_t b = 0; b < 4; b++) block([](int64_t) { return cfloat(3, 0); });
  stages.release();
  shape.morse = 1;
  build(shape);
  ASSERT_NE(baseb_threshold, nullptr);
  EXPECT_EQ(baseb_agc, nullptr);
  fft3_avg_count = 1;
  for (int32_t b = 0; b < 4; b++) block([](int64_t) { return cfloat(3, 0); });
  EXPECT_NEAR(baseb_threshold[(point_ - 1) & baseb_mask], 0.25f * 9, 1e-3);
}

// Delay mode: output channel 1 leads channel 0 by "delay points".
TEST_F(Agc, DelayModeLeads) {
  StageShape shape;
  build(shape);
  ASSERT_TRUE(bfo_in_use);
  bg_pending.delay_mode = 1;
  bg_pending.output_channels = 2;
  bg_par.delay_points = 5;
  baseb_fft_size = -1;
  prepare_baseband_setup();
  make_baseband_filter();
  ASSERT_EQ(baseb_out_channels, 2);
  baseb_write_index = 0;
  agc_rd = 0;
  point_ = 0;
  for (int32_t b = 0; b < 6; b++) block([](int64_t p) { return cfloat(static_cast<double>(p), -1); });
  for (int32_t j = 10; j < 100; j++) {
    EXPECT_EQ(baseb_output[4 * j + 2], static_cast<float>(j)) << j;
    EXPECT_EQ(baseb_output[4 * (j + 5)], static_cast<float>(j)) << j;
  }
}

// The detector output by mode for one output channel.
TEST_F(Agc, DetectorOutputByMode) {
  struct Case {
    const char* name;
    int32_t mode;
    int32_t coherent;
    float re, im;       // x with a unit carrier (1, 0)
    float out_re, out_im;
  };
  const Case cases[] = {
      {"bfo passes x", MODE_CW, 0, 0.5f, -0.25f, 0.5f, -0.25f},
      {"coherent 3 cuts below zero", MODE_CW, 3, -0.5f, 0.2f, 0, 0},
      {"coherent 3 passes above zero", MODE_CW, 3, 0.5f, 0.2f, 0.5f, 0},
  };
  for (const Case& c : cases) {
    StageShape shape;
    shape.mode = c.mode;
    build(shape);
    coherent_mode = c.coherent;
    point_ = 0;
    block([&](int64_t) { return cfloat(c.re, c.im); });
    const int32_t j = 7;
    EXPECT_NEAR(baseb_output[2 * j], c.out_re, 1e-6) << c.name;
    EXPECT_NEAR(baseb_output[2 * j + 1], c.out_im, 1e-6) << c.name;
    stages.release();
  }
}

// AM: the envelope less its running mean, so a 1 kHz modulation comes out
// as a 1 kHz tone without the carrier's constant part.
TEST_F(Agc, AmEnvelope) {
  StageShape shape;
  shape.mode = MODE_AM;
  build(shape);
  const double rate = baseband_sampling_speed;
  const double f = 100;
  std::vector<cfloat> out;
  for (int32_t b = 0; b < 300; b++) {
    const int32_t w = baseb_write_index;
    block([&](int64_t p) { return cfloat(1000 * (1 + 0.5 * std::cos(2 * M_PI * f * p / rate)), 0); });
    if (b > 200) NarrowbandStages::append_points(out, baseb_output, w, static_cast<int32_t>(baseb_fft.new_points));
  }
  double mean = 0, peak = 0;
  for (const auto& v : out) {
    mean += v.real();
    peak = std::max(peak, std::abs(v.real()));
    EXPECT_EQ(v.imag(), 0);
  }
  mean /= static_cast<double>(out.size());
  EXPECT_LT(std::fabs(mean), 0.02 * peak);
  EXPECT_NEAR(peak, 500, 50);
}

}  // namespace
