// The resampler that fills the RX output ring: its filters, its positions,
// the output formats and the network frames.

#include <algorithm>
#include <numeric>
#include <random>

#include "rx_output_fixture.h"
#include "support.h"

namespace {

// The sine of frequency f (cycles per frame) that fits samples best, and
// the power of what is left over relative to the fitted sine's.
struct ToneFit {
  double amplitude;
  double residual;
};
ToneFit fit_tone(const std::vector<double>& x, double f) {
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, x1 = 0, n = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double c = std::cos(2 * M_PI * f * i), s = std::sin(2 * M_PI * f * i);
    cc += c * c, ss += s * s, cs += c * s, xc += x[i] * c, xs += x[i] * s, x1 += x[i], n++;
  }
  const double det = cc * ss - cs * cs;
  const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double rest = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double d = x[i] - a * std::cos(2 * M_PI * f * i) - b * std::sin(2 * M_PI * f * i);
    rest += d * d;
  }
  const double amplitude = std::hypot(a, b);
  return {amplitude, rest / x.size() / (amplitude * amplitude / 2)};
}

std::vector<double> channel(const std::vector<int32_t>& samples, int32_t channels, int32_t ch, size_t skip) {
  std::vector<double> out;
  for (size_t i = skip * channels + ch; i < samples.size(); i += channels) out.push_back(samples[i]);
  return out;
}

using RxOutput = RxOutputFixture;

TEST(RxOutputFilters, EveryRowHasUnityGainAtDc) {
  // The gains the longer filters are known by; the recursion's own taps
  // decide.
  const double printed[] = {6, 31.55635, 188.6647, 1274.139, 9304.589, 70996.86};
  for (int32_t k = 0; k <= OUTPUT_DIVIDER_LOG2_MAX; k++) {
    const InterpolationFilter& f = interpolation_filters[k];
    // (1 + z^-1)^3 gives 8 at DC; the feedback divides by 1 - a1 - a2 - a3.
    const double dc = 8.0 / (1.0 - f.a1 - f.a2 - f.a3) / f.gain;
    EXPECT_NEAR(dc, 1.0, 1e-6) << "row " << k;
    if (k < 6) {
      EXPECT_NEAR(f.gain / printed[k], 1.0, 2e-3) << "row " << k;
    }
  }
}

TEST_F(RxOutput, ConstantInputComesOutUnchangedThroughEveryDivider) {
  rx_mode = MODE_FM;  // one detector channel straight to left and right
  for (int32_t k = 0; k <= 5; k++) {
    SetUp();
    rx_mode = MODE_FM;
    set_up(4096, 1, 2, 2, 64.0f, 32768);
    set_divider(k);
    for (int32_t i = 0; i < 4096; i++) set_point(i, 0, 1234.0f, -567.0f);
    publish(4095);
    const std::vector<int32_t> s = play(8000);
    ASSERT_GE(s.size(), 16000u) << "divider log2 " << k;
    for (size_t i = s.size() - 2000; i < s.size(); i += 2) {
      EXPECT_NEAR(s[i], 1234, 1) << "divider log2 " << k;
      EXPECT_NEAR(s[i + 1], -567, 1) << "divider log2 " << k;
    }
  }
}

TEST(RxOutputLagrange, CubicsAreInterpolatedExactly) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coefficient(-3, 3);
  for (int32_t trial = 0; trial < 20; trial++) {
    const float c0 = coefficient(random), c1 = coefficient(random), c2 = coefficient(random),
                c3 = coefficient(random);
    auto f = [&](float x) { return c0 + c1 * x + c2 * x * x + c3 * x * x * x; };
    for (float x = -1; x <= 2; x += 0.125f)
      EXPECT_NEAR(lagrange4(x, f(-1), f(0), f(1), f(2)), f(x), 2e-4f) << "x " << x;
  }
}

// A ramp shows where each frame samples the baseband: frame w lies at w / F
// points, and comes out two frames later (one step's ramp, one frame of the
// smoothing filter).
TEST_F(RxOutput, FramesSampleTheBasebandAtTheirPositions) {
  rx_mode = MODE_FM;
  const float ratio = 2.5f;
  set_up(8192, 1, 1, 2, ratio, 8192);
  for (int32_t i = 0; i < 8192; i++) set_point(i, 0, 3.0f * i, 0);
  publish(8191);
  const std::vector<int32_t> s = play(4000);
  ASSERT_GE(s.size(), 4000u);
  for (size_t w = 100; w < 4000; w += 37) {
    const double expected = 3.0 * ((w - 2.0) / ratio);
    EXPECT_NEAR(s[w], expected, 1.5) << "frame " << w;
  }
}

// A baseband tone of 200 Hz beside a 700 Hz BFO plays at 900 Hz with every
// divider the output may run with.
TEST_F(RxOutput, ToneComesThroughEveryDivider) {
  const float baseband_rate = 1500, tone = 200, bfo = 700;
  for (int32_t k = 0; k <= 5; k++) {
    SetUp();
    set_up(16384, 1, 1, 2, rate / baseband_rate, 32768);
    set_divider(k);
    bg_par.bfo_freq = bfo;  // the step is taken again at every wrap of the ring
    set_bfo_step(2 * M_PI * bfo / rate);
    for (int32_t i = 0; i < 16384; i++) {
      const double phase = 2 * M_PI * tone * i / baseband_rate;
      set_point(i, 0, static_cast<float>(10000 * std::cos(phase)), static_cast<float>(10000 * std::sin(phase)));
    }
    publish(16383);
    const std::vector<int32_t> s = play(40000);
    ASSERT_GE(s.size(), 40000u);
    const ToneFit fit = fit_tone(channel(s, 1, 0, 2000), (tone + bfo) / rate);
    EXPECT_GT(fit.amplitude, 7000) << "divider log2 " << k;
    EXPECT_LT(fit.amplitude, 10001) << "divider log2 " << k;
    EXPECT_LT(fit.residual, 1e-3) << "divider log2 " << k;
  }
}

TEST_F(RxOutput, NewRatioTakesEffectOnlyWhenTheRingWraps) {
  set_up(8192, 1, 1, 2, 4.0f, 8192);
  publish(8191);
  da_next_ratio = 4.01f;
  fill_rxda_ring();
  EXPECT_EQ(rxda_write_pos, 4096 + 2);  // half the ring and one frame
  EXPECT_FLOAT_EQ(output_baseband_ratio, 4.0f);
  rxda_read_pos = rxda_write_pos.load();
  fill_rxda_ring();
  EXPECT_FLOAT_EQ(output_baseband_ratio, 4.01f);
}

// The output formats: squelch, 8-bit, sidetone, NaN and the clamp.
TEST_F(RxOutput, ClosedSquelchGivesSilenceOfTheFormat) {
  for (int32_t bytes : {1, 2}) {
    SetUp();
    set_up(4096, 1, 2, bytes, 8.0f);
    for (int32_t i = 0; i < 4096; i++) set_point(i, 0, 50, 50);
    publish(4095);
    filter_half_points = 10;
    bg_points_shown = 100;
    bg_par.squelch_level = 5;
    bg_par.squelch_time = 1;
    squelch_open_time = -1e9;
    const std::vector<int32_t> s = play(2000);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(squelch_open, 0);
    for (int32_t v : s) ASSERT_EQ(v, bytes == 1 ? 128 : 0);
  }
}

TEST_F(RxOutput, EightBitSidetonePeaksAt126AroundTheMiddle) {
  set_up(4096, 1, 2, 1, 8.0f);
  publish(4095);
  ui.tx_enable = 1;
  cwproc.sidetone_ampl = 1000;
  cwproc.sidetone_freq = 500;
  tx_keyed = 1;
  const std::vector<int32_t> s = play(4000);
  ASSERT_GE(s.size(), 8000u);
  // 126 at the crest, which the rotated phasor may miss by a hair.
  EXPECT_GE(*std::max_element(s.begin(), s.end()), 253);
  EXPECT_LE(*std::max_element(s.begin(), s.end()), 254);
  EXPECT_GE(*std::min_element(s.begin(), s.end()), 2);
  EXPECT_LE(*std::min_element(s.begin(), s.end()), 3);
  for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);
  const ToneFit fit = fit_tone(channel(s, 2, 0, 0), 500 / rate);
  EXPECT_NEAR(fit.amplitude, 125, 1.5);  // truncated toward zero around 128
}

TEST_F(RxOutput, SixteenBitSidetoneAndEightBitAudioOffsets) {
  set_up(4096, 1, 1, 2, 8.0f);
  publish(4095);
  ui.tx_enable = 1;
  cwproc.sidetone_ampl = 1000;
  cwproc.sidetone_freq = 600;
  sidetone_phasor = {3, 4};  // rescaled to the amplitude
  tx_keyed = 1;
  std::vector<int32_t> s = play(2000);
  EXPECT_GE(*std::max_element(s.begin(), s.end()), 32760);
  EXPECT_LE(*std::max_element(s.begin(), s.end()), 32766);

  SetUp();
  rx_mode = MODE_FM;
  set_up(4096, 1, 1, 1, 8.0f);
  for (int32_t i = 0; i < 4096; i++) set_point(i, 0, -40, 0);
  publish(4095);
  s = play(2000);
  EXPECT_EQ(s.back(), 88);
}

TEST_F(RxOutput, TwoDetectorChannelsOnAMonoDeviceStopTheRun) {
  TmverrRecorder recorder;
  set_up(4096, 2, 1, 2, 8.0f);
  publish(4095);
  fill_rxda_ring();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{213567});
  EXPECT_EQ(rxda_write_pos, 0);
}

TEST_F(RxOutput, TwoDetectorChannelsGoToLeftAndRight) {
  rx_mode = MODE_AM;
  bfo_in_use = 0;
  bfo_phasor = BFO_NONE;
  set_up(4096, 2, 2, 2, 8.0f);
  for (int32_t i = 0; i < 4096; i++) {
    set_point(i, 0, 1000, 0);
    set_point(i, 1, -2000, 0);
  }
  publish(4095);
  const std::vector<int32_t> s = play(2000);
  ASSERT_GE(s.size(), 4000u);
  EXPECT_NEAR(s[s.size() - 2], 1000, 1);
  EXPECT_NEAR(s.back(), -2000, 1);
}

TEST_F(RxOutput, NotANumberPlaysAsSilenceAndDoesNotStayInTheFilters) {
  rx_mode = MODE_FM;
  set_up(4096, 1, 1, 2, 8.0f);
  for (int32_t i = 0; i < 4096; i++) set_point(i, 0, i < 100 ? NAN : 500.0f, 0);
  output_lowpass_on = 0;
  publish(4095);
  const std::vector<int32_t> s = play(6000);
  ASSERT_GE(s.size(), 6000u);
  EXPECT_EQ(s[200], 0);
  EXPECT_NEAR(s.back(), 500, 1);
}

TEST_F(RxOutput, OutputIsClampedToFullScale) {
  set_up(4096, 1, 2, 2, 8.0f);
  bg_output_scale = 1000;
  set_bfo_step(2 * M_PI * 700 / rate);
  expander_mode = 2;  // the limiter: only the clamp holds the level
  for (int32_t i = 0; i < 4096; i++) set_point(i, 0, 0, 1e6f);
  publish(4095);
  const std::vector<int32_t> s = play(2000);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 32000);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -32000);
  EXPECT_FLOAT_EQ(output_peak_level, 32000);
}

TEST_F(RxOutput, AgcHoldsTheLevelAndFaintOutputIsCut) {
  rx_mode = MODE_AM;
  bfo_in_use = 0;
  bfo_phasor = BFO_NONE;
  set_up(4096, 1, 1, 2, 8.0f);
  bg_par.agc_flag = 1;
  output_limit_level = 5000;
  bg_output_scale = 100;
  for (int32_t i = 0; i < 4096; i++) {
    // The AGC's level is the signal's: 10000 without the limit.
    set_point(i, 0, i < 2048 ? 100 : 0.004f, 0);
    agc[i] = 100;
  }
  publish(4095);
  const std::vector<int32_t> s = play(30000);
  ASSERT_GE(s.size(), 30000u);
  EXPECT_NEAR(s[8000], 5000, 2);
  EXPECT_EQ(s.back(), 0);  // below half a unit after the limit: silence
}

// The BASEBAND16 stream never writes over what its sender has not read:
// a full ring drops whole frames.
TEST_F(RxOutput, FullBaseband16RingDropsWholeFrames) {
  set_up(4096, 1, 1, 2, 8.0f);
  for (int32_t i = 0; i < 4096; i++) set_point(i, 0, 300, -70000);
  publish(4095);
  net16.assign(64, 0);
  net_baseb16_ring = net16.data();
  net_baseb16_size = 64;
  ui.network_flag = 0x40;
  play(3000);
  const int32_t wr = net_baseb16_wr;
  EXPECT_EQ(wr, 60);  // 15 frames of 4 bytes: one byte stays free
  const int16_t* v = reinterpret_cast<const int16_t*>(net16.data());
  EXPECT_EQ(v[0], -32767);  // the second component first, clamped
  EXPECT_EQ(v[1], 300);
  net_baseb16_rd = 8;
  play(100);
  EXPECT_EQ(net_baseb16_wr, (60 + 8) % 64);
}

}  // namespace
