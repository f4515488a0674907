// The demodulator: modes, parameters and states, the PLL and the kernel forms.
#include <gtest/gtest.h>

#include <cmath>

#include "stream_fixture.h"

namespace {

// Drives channel 0 of the demo device without a stream: demodulator() sets and configures it,
// feed() pushes blocks through RunDemodulator, and state() reads the outcome back through the
// device. The reference that demodulator() returns points into the channel, so it must not be used
// after d is closed.
class DemodulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d = new TDevice;
    ASSERT_TRUE(d->Open(nullptr));
  }
  void TearDown() override {
    d->Close();
    d->Release();
  }
  // The channel's demodulator fed directly, blocks of 1,024 samples.
  TDemodulator& demodulator(DWORD mode) {
    TDDC2Channel& c = d->channel(0);
    c.SamplesPerBuffer = 1024;
    EXPECT_TRUE(d->SetDemodulatorMode(0, mode));
    ConfigureDemodulator(c.Demodulator, true);
    return c.Demodulator;
  }
  // Blocks of a tone at `hz`, phase-continuous, at the DDC2 rate.
  void feed(TDemodulator& m, double hz, int blocks, double amplitude = 0.5) {
    std::vector<float> block(2048);
    for (int b = 0; b < blocks; ++b) {
      for (int k = 0; k < 1024; ++k, ++sample) {
        // The sample counter runs on from block to block and from one feed to the next, so a
        // second feed continues the tone where the first one stopped. Restarting at 0 would jump
        // the phase under a PLL that has already locked.
        double a = 2 * std::numbers::pi * hz * sample / m.Rate;
        block[2 * k] = static_cast<float>(amplitude * std::cos(a));
        block[2 * k + 1] = static_cast<float>(amplitude * std::sin(a));
      }
      RunDemodulator(m, block.data(), 1024);
    }
  }
  template <typename T>
  T state(DWORD code) {
    // T must have the size that the state code expects, since sizeof value goes into the call.
    // Starting from zero keeps the comparison in the caller defined when the read is refused.
    T value{};
    EXPECT_TRUE(d->GetDemodulatorState(0, code, &value, sizeof value)) << code;
    return value;
  }
  TDevice* d = nullptr;
  int64_t sample = 0;
};

}  // namespace

TEST_F(DemodulatorTest, ModesAndParametersRefuseWhatTheyDoNotKnow) {
  for (DWORD mode : {3u, 6u, 7u, 19u}) {
    EXPECT_FALSE(d->SetDemodulatorMode(0, mode)) << mode;
    EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER) << mode;
  }
  EXPECT_FALSE(d->SetDemodulatorMode(0, DEMOD_DRM));
  EXPECT_EQ(last_error(), ERROR_MOD_NOT_FOUND);
  DWORD mode;
  ASSERT_TRUE(d->GetDemodulatorMode(0, &mode));
  EXPECT_EQ(mode, DEMOD_AM);
  ASSERT_TRUE(d->SetDemodulatorMode(0, DEMOD_FM));
  EXPECT_EQ(d->channel(0).Demodulator.Routine, nullptr);

  struct Case {
    DWORD code;
    uint32_t value;
    DWORD size;
    DWORD error;
  } cases[] = {
      {1, 0, 4, ERROR_INVALID_PARAMETER}, {1, 4, 4, ERROR_INVALID_PARAMETER}, {1, 2, 4, ERROR_SUCCESS},
      {4, 5, 4, ERROR_INVALID_PARAMETER}, {4, 3, 4, ERROR_SUCCESS},           {5, 4, 4, ERROR_SUCCESS},
      {2, 0, 8, ERROR_NOT_SUPPORTED},     {3, 0, 2, ERROR_INVALID_PARAMETER}, {9, 0, 4, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Two words, so that the case of size 8 stays inside the buffer. An accepted case must also
    // leave ERROR_SUCCESS behind, replacing the error of the case before it.
    uint32_t buffer[2] = {c.value, 0};
    EXPECT_EQ(d->SetDemodulatorParam(0, c.code, buffer, c.size), c.error == ERROR_SUCCESS) << c.code;
    EXPECT_EQ(last_error(), c.error) << c.code << " " << c.value;
  }
  uint32_t ranges[2];
  ASSERT_TRUE(d->GetDemodulatorParam(0, DEMOD_PARAM_PLL_RANGES, ranges, 8));
  EXPECT_EQ(ranges[0], 3000u);
  EXPECT_EQ(ranges[1], 100u);
  EXPECT_FALSE(d->GetDemodulatorParam(0, DEMOD_PARAM_BFO, ranges, 8));
  uint32_t service;
  // The 3 accepted in the table is still stored here; the change of mode to USB below puts the
  // services back to 1 and 0.
  ASSERT_TRUE(d->GetDemodulatorParam(0, DEMOD_PARAM_DRM_AUDIO_SERVICE, &service, 4));
  EXPECT_EQ(service, 3u);
  ASSERT_TRUE(d->SetDemodulatorMode(0, DEMOD_USB));
  ASSERT_TRUE(d->GetDemodulatorParam(0, DEMOD_PARAM_DRM_AUDIO_SERVICE, &service, 4));
  EXPECT_EQ(service, 1u);
  ASSERT_TRUE(d->GetDemodulatorParam(0, DEMOD_PARAM_DRM_DATA_SERVICE, &service, 4));
  EXPECT_EQ(service, 0u);
}

TEST_F(DemodulatorTest, BfoSetsTheLocalOscillatorStep) {
  ASSERT_TRUE(d->SetDDC1(3));  // 50,000 Hz
  TDemodulator& m = demodulator(DEMOD_CW);
  struct Case {
    int bfo, step;
  } cases[] = {{-800, 49200}, {30000, 5000}, {800, 800}};
  for (const Case& c : cases) {
    // The reference m is the channel's own demodulator, so a new BFO has to reach LoStep without
    // another configuring. A negative value wraps: -800 becomes 50,000 - 800 = 49,200, while 800
    // stays as it is.
    ASSERT_TRUE(d->SetDemodulatorParam(0, DEMOD_PARAM_BFO, const_cast<int*>(&c.bfo), 4));
    EXPECT_EQ(m.LoStep, c.step) << c.bfo;
  }
}

// A carrier at +100 Hz is captured, locks, is reported, and half a second
// after the reset the limits narrow to 50 Hz on each side of it.
TEST_F(DemodulatorTest, PllLocksOnACarrierAndNarrows) {
  TDemodulator& m = demodulator(DEMOD_AMS);
  const float radians = 2 * std::numbers::pi_v<float> / m.Rate;
  feed(m, 100, 10);  // 0.41 s
  EXPECT_FALSE(m.Narrowed);
  // The wide range of 3,000 Hz lies around zero, 1,500 Hz each way. The limits are in radians per
  // sample, hence the factor.
  EXPECT_NEAR(m.UpperLimit, 1500 * radians, 1e-6f);
  // Now 30 blocks in total, about 1.23 s, well past the half second.
  feed(m, 100, 20);
  EXPECT_TRUE(m.Narrowed);
  EXPECT_EQ(state<uint32_t>(DEMOD_STATE_PLL_LOCKED), 1u);
  EXPECT_NEAR(state<double>(DEMOD_STATE_PLL_OFFSET), 100, 2);
  EXPECT_NEAR((m.UpperLimit - m.LowerLimit) / radians, 100, 0.1);
  EXPECT_NEAR((m.UpperLimit + m.LowerLimit) / 2 / radians, 100, 2);

  float lock = m.Lock, frequency = m.Frequency;
  std::vector<float> zeros(2048, 0.0f);
  // A silent block has no phase to follow, so lock and frequency must hold exactly, not just
  // nearly.
  RunDemodulator(m, zeros.data(), 1024);
  EXPECT_EQ(m.Lock, lock);
  EXPECT_EQ(m.Frequency, frequency);
}

TEST_F(DemodulatorTest, StatesOfTheModes) {
  TDemodulator& am = demodulator(DEMOD_AM);
  feed(am, 1000, 40);
  // The sign is opposite to the tone's: a carrier 1,000 Hz up reads as -1,000.
  EXPECT_NEAR(state<int32_t>(DEMOD_STATE_TUNING_OFFSET), -1000, 15);
  EXPECT_EQ(state<uint32_t>(DEMOD_STATE_PLL_LOCKED), 0u);
  EXPECT_EQ(state<double>(DEMOD_STATE_PLL_OFFSET), 0.0);
  demodulator(DEMOD_USB);
  EXPECT_EQ(state<double>(DEMOD_STATE_DEPTH), 0.0);
  int32_t wrong;
  EXPECT_FALSE(d->GetDemodulatorState(0, DEMOD_STATE_TUNING_OFFSET, &wrong, 2));
  EXPECT_FALSE(d->GetDemodulatorState(0, 7, &wrong, 4));
}

TEST(DemodulatorKernels, FormsAgreeWithThePlainOnes) {
  std::vector<float> block(2 * 256), values(256);
  for (int k = 0; k < 512; ++k) block[k] = std::sin(0.21f * k) * (1 + 0.3f * std::cos(0.01f * k));
  for (int k = 0; k < 256; ++k) values[k] = std::sin(0.05f * k) * 0.8f;
  for (int form = 0; form < 2; ++form) {
    // Fresh states for each form, so that a deviation in one cannot carry over into the next.
    // Entry 2 is the reference here; the depth and mean left at the end count as much as the
    // output, because a following block would start from them.
    EnvelopeState a, b;
    std::vector<float> out_a(256), out_b(256);
    am_detector_forms[2](block.data(), out_a.data(), 256, 0.99f, a);
    am_detector_forms[form](block.data(), out_b.data(), 256, 0.99f, b);
    for (int k = 0; k < 256; ++k) ASSERT_NEAR(out_a[k], out_b[k], 1e-6f) << form;
    EXPECT_FLOAT_EQ(a.depth, b.depth);
    EXPECT_FLOAT_EQ(a.mean, b.mean);
  }
  float mean_a = 0, spread_a = 0, mean_b = 0, spread_b = 0;
  fm_stats_forms[1](values.data(), 256, 0.999f, mean_a, spread_a);
  fm_stats_forms[0](values.data(), 256, 0.999f, mean_b, spread_b);
  EXPECT_FLOAT_EQ(mean_a, mean_b);
  EXPECT_FLOAT_EQ(spread_a, spread_b);
}
