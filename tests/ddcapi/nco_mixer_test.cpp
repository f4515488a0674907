/*
 * Checks the conversion of a frequency into a phase step and then the mixer kernels this machine
 * can run. Both work on a phase where 2^31 is one turn: the conversion sets the step, and a kernel
 * moves the phase on by it for each sample and leaves the state ready for the next block.
 */
#include "ddcapi/nco_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kernel_classes.h"

namespace {

// A quarter of the rate is a quarter turn, 2^29, and a negative frequency becomes the rest of the
// turn, so -12000 gives 3 x 2^29. Fractions are dropped: 1000 Hz comes to 44739242.67 and is
// expected as 44739242.
TEST(PhaseStep, FoldsTheFrequencyIntoOneTurn) {
  struct Case {
    int32_t frequency;
    uint32_t rate;
    uint32_t step;
  } cases[] = {
      {0, 48000, 0},
      {12000, 48000, 1u << 29},
      {-12000, 48000, 3u << 29},
      {49000, 48000, 44739242},  // as 1000 Hz
      {1000, 48000, 44739242},
      {-48000, 48000, 1u << 31},  // a full turn, the same as step 0
      {-1000, 48000, 2102744405},  // rounded: 47000 x 2^31 / 48000 = ...405.3
      {1000, 0, 0},  // no rate: no shift rather than a division by zero
  };
  for (const Case& c : cases) {
    // The step starts at 7 so that a result of 0 must have been written. The phase has to survive,
    // or retuning would make the signal jump.
    NcoState state{12345, 7};
    FrequencyToPhaseStep(c.frequency, c.rate, state);
    EXPECT_EQ(state.step, c.step) << c.frequency << " Hz at " << c.rate;
    EXPECT_EQ(state.phase, 12345u);
  }
}

class Mixer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitMixerKernels(MachineFeatures()); }
};

// Each kernel of every class against input x e^(-j 2 pi phase / 2^31), the
// phase stepped exactly in integers, over blocks that continue each other.
template <class In>
void CheckAgainstReference(void (*kernel)(float*, const In*, int, NcoState&), double full_scale, const char* name) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-full_scale, full_scale);
  for (uint32_t step : {0u, 1u << 29, 44739242u, 2102744406u, 0x7FFFFFFFu}) {
    const int count = 3000;
    std::vector<In> input(2 * count);
    for (In& v : input) v = static_cast<In>(value(random));
    std::vector<float> output(2 * count);
    // Starts 256 below a full turn, so nonzero steps soon take the phase through the wrap.
    NcoState state{0x7FFFFF00u, step};
    const uint32_t start = state.phase;
    // Block lengths run 1, 4, 13, 40, 20, 61 and so on, never above 101, so kernels also meet
    // lengths that do not fill a whole vector. The last block is cut to what remains.
    for (int done = 0, block = 1; done < count; done += block, block = block * 3 % 101 + 1) {
      int n = std::min(block, count - done);
      kernel(output.data() + 2 * done, input.data() + 2 * done, n, state);
    }
    EXPECT_EQ(state.phase, static_cast<uint32_t>((start + uint64_t{count} * step) & 0x7FFFFFFF)) << name;
    double worst = 0;
    uint64_t phase = start;
    for (int n = 0; n < count; n++) {
      std::complex<double> x(input[2 * n] / full_scale, input[2 * n + 1] / full_scale);
      std::complex<double> expected = x * std::polar(1.0, -2 * M_PI * static_cast<double>(phase) / 2147483648.0);
      std::complex<double> got(output[2 * n], output[2 * n + 1]);
      // The error is relative to the input's magnitude, with a floor of 1e-3 so that a sample near
      // zero does not inflate it.
      worst = std::max(worst, std::abs(got - expected) / std::max(std::abs(x), 1e-3));
      phase = (phase + step) & 0x7FFFFFFF;
    }
    EXPECT_LT(worst, 1e-6) << name << " step " << step;
  }
}

TEST_F(Mixer, EveryClassShiftsByThePhase) {
  for (const auto* c : RunnableClasses(mixer_kernel_classes)) {
    SCOPED_TRACE(c->name);
    CheckAgainstReference<int32_t>(c->kernels.s32, 2147483648.0, "s32");
    CheckAgainstReference<int16_t>(c->kernels.s16, 32768.0, "s16");
    CheckAgainstReference<float>(c->kernels.f32, 1.0, "f32");
  }
}

TEST_F(Mixer, StepZeroOnlyScalesAndAQuarterTurnRotates) {
  for (const auto* c : RunnableClasses(mixer_kernel_classes)) {
    SCOPED_TRACE(c->name);
    const int16_t half[2] = {16384, 0};
    float out[2];
    NcoState still{};
    c->kernels.s16(out, half, 1, still);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.0f);

    // In place: each sample is read before its output is written.
    float samples[16];
    for (int n = 0; n < 8; n++) samples[2 * n] = 1, samples[2 * n + 1] = 0;
    NcoState quarter{0, 1u << 29};
    c->kernels.f32(samples, samples, 8, quarter);
    // A quarter turn per sample takes (1, 0) through (0, -1), (-1, 0) and (0, 1), so the eight
    // values repeat after four samples.
    const float expected[8] = {1, 0, 0, -1, -1, 0, 0, 1};
    for (int n = 0; n < 16; n++) EXPECT_NEAR(samples[n], expected[n % 8], 1e-6) << n;
  }
}

}  // namespace
