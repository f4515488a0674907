// mix1 from synthetic first-FFT spectra into timf3: pure tones stay pure
// across block joins for every window form, and the oscillator's state
// behaves at new frequencies and at the spectrum's edges.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

class Mix1 : public ::testing::Test {
 protected:
  void TearDown() override { stages.release(); }

  // Runs `transforms` source transforms of `signal` through mix1 and returns
  // the finished timf3 points of channel 0 after the first few blocks.
  std::vector<cfloat> mix_tone(const std::function<void(int64_t, cfloat*)>& signal, int32_t transforms,
                               int32_t rf_channel = 0) {
    const int32_t n = static_cast<int32_t>(mix1.new_points);
    for (int32_t t = 0; t < transforms; t++) {
      stages.put_source_transform(signal);
      mix1_fft1_fixed();
    }
    const int32_t skip = 3 * n;
    return stages.timf3_points(0, skip, (transforms - 4) * n, rf_channel);
  }

  NarrowbandStages stages;
};

struct WindowCase {
  int32_t power;
  const char* form;
};

class Mix1Windows : public Mix1, public ::testing::WithParamInterface<WindowCase> {};

// A tone on the channel's own frequency comes out as a steady value, one a
// little off as a tone at the difference: without a step at any join.
TEST_P(Mix1Windows, ToneStaysPureAcrossBlockJoins) {
  StageShape shape;
  shape.source_window = GetParam().power;
  stages.build(shape);
  const int32_t d = static_cast<int32_t>(mix1.size);
  const int32_t J = static_cast<int32_t>(mix1.overlap_points);
  const int32_t N = static_cast<int32_t>(mix1.new_points);
  const std::string form = GetParam().form;
  if (form == "none") EXPECT_EQ(J, 0);
  if (form == "add") EXPECT_EQ(J, N);
  if (form == "fade") {
    EXPECT_NE(J, N);
    EXPECT_GT(mix1.window_edge_points, 0u);
  }

  const double bin = fft1_hz_per_bin;
  // Without a window each source transform is a block cut out of the
  // signal: only a tone whole in the block (on a bin) is periodic in it.
  const double tone = (form == "none" ? 1234.0 : 1234.3) * bin;
  for (double offset_bins : {0.0, 2.7, -6.2}) {
    stages.build(shape);
    mix1_channel_freq[0] = static_cast<float>(tone - offset_bins * bin);
    const auto y = mix_tone(NarrowbandStages::tone(tone, 1000), 40);
    const double cycles = offset_bins / d;
    EXPECT_LT(best_tone_residual_db(y, cycles), -60) << "power " << GetParam().power << " offset " << offset_bins;
  }
}

INSTANTIATE_TEST_SUITE_P(Powers, Mix1Windows,
                         ::testing::Values(WindowCase{0, "none"}, WindowCase{1, "fade"}, WindowCase{2, "add"},
                                           WindowCase{3, "fade"}, WindowCase{4, "fade"}, WindowCase{8, "fade"},
                                           WindowCase{9, "fade"}),
                         [](const auto& info) { return "power" + std::to_string(info.param.power); });

TEST_F(Mix1, TwoRfChannelsKeepTheirRatio) {
  StageShape shape;
  shape.rf = 2;
  stages.build(shape);
  const double tone = 2000 * fft1_hz_per_bin;
  mix1_channel_freq[0] = static_cast<float>(tone);
  const auto a = mix_tone(NarrowbandStages::tone(tone, 1000, cfloat(0.3, -0.4)), 30, 0);
  const auto b = stages.timf3_points(0, 3 * static_cast<int32_t>(mix1.new_points), static_cast<int32_t>(a.size()), 1);
  EXPECT_LT(best_tone_residual_db(a, 0), -60);
  for (size_t i = 0; i < a.size(); i += 97) EXPECT_NEAR(std::abs(b[i] / a[i] - cfloat(0.3, -0.4)), 0, 1e-3);
}

// A channel not in use gets zeros, so every region advances together; a
// channel in use is placed in its own region.
TEST_F(Mix1, ChannelsAdvanceTogether) {
  StageShape shape;
  shape.channels = 3;
  stages.build(shape);
  const double tone = 1500 * fft1_hz_per_bin;
  mix1_channel_freq[2] = static_cast<float>(tone);
  // Stale data in channel 1's region must be overwritten with zeros.
  for (int32_t i = 0; i < timf3_size; i++) timf3_buf[timf3_size + i] = 5;
  for (int32_t t = 0; t < 6; t++) {
    stages.put_source_transform(NarrowbandStages::tone(tone, 1000));
    mix1_fft1_fixed();
  }
  const int32_t n = 6 * mix1_block_floats;
  EXPECT_EQ(timf3_wr, n & timf3_mask);
  EXPECT_EQ(mix1_fft1_slot, 6);
  EXPECT_EQ(fft1_back_index, 6);
  EXPECT_EQ(fft1_back_rd, 6 * fft1_transform_floats);
  for (int32_t i = 0; i < n; i++) ASSERT_EQ(timf3_buf[timf3_size + i], 0) << i;
  double energy = 0;
  for (int32_t i = 2 * mix1_block_floats; i < n; i++) energy += std::abs(timf3_buf[2 * timf3_size + i]);
  EXPECT_GT(energy, 0);
}

// Bins past the usable end of the spectrum are taken as zeros, so a tone
// beyond the edge leaves nothing.
TEST_F(Mix1, BinsBeyondTheUsableRangeAreZero) {
  StageShape shape;
  stages.build(shape);
  const double bin = fft1_hz_per_bin;
  auto energy_of = [&](double tone_bin) {
    stages.build(shape);
    fft1_last_bin = 2000;
    mix1_channel_freq[0] = static_cast<float>(2000 * bin);
    double sum = 0;
    for (const auto& v : mix_tone(NarrowbandStages::tone(tone_bin * bin, 1000), 12)) sum += std::norm(v);
    return sum;
  };
  const double inside = energy_of(1960.5);
  const double outside = energy_of(2100.5);
  EXPECT_GT(inside, 0);
  EXPECT_LT(10 * std::log10(outside / inside), -100);
}

TEST_F(Mix1, OscillatorState) {
  StageShape shape;
  stages.build(shape);
  const int32_t d = static_cast<int32_t>(mix1.size);
  // A new frequency (bin -1) takes no bin jump correction.
  mix1_channel_bin[0] = -1;
  set_mix1_oscillator(static_cast<float>(1000.3 * fft1_hz_per_bin), 0);
  EXPECT_EQ(mix1_channel_bin[0], 1000);
  EXPECT_EQ(mix1_prev_bin[0], 1000);
  EXPECT_NEAR(mix1_phase_inc[0], 2 * M_PI * 0.3 / d, 1e-4);
  const double step = 2 * M_PI * ((mix1.new_points * (1000 % d)) % d) / d;
  EXPECT_NEAR(mix1_phase_step[0], step, 1e-5);
  set_mix1_oscillator(static_cast<float>(1003.6 * fft1_hz_per_bin), 0);
  EXPECT_EQ(mix1_prev_bin[0], 1000);
  EXPECT_EQ(mix1_channel_bin[0], 1004);
  EXPECT_NEAR(mix1_phase_inc[0], 2 * M_PI * -0.4 / d, 1e-4);
  // The phase stays within [-pi, pi) whatever it was.
  for (float start : {3.1f, -3.1f, 6.0f, -9.0f, 12.5f}) {
    mix1_phase[0] = start;
    mix1_phase_step[0] = 3.0f;
    set_mix1_oscillator(static_cast<float>(1003.6 * fft1_hz_per_bin), 0);
    EXPECT_GE(mix1_phase[0], -M_PI);
    EXPECT_LT(mix1_phase[0], M_PI);
  }
}

TEST_F(Mix1, FrequenciesOutsideTheRangeStopTheRun) {
  StageShape shape;
  stages.build(shape);
  TmverrRecorder recorder;
  set_mix1_oscillator(mix1_lowest_freq - 1, 0);
  set_mix1_oscillator(mix1_highest_freq + 1, 0);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1421, 1420}));
  // The variant call stops at the error and takes no step.
  mix1_channel_freq[0] = mix1_highest_freq + 10;
  stages.put_source_transform(NarrowbandStages::tone(1000, 1));
  mix1_fft1_fixed();
  EXPECT_EQ(timf3_wr, 0);
  EXPECT_EQ(mix1_fft1_slot, 0);
  tmverr_code = 0;
}

// With a sudden jump of the tracked frequency, the slope changes by at most
// the step per transform and then brakes.
TEST_F(Mix1, TrackSmoothingLimitsTheSlope) {
  StageShape shape;
  stages.build(shape);
  const int32_t slots = fft1_stored_transforms;
  std::vector<float> freq(slots, 1000), step(slots, 0), adjust(slots, 0), mid(slots, 0);
  afc_freq_ring = freq.data();
  afc_step_ring = step.data();
  afc_adjust_ring = adjust.data();
  afc_mid_ring = mid.data();
  baseb_filter_hz = 100;
  const float x = 0.03f * baseb_filter_hz;
  for (int32_t i = 11; i < slots; i++) freq[i] = 1100;
  fft1_corr_index = 40;
  place_mix1_fft1_read(10);
  mix1_channel_freq[0] = 1000;
  mix1_channel_bin[0] = -1;
  mix1_track_smooth(0);
  // The track leaves 1000 with slopes growing by x per transform, then
  // slowing down again: no jump to 1100.
  EXPECT_NEAR(freq[11], 1000 + x, 1e-3);
  EXPECT_NEAR(freq[12], 1000 + 3 * x, 1e-3);
  for (int32_t i = 11; i < 19; i++) {
    EXPECT_LE(std::fabs(adjust[i - 1]), x + 1e-4) << i;
    EXPECT_LE(std::fabs(step[i] - step[i - 1]), x + 1e-4) << i;
  }
  EXPECT_NEAR(freq[19], 1099, 1e-3);
  EXPECT_NEAR(mid[11], 1000 + 0.5f * 3 + 0.25f * 3, 1e-3);
  afc_freq_ring = afc_step_ring = afc_adjust_ring = afc_mid_ring = nullptr;
}

}  // namespace
