/*
 * Checks the tunable FIR filters, for single floats and for pairs, against reference outputs
 * computed in double from the same coefficients. The usual path is Tune, which sets length, rate,
 * type and band edges and then redesigns, followed by a kernel that filters blocks while the
 * filter object carries its history from call to call. Setters only mark the design as out of
 * date, so RedesignIfOutOfDate has to run before a kernel can use new settings. Further tests
 * cover length rounding, clamping, frequency responses and a failed allocation.
 */
#include "ddcapi/tunable_fir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ddcapi/kernel_memory.h"
#include "fir_reference.h"
#include "kernel_classes.h"
#include "response.h"

namespace {

// A filter at 48 kHz with its design brought up to date.
template <class Filter>
void Tune(Filter& f, unsigned length, int type, double low, double high, double deemphasis = 0) {
  // The rate comes first because it limits the high edge. The low edge is set last, so it is the
  // one that holds if the two cross. A failed assertion here leaves Tune only, not the calling
  // test.
  ASSERT_TRUE(f.SetLength(length));
  f.SetSampleRate(48000);
  f.SetFilterType(type);
  f.SetHighFrequency(high);
  f.SetLowFrequency(low);
  f.SetDeemphasis(deemphasis);
  f.RedesignIfOutOfDate();
}

template <class Filter>
void RunKernel(Filter& f, const TunableFirKernels& k, float* out, const float* in, int count) {
  // Chosen at compile time, so the call for the other filter type is not instantiated and need not
  // compile.
  if constexpr (std::is_same_v<Filter, TFFIR_F32_2CH>) {
    k.f32x2(&f, out, in, count);
  } else {
    k.f32(&f, out, in, count);
  }
}

template <class Filter>
void CheckEveryClass(int width) {
  struct Case {
    unsigned length;
    int type;
    double low, high, deemphasis, tolerance;
    int samples;
  } cases[] = {
      {64, FIR_LOWPASS, 0, 3000, 0, 2e-6, 600},     {256, FIR_BANDPASS, 300, 2700, 0, 2e-6, 600},
      {4096, FIR_HIGHPASS, 200, 0, -6, 2e-6, 4500}, {32768, FIR_LOWPASS, 0, 4000, 0, 1e-5, 16700},
  };
  for (const auto* c : RunnableClasses(tunable_fir_kernel_classes)) {
    for (const Case& t : cases) {
      SCOPED_TRACE(::testing::Message() << c->name << " " << t.length);
      Filter f;
      Tune(f, t.length, t.type, t.low, t.high, t.deemphasis);
      std::mt19937 random(t.length);
      std::uniform_real_distribution<float> value(-1, 1);
      std::vector<float> x(static_cast<size_t>(t.samples) * width), y(x.size());
      for (float& v : x) v = value(random);
      // Uneven blocks (3, 16, 81, 195, 132 and so on, never above 211) make the history wrap at
      // varying places within a call; min() cuts the last one to fit.
      for (int done = 0, block = 3; done < t.samples; done += block, block = block * 5 % 211 + 1) {
        int n = std::min(block, t.samples - done);
        RunKernel(f, c->kernels, y.data() + done * width, x.data() + done * width, n);
      }
      // From the first output that the filter's centre has reached.
      const int64_t first = t.length / 2;
      // The reference uses the filter's own design, so this tests the kernels' arithmetic and not
      // the design. At length 32768 the comparison starts at sample 16384 and covers the last 316
      // of 16700.
      std::vector<double> expected = ReferenceOutputs(f.design, t.length, 1, 1, {x.begin(), x.end()}, width, first);
      ExpectNearReference(std::vector<float>(y.begin() + first * width, y.end()), expected, t.tolerance);
    }
  }
}

TEST(TunableFir, EveryClassMeetsTheReference) { CheckEveryClass<TFFIR_F32>(1); }
TEST(TunableFir, EveryPairClassMeetsTheReference) { CheckEveryClass<TFFIR_F32_2CH>(2); }

TEST(TunableFir, LengthsRoundUpAndKeepTheirHistory) {
  TFFIR_F32 f;
  struct Case {
    unsigned asked, got;
  } cases[] = {{1, 64}, {64, 64}, {65, 128}, {0, 64}};
  for (const Case& c : cases) {
    EXPECT_TRUE(f.SetLength(c.asked));
    EXPECT_EQ(f.length, c.got) << c.asked;
  }
  // History fills downwards: the first sample lands in slot 63, and three samples leave the
  // position at 61. Asking for the current length again must keep block, history and position.
  float x[3] = {1, 2, 3}, y[3];
  f.RedesignIfOutOfDate();
  FfirF32Kernel(&f, y, x, 3);
  void* block = f.block;
  EXPECT_TRUE(f.SetLength(64));
  EXPECT_EQ(f.block, block);
  EXPECT_EQ(f.history[63], 1.0f);
  EXPECT_EQ(f.position, 61);
}

// The pure delay (type 0) puts out the input n/2 samples later, also in
// place and through the pairs' filter.
TEST(TunableFir, PassDelaysByHalfTheLength) {
  for (const auto* c : RunnableClasses(tunable_fir_kernel_classes)) {
    TFFIR_F32 f;
    TFFIR_F32_2CH pairs;
    Tune(f, 128, FIR_PASS, 0, 24000);
    Tune(pairs, 128, FIR_PASS, 0, 24000);
    std::vector<float> x(300), p(600);
    // The second channel is the negated first, so swapped or mixed channels would show.
    for (int i = 0; i < 300; i++) x[i] = static_cast<float>(i + 1), p[2 * i] = x[i], p[2 * i + 1] = -x[i];
    c->kernels.f32(&f, x.data(), x.data(), 300);
    c->kernels.f32x2(&pairs, p.data(), p.data(), 300);
    for (int i = 0; i < 300; i++) {
      float expected = i < 64 ? 0.0f : static_cast<float>(i - 63);
      EXPECT_EQ(x[i], expected) << c->name << " " << i;
      EXPECT_EQ(p[2 * i], expected) << c->name << " " << i;
      EXPECT_EQ(p[2 * i + 1], -expected) << c->name << " " << i;
    }
  }
}

TEST(TunableFir, ResponsesOfTheDesigns) {
  TFFIR_F32 low, high, sloped;
  Tune(low, 1024, FIR_LOWPASS, 0, 3000);
  Tune(high, 1024, FIR_HIGHPASS, 3000, 24000);
  Response lr(low.design, 1024, 48000), hr(high.design, 1024, 48000);
  EXPECT_NEAR(lr.Db(0), 0.0, 1e-6);
  EXPECT_LT(hr.Db(0), -100.0);
  EXPECT_NEAR(hr.Db(24000), 0.0, 0.01);
  // A slope of -6 dB per octave from 300 Hz on.
  Tune(sloped, 2048, FIR_BANDPASS, 300, 12000, -6);
  Response sr(sloped.design, 2048, 48000);
  // Levels are compared an octave apart, so the overall gain drops out; the highest, 8000 Hz,
  // stays below the 12000 Hz edge.
  for (double f : {1000.0, 2000.0, 4000.0}) EXPECT_NEAR(sr.Db(2 * f) - sr.Db(f), -6.0, 0.3) << f;
}

TEST(TunableFir, SettersClampAndMarkTheDesign) {
  TFFIR_F32 f;
  ASSERT_TRUE(f.SetLength(64));
  f.SetSampleRate(48000);
  // Half the rate is the ceiling, and the edges stay at least 1 Hz apart: whichever is set last
  // wins and pushes the other, so a high edge of 500 moves a low edge of 1000 to 499.
  f.SetHighFrequency(30000);
  EXPECT_EQ(f.high_frequency, 24000.0);
  f.SetLowFrequency(30000);
  EXPECT_EQ(f.low_frequency, 23999.0);
  f.SetLowFrequency(1000);
  f.SetHighFrequency(500);
  EXPECT_EQ(f.low_frequency, 499.0);
  f.SetLowFrequency(800);
  EXPECT_EQ(f.high_frequency, 801.0);
  f.SetDeemphasis(-12);
  EXPECT_EQ(f.deemphasis, -9.9);
  f.SetDeemphasis(3);
  EXPECT_EQ(f.deemphasis, 0.0);
  f.RedesignIfOutOfDate();
  EXPECT_FALSE(f.design_out_of_date);
  f.SetDeemphasis(-3);  // the type is still the pure delay
  EXPECT_FALSE(f.design_out_of_date);
  f.SetWindowType(FIR_WINDOW_HANN);
  EXPECT_TRUE(f.design_out_of_date);
  EXPECT_TRUE(f.window_out_of_date);
}

// A redesign between blocks changes the coefficients only: the next block
// is the new filter over the old history, with no gap.
TEST(TunableFir, RedesignContinuesTheStream) {
  TFFIR_F32 f;
  Tune(f, 256, FIR_LOWPASS, 0, 2000);
  std::vector<float> x(1000), y(1000);
  for (int i = 0; i < 1000; i++) x[i] = static_cast<float>(std::sin(i * 0.05) + 0.3 * std::sin(i * 1.3));
  FfirF32Kernel(&f, y.data(), x.data(), 600);
  f.SetHighFrequency(8000);
  f.RedesignIfOutOfDate();
  FfirF32Kernel(&f, y.data() + 600, x.data() + 600, 400);
  // The new coefficients run over the whole input, but only outputs from 600 on are compared, as
  // the earlier ones came from the old design.
  std::vector<double> expected = ReferenceOutputs(f.design, 256, 1, 1, {x.begin(), x.end()}, 1);
  ExpectNearReference(std::vector<float>(y.begin() + 600, y.end()),
                      std::vector<double>(expected.begin() + 600, expected.end()), 2e-6);
}

TEST(TunableFir, FailedAllocationIsRetriedAndFiltersSilently) {
  TFFIR_F32 f;
  failing_kernel_allocations = 1;
  EXPECT_FALSE(f.SetLength(128));
  EXPECT_EQ(f.block, nullptr);
  f.SetSampleRate(48000);
  f.RedesignIfOutOfDate();
  // The 7.0 filler proves that the kernel writes zeros when it has no block, rather than leaving
  // the output alone.
  std::vector<float> x(50, 1.0f), y(50, 7.0f);
  FfirF32Kernel(&f, y.data(), x.data(), 50);
  for (float v : y) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(f.SetLength(128));
  ASSERT_NE(f.block, nullptr);
  f.RedesignIfOutOfDate();
  FfirF32Kernel(&f, y.data(), x.data(), 50);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(y[49], 0.0f);  // the delay of 64 samples
  EXPECT_FALSE(f.design_out_of_date);
}

}  // namespace
