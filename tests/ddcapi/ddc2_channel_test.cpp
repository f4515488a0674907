// The receive channels: their start, frequency plan, the stages of the
// chain and the controls' limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../support.h"
#include "stream_fixture.h"

namespace {

class ChannelTest : public PoweredDemoDevice {
 protected:
  TDDC2Channel& channel(DWORD i) { return d->channel(i); }
  // Converts hertz to a phase step at the DDC2 rate in force at the time of the call, so that
  // expectations can be written as frequencies.
  uint32_t step_of(int hz) {
    NcoState s;
    FrequencyToPhaseStep(hz, d->DDC2Info.SampleRate, s);
    return s.step;
  }
};

}  // namespace

// The rates of the default DDC2 type reach the channels at the open: the
// notch used to design at rate 0, the demodulator filter to keep 32 kHz
// and the blanker to run without smoothing.
TEST_F(ChannelTest, OpenSetsTheChannelRatesOfTheDefaultType) {
  for (DWORD i = 0; i < 3; ++i) {
    TDDC2Channel& c = channel(i);
    EXPECT_EQ(c.NotchFilter.sample_rate, 25000) << i;
    EXPECT_EQ(c.DemodulatorFilter.input_rate, 25000) << i;
    // For 25000 Hz this is exp(-0.001257), about 0.99874.
    EXPECT_FLOAT_EQ(c.SmoothingCoefficient, std::exp(-2 * std::numbers::pi * 5 / 25000)) << i;
    EXPECT_EQ(c.Demodulator.Rate, 25000u) << i;
  }
  TDDC2Channel& c = channel(0);
  ASSERT_TRUE(d->SetNotchFilter(0, TRUE));
  // The block is processed directly, with no stream started, so the size that StartDDC2 would set
  // is given by hand: 256 I/Q pairs, or 512 floats.
  c.SamplesPerBuffer = 256;
  std::vector<float> block(512, 0.25f);
  ProcessDDC2Buffer(c, callback, block.data());
  for (float v : block) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(ChannelTest, StartRoundsTheBlockAndRestartsOnlyForAnotherSize) {
  ASSERT_TRUE(d->StartDDC1(1024));
  ASSERT_TRUE(d->StartDDC2(0, 1));
  // Sizes go up to the next multiple of 64: 1 becomes 64 and 1000 becomes 1024.
  EXPECT_EQ(channel(0).SamplesPerBuffer, 64u);
  ASSERT_TRUE(d->StartDDC2(1, 1000));
  EXPECT_EQ(channel(1).SamplesPerBuffer, 1024u);
  // The thread handle tells whether a start restarted the channel: asking for 1000 again rounds to
  // the same 1024 and must keep the thread, while 512 must replace it.
  platform::ThreadHandle first = channel(1).Thread;
  ASSERT_TRUE(d->StartDDC2(1, 1000));
  EXPECT_EQ(channel(1).Thread, first);
  ASSERT_TRUE(d->StartDDC2(1, 512));
  EXPECT_NE(channel(1).Thread, first);
  EXPECT_TRUE(eventually([&] { return callback.ddc2_samples[0] >= 2048 && callback.ddc2_samples[1] >= 2048; }));
  ASSERT_TRUE(d->StopDDC2(0));
  // Stopping is idempotent: it succeeds on a channel already stopped and on channel 2, which this
  // test never started.
  EXPECT_TRUE(d->StopDDC2(0));
  EXPECT_TRUE(d->StopDDC2(2));
}

TEST_F(ChannelTest, DecimatorsBringTheWideTypesToEightyKilohertz) {
  struct Case {
    DWORD type;
    bool stage1, stage2;
    double rate;
  } cases[] = {{0, false, false, 25000}, {5, false, false, 80000}, {6, true, false, 80000},
               {10, true, true, 80000},  {20, true, true, 80000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d->SetDDC1(c.type));
    ASSERT_TRUE(d->StartDDC1(4096));
    ASSERT_TRUE(d->StartDDC2(0, 1024));
    TDDC2Channel& ch = channel(0);
    EXPECT_EQ(ch.Stage1Used, c.stage1) << c.type;
    EXPECT_EQ(ch.Stage2Used, c.stage2) << c.type;
    // The final rate is that of the last stage in use: DDC1's own rate with no stage, otherwise
    // the output of stage 1 or stage 2.
    double out = !c.stage1 ? d->DDC1Info.SampleRate : c.stage2 ? ch.Stage2.output_rate : ch.Stage1.output_rate;
    EXPECT_EQ(out, c.rate) << c.type;
    EXPECT_EQ(d->DDC2Info.SampleRate, std::min<DWORD>(c.rate, 80000)) << c.type;
    // SetDDC1 answers ERROR_BUSY while DDC1 runs, so each round has to stop it before the next one
    // changes the type.
    ASSERT_TRUE(d->StopDDC1());
  }
}

// Mixer 0 brings the demodulator frequency to zero and mixer 1 centres the passband: the shift,
// plus half the width in mode 5, minus half in mode 4. With the notch on, mixer 2 moves from that
// centre to the notch and mixer 3 moves back to the demodulator frequency; with it off, mixer 2
// undoes mixer 1. The last three add up to zero, so the net move is the demodulator frequency. In
// the fifth row the centre is 2000 + 300 = 2300, hence 2500 - 2300 = 200 and 2000 - 2500 = -500.
TEST_F(ChannelTest, MixerPlan) {
  struct Case {
    DWORD mode;
    int demod, shift;
    DWORD width;
    bool notch;
    int notch_hz;
    int mixers[4];
  } cases[] = {
      {1, 0, 0, 6000, false, 0, {0, 0, 0, 0}},
      {4, 0, 0, 3000, false, 0, {0, -1500, 1500, 0}},
      {5, 0, 0, 3000, false, 0, {0, 1500, -1500, 0}},
      {5, 2000, 100, 3000, false, 0, {2000, 1600, -1600, 0}},
      {1, 2000, 300, 6000, true, 2500, {2000, 300, 200, -500}},
      {5, -1000, 0, 2000, true, -800, {-1000, 1000, -800, -200}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d->SetDemodulatorMode(0, c.mode));
    ASSERT_TRUE(d->SetDemodulatorFrequency(0, c.demod));
    ASSERT_TRUE(d->SetDemodulatorFilterShift(0, c.shift));
    ASSERT_TRUE(d->SetDemodulatorFilterBandwidth(0, c.width));
    ASSERT_TRUE(d->SetNotchFilterFrequency(0, c.notch_hz));
    ASSERT_TRUE(d->SetNotchFilter(0, c.notch));
    // Compared only after all six setters, so the plan has to reflect every value, whichever
    // setter came last. The rows share channel 0 and therefore set everything anew.
    for (int m = 0; m < 4; ++m) EXPECT_EQ(channel(0).Mixers[m].step, step_of(c.mixers[m])) << c.mode << " " << m;
  }
}

// The notch and its stand-in ring delay the stream alike.
TEST_F(ChannelTest, NotchOnAndOffHaveTheSameLatency) {
  TDDC2Channel& c = channel(0);
  c.SamplesPerBuffer = 1024;
  ASSERT_TRUE(d->SetNotchFilterFrequency(0, 9000));
  ASSERT_TRUE(d->SetDemodulatorFilterBandwidth(0, 20000));
  // Sends a single impulse through the chain and returns the sample index around which its energy
  // lies.
  auto delay_of_impulse = [&](bool notch) {
    EXPECT_TRUE(d->SetNotchFilter(0, notch));
    // Clears what the previous run left in the two filters and rewinds the delay ring, so that
    // both measurements start from the same position.
    c.NotchFilter.Reset();
    c.DemodulatorFilter.Reset();
    c.NotchDelayIndex = 0;
    std::vector<float> block(2048, 0.0f);
    block[0] = 1.0f;
    ProcessDDC2Buffer(c, callback, block.data());
    // The energy's centre: the delay of a symmetric response.
    double moment = 0, energy = 0;
    for (int k = 0; k < 1024; ++k) {
      // Uses the squared magnitude of the I/Q pair, which the mixers' phase rotation does not
      // change. Equal energies at samples 255 and 257, for instance, would give a centre of 256.
      double e = double(block[2 * k]) * block[2 * k] + double(block[2 * k + 1]) * block[2 * k + 1];
      moment += k * e;
      energy += e;
    }
    return moment / energy;
  };
  double off = delay_of_impulse(false);
  double on = delay_of_impulse(true);
  EXPECT_NEAR(on, off, 0.25);
  // Rules out a trivial match: two paths without any delay would agree as well.
  EXPECT_GT(off, 255);
}

TEST_F(ChannelTest, ControlsClampTheirValues) {
  // The rows run in order and some rely on earlier ones: "demod 25000" is reduced at the 50,000 Hz
  // that the row before it selected, and the width row goes back to type 0. Notch lengths round up
  // to a multiple of 64 between 64 and 32768, so 100 gives 128. Frequencies wrap rather than
  // clamp: -30000 becomes -5000 and 25000 becomes 0.
  struct Case {
    const char* what;
    std::function<BOOL()> set;
    std::function<double()> get;
    double stored;
  } cases[] = {
      {"threshold 0.5", [&] { return d->SetDDC2NoiseBlankerThreshold(0, 0.5); },
       [&] { double v; d->GetDDC2NoiseBlankerThreshold(0, &v); return v; }, 1},
      {"threshold 1000", [&] { return d->SetDDC2NoiseBlankerThreshold(0, 1000); },
       [&] { double v; d->GetDDC2NoiseBlankerThreshold(0, &v); return v; }, 400},
      {"notch width 0", [&] { return d->SetNotchFilterBandwidth(0, 0); },
       [&] { DWORD v; d->GetNotchFilterBandwidth(0, &v); return v; }, 1},
      {"notch width 5000", [&] { return d->SetNotchFilterBandwidth(0, 5000); },
       [&] { DWORD v; d->GetNotchFilterBandwidth(0, &v); return v; }, 3000},
      {"notch length 100", [&] { return d->SetNotchFilterLength(0, 100); },
       [&] { DWORD v; d->GetNotchFilterLength(0, &v); return v; }, 128},
      {"notch length 0", [&] { return d->SetNotchFilterLength(0, 0); },
       [&] { DWORD v; d->GetNotchFilterLength(0, &v); return v; }, 64},
      {"notch length 40000", [&] { return d->SetNotchFilterLength(0, 40000); },
       [&] { DWORD v; d->GetNotchFilterLength(0, &v); return v; }, 32768},
      {"demod -30000", [&] { return d->SetDDC1(3) && d->SetDemodulatorFrequency(0, -30000); },
       [&] { int v; d->GetDemodulatorFrequency(0, &v); return v; }, -5000},
      {"demod 25000", [&] { return d->SetDemodulatorFrequency(0, 25000); },
       [&] { int v; d->GetDemodulatorFrequency(0, &v); return v; }, 0},
      {"width 100000 at type 0", [&] { return d->SetDDC1(0) && d->SetDemodulatorFilterBandwidth(0, 100000); },
       [&] { DWORD v; d->GetDemodulatorFilterBandwidth(0, &v); return v; }, 20000},
      {"filter length 10", [&] { return d->SetDemodulatorFilterLength(0, 10); },
       [&] { DWORD v; d->GetDemodulatorFilterLength(0, &v); return v; }, 64},
      {"filter length 40000", [&] { return d->SetDemodulatorFilterLength(0, 40000); },
       [&] { DWORD v; d->GetDemodulatorFilterLength(0, &v); return v; }, 32768},
      {"attack 0", [&] { return d->SetAGCParams(0, 0, 0.5, -20); },
       [&] { double a; d->GetAGCParams(0, &a, nullptr, nullptr); return a; }, 0.001},
      {"gain with AGC off", [&] { return d->SetGain(0, 6); },
       [&] { double v; d->GetCurrentGain(0, &v); return v; }, 6},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.set()) << c.what;
    EXPECT_DOUBLE_EQ(c.get(), c.stored) << c.what;
  }
  // A demodulator width of 0 is refused, unlike the notch width, where 0 is raised to 1.
  EXPECT_FALSE(d->SetDemodulatorFilterBandwidth(0, 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(d->SetGain(3, 0));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  BOOL on;
  EXPECT_FALSE(d->GetAGC(0, nullptr));
  EXPECT_TRUE(d->GetAGC(0, &on));
}

namespace {

// Magnitude 0.1 everywhere, one spike of 1 at `at`, the level settled first.
std::vector<float> spiked(int count, int at) {
  // Interleaved I/Q, two floats per sample; Q stays zero throughout, so the magnitude is simply I.
  std::vector<float> x(2 * count, 0.0f);
  for (int k = 0; k < count; ++k) x[2 * k] = 0.1f;
  x[2 * at] = 1.0f;
  return x;
}

std::vector<int> blanked(const std::vector<float>& y, int from) {
  std::vector<int> zeros;
  for (int k = from; k < static_cast<int>(y.size() / 2); ++k)
    if (y[2 * k] == 0 && y[2 * k + 1] == 0) zeros.push_back(k);
  return zeros;
}

}  // namespace

TEST_F(ChannelTest, BlankerGoldens) {
  TDDC2Channel& c = channel(0);
  // The blanker delays by 512 samples, so a spike at 4000 comes out at 4512. The blanked stretch
  // reaches (window - 1) / 2 samples to each side, in whole numbers: none for 1, one for both 3
  // and 4. The row asking for a threshold of 1000 still blanks, because the setter stores 400 and
  // the measured excess is above 500.
  struct Case {
    bool on;
    DWORD window;
    double threshold;
    std::vector<int> zeros;  // output samples after the spike went in at 4000
  } cases[] = {
      {true, 1, 100, {4512}},
      {true, 4, 100, {4511, 4512, 4513}},
      {true, 3, 1000, {4511, 4512, 4513}},
      {false, 3, 100, {}},
  };
  for (const Case& k : cases) {
    // Empties the delay line, otherwise the end of the previous row's signal would come out at the
    // start of this one.
    std::fill(std::begin(c.BlankerI), std::end(c.BlankerI), 0.0f);
    std::fill(std::begin(c.BlankerQ), std::end(c.BlankerQ), 0.0f);
    // Starts the level at the signal's own magnitude, so that the spike is judged against a
    // settled average from the first sample.
    c.BlankerLevel = 0.1f;
    ASSERT_TRUE(d->SetDDC2NoiseBlanker(0, k.on));
    ASSERT_TRUE(d->SetDDC2NoiseBlankerThreshold(0, k.threshold));
    // DebugCount is the blanking window in samples; the test writes it directly to the channel.
    c.DebugCount = k.window;
    std::vector<float> x = spiked(6000, 4000);
    BlankDDC2Noise(c, x.data(), 6000);
    EXPECT_EQ(blanked(x, 1000), k.zeros) << k.on << " " << k.window;
    // With the blanker off nothing is delayed, yet the excess is measured.
    if (!k.on) {
      EXPECT_EQ(x[2 * 4000], 1.0f);
    }
    double excess;
    ASSERT_TRUE(d->GetDDC2NoiseBlankerExcessValue(0, &excess));
    EXPECT_GT(excess, 500);
  }
  // After readings above 500, a silent block has to bring the excess back to 0: the value follows
  // the latest input and is not a maximum held from earlier blocks.
  std::vector<float> quiet(2048, 0.0f);
  BlankDDC2Noise(c, quiet.data(), 1024);
  double excess;
  ASSERT_TRUE(d->GetDDC2NoiseBlankerExcessValue(0, &excess));
  EXPECT_EQ(excess, 0);
}

TEST_F(ChannelTest, AgcSettlesAtItsReferenceAndLimitsAtOnce) {
  TDDC2Channel& c = channel(0);
  ASSERT_TRUE(d->SetAGC(0, TRUE));
  std::vector<float> x(2 * 25000);
  for (int k = 0; k < 25000; ++k) x[2 * k] = std::cos(0.3f * k), x[2 * k + 1] = std::sin(0.3f * k);
  ApplyAgc(x.data(), 25000, c.Agc);
  // 10 to the power -0.75 is about 0.178, or -15 dB, reached by the end of 25000 samples, one
  // second at the default rate.
  EXPECT_NEAR(std::hypot(x[2 * 24999], x[2 * 24999 + 1]), std::pow(10.0, -0.75), 1e-3);
  std::vector<float> small(2 * 4096, 0.0f);
  // The long weak stretch lets the gain rise before the jump to 0.5. Any gain above 2 would then
  // push that sample over 1, so the limit has to act on the very sample that jumps; the 1e-6 only
  // allows for float rounding.
  for (int k = 0; k < 4096; ++k) small[2 * k] = 1e-4f;
  small[2 * 4000] = 0.5f;
  ApplyAgc(small.data(), 4096, c.Agc);
  for (int k = 0; k < 4096; ++k) ASSERT_LE(std::hypot(small[2 * k], small[2 * k + 1]), 1.0f + 1e-6f) << k;
  double gain;
  ASSERT_TRUE(d->GetCurrentGain(0, &gain));
  // The gain is kept as a linear factor and reported in decibels: a factor of 10 reads as 20.
  EXPECT_NEAR(gain, 20 * std::log10(c.Agc.gain), 1e-9);
}

// A frequency within reach goes wholly to DDC1, as 7100000 does. One out of reach is still
// accepted, and the offsets go as far as they can: 100 Hz at type 0 ends at 10000 + 0 - 7000 =
// 3000, and 60000000 at type 10 at 49900000 + 68000 + 29000 = 49997000.
TEST_F(ChannelTest, SetFrequencySplitsBetweenTheStages) {
  struct Case {
    DWORD type, mode, width, asked;
    DWORD ddc1;
    int ddc2, demod;
  } cases[] = {
      {0, 5, 3000, 7100000, 7100000, 0, 0},
      {0, 1, 6000, 100, 10000, 0, -7000},
      {10, 5, 3000, 60000000, 49900000, 68000, 29000},
      {10, 4, 3000, 1000, 100000, -68000, -29000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d->SetDDC1(c.type));
    ASSERT_TRUE(d->SetDemodulatorMode(0, c.mode));
    ASSERT_TRUE(d->SetDemodulatorFilterBandwidth(0, c.width));
    ASSERT_TRUE(d->SetFrequency(0, c.asked));
    DWORD ddc1, total;
    int ddc2, demod;
    d->GetDDC1Frequency(&ddc1);
    d->GetDDC2Frequency(0, &ddc2);
    d->GetDemodulatorFrequency(0, &demod);
    d->GetFrequency(0, &total);
    EXPECT_EQ(ddc1, c.ddc1) << c.asked;
    EXPECT_EQ(ddc2, c.ddc2) << c.asked;
    EXPECT_EQ(demod, c.demod) << c.asked;
    // GetFrequency reports the sum actually reached, not the one asked for. The sum is formed in
    // signed arithmetic because both offsets can be negative.
    EXPECT_EQ(total, static_cast<DWORD>(static_cast<int>(c.ddc1) + c.ddc2 + c.demod)) << c.asked;
  }
}

// Whole forms of the stage kernels agree with the plain ones.
TEST(StageKernels, FormsAgreeWithThePlainOnes) {
  std::vector<int32_t> s32(2 * 256);
  std::vector<float> block(2 * 256);
  // The unsigned product wraps around, which spreads the integers over the 32-bit range with both
  // signs, yet identically on each run. The float block stays within 0.9.
  for (int k = 0; k < 512; ++k) s32[k] = static_cast<int32_t>((k * 2654435761u) ^ 0x5555), block[k] = std::sin(0.37f * k) * 0.9f;
  // Entry 2 is the reference, and the loop compares entries 0 and 1 with it.
  const StageKernels& plain = stage_kernel_forms[2];
  for (int form = 0; form < 2; ++form) {
    const StageKernels& k = stage_kernel_forms[form];
    std::vector<float> a(512), b(512);
    plain.convert_s32(a.data(), s32.data(), 256);
    k.convert_s32(b.data(), s32.data(), 256);
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(a[i], b[i], 1e-7f) << form;
    float pa, sa, pb, sb;
    plain.measure_level(block.data(), 256, pa, sa);
    k.measure_level(block.data(), 256, pb, sb);
    EXPECT_NEAR(pa, pb, 1e-6f) << form;
    EXPECT_NEAR(sa, sb, 1e-4f) << form;
    // The gains work in place, so both buffers start again from the same input. The audio gain
    // runs on the output of the fixed gain, and one comparison covers the two.
    a = block, b = block;
    plain.fixed_gain(a.data(), 256, 1.7f);
    k.fixed_gain(b.data(), 256, 1.7f);
    // The count here is in single floats, 512, while fixed_gain gets 256 for the same buffer of
    // I/Q pairs.
    plain.audio_gain(a.data(), 512, 0.6f);
    k.audio_gain(b.data(), 512, 0.6f);
    for (int i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(a[i], b[i]) << form;
  }
}
