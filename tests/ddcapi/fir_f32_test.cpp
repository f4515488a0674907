/*
 * Runs the filter operations for real samples (TFIR_F32) and for pairs (TFIR_F32_2CH) with each
 * kernel class the machine can run, and compares the results with a reference computed in double
 * from the same coefficients. CheckEveryOperation selects a class, goes through the shapes and
 * hands each operation to CheckOperation, which feeds it random input in uneven blocks. The later
 * tests pin down single points: coefficient order, output phases, saturation, reset and failed
 * allocations. The kernel selection is shared by all filters, so a test that changes it sets the
 * machine's own features again at its end.
 */
#include "ddcapi/fir_f32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ddcapi/fir_f32_2ch.h"
#include "ddcapi/kernel_memory.h"
#include "fir_reference.h"
#include "kernel_classes.h"

namespace {

// One filter to test: tap count, resampling ratio up/down, type and cut-offs. The ratio need not
// be in lowest terms: 252 taps at 6/4 run as 3/2, with 84 taps per phase.
struct Shape {
  uint32_t taps, up, down, type;
  double low, high;
};

// Single-rate, decimating and polyphase filters; 4096 taps at L = 48 and
// 740 at L = 4 have 86 and 186 taps per phase (2 mod 4), whose last 4-wide
// pass reads one sample past the row.
const Shape kShapes[] = {
    {128, 1, 1, FIR_BANDPASS, 300, 5000},  {256, 1, 4, FIR_LOWPASS, 0, 3000},   {252, 6, 4, FIR_PASS, 0, 0},
    {512, 48, 25, FIR_LOWPASS, 0, 10000},  {4096, 48, 25, FIR_LOWPASS, 0, 10000}, {740, 4, 3, FIR_HIGHPASS, 500, 0},
    {64, 1, 3, FIR_BANDSTOP, 2000, 4000},  {64, 2, 1, FIR_BANDSTOP, 2000, 4000},
};

// The branch not taken is discarded at compile time, so the two tables may differ in type although
// the return type is deduced.
template <class Filter>
const auto& ClassesOf() {
  if constexpr (std::is_same_v<Filter, TFIR_F32>) {
    return fir_f32_kernel_classes;
  } else {
    return fir_f32x2_kernel_classes;
  }
}

template <class Filter>
void Select(CpuFeatureFlags flags) {
  if constexpr (std::is_same_v<Filter, TFIR_F32>) {
    SelectFirF32Kernels(flags);
  } else {
    SelectFirF32x2Kernels(flags);
  }
}

// The order matters. The rates come first because cut-offs are limited by them. The low cut-off
// comes last because a high one set below it pulls it down: for the high-pass with 500 and 0, the
// reverse order would leave the low cut-off at 0.
template <class Filter>
void Configure(Filter& f, const Shape& s) {
  ASSERT_TRUE(f.SetTapCount(s.taps));
  ASSERT_TRUE(f.SetResampling(s.up, s.down));
  f.SetFilterType(s.type);
  f.SetHighCutoff(s.high);
  f.SetLowCutoff(s.low);
}

// Feeds x in blocks of changing size through one operation.
template <class Filter, class Out, class In>
std::vector<Out> RunBlocks(Filter& f, int (*op)(Filter*, Out*, const In*, int), const std::vector<In>& x) {
  // Values per sample: lengths passed to the operations and returned by them count samples, while
  // the vectors count single values.
  constexpr int W = Filter::kWidth;
  const int samples = static_cast<int>(x.size()) / W;
  std::vector<Out> out;
  // The block size runs 5, 36, 59, 26 and so on. The + 1 keeps it from reaching 0, which would
  // loop forever. Blocks thus end at changing phases, and an error in the state carried between
  // calls shows up.
  for (int done = 0, block = 5; done < samples; done += block, block = block * 7 % 97 + 1) {
    int n = std::min(block, samples - done);
    // A block may give more than n x L / M outputs, depending on the phase it starts in, so two
    // samples are added: 5 inputs at 48/25 get room for 9 + 2.
    std::vector<Out> part((static_cast<size_t>(n) * f.interpolation / f.decimation + 2) * W);
    int written = op(&f, part.data(), x.data() + static_cast<size_t>(done) * W, n);
    out.insert(out.end(), part.begin(), part.begin() + static_cast<size_t>(written) * W);
  }
  return out;
}

// The operation is given as a pointer to a data member that is itself a function pointer. Its type
// settles Out and In, and f.*op reads the function out of the filter under test. The scale is the
// largest input magnitude.
template <class Filter, class Out, class In>
void CheckOperation(const Shape& s, int (*FirOperations<Filter>::*op)(Filter*, Out*, const In*, int), double scale,
                    int samples) {
  Filter f;
  Configure(f, s);
  // The seed depends on the tap count alone, so each kernel class gets the same input for a shape
  // and a failure can be repeated.
  std::mt19937 random(s.taps);
  std::uniform_real_distribution<double> value(-scale, scale);
  std::vector<In> x(static_cast<size_t>(samples) * Filter::kWidth);
  for (In& v : x) v = static_cast<In>(value(random));
  // Copied after the conversion to In, so the reference sees the truncated integers the filter
  // sees and not the random doubles.
  std::vector<double> exact(x.begin(), x.end());
  std::vector<Out> got = RunBlocks(f, f.*op, x);
  ExpectNearReference(got, ReferenceOutputs(f.coefficients, f.tap_count, f.interpolation, f.decimation, exact,
                                            Filter::kWidth), 2e-6);
}

template <class Filter>
void CheckEveryOperation() {
  using Ops = FirOperations<Filter>;
  for (const auto* c : RunnableClasses(ClassesOf<Filter>())) {
    // Selected before the filters of this round are made and run; the selection holds until the
    // next call.
    Select<Filter>(c->feature);
    for (const Shape& s : kShapes) {
      SCOPED_TRACE(::testing::Message() << c->name << ", " << s.taps << " taps, " << s.up << "/" << s.down);
      const int samples = s.taps > 1000 ? 600 : 1500;
      // The scales fit the input types: 20000 lies within 16 bits and 1e9 within 32.
      CheckOperation<Filter>(s, &Ops::FilterF32ToF32, 1.0, samples);
      CheckOperation<Filter>(s, &Ops::FilterS16ToF32, 20000.0, samples);
      CheckOperation<Filter>(s, &Ops::FilterS32ToF32, 1e9, samples);
      CheckOperation<Filter>(s, &Ops::FilterS16ToS16, 20000.0, samples);
      CheckOperation<Filter>(s, &Ops::FilterF32ToS16, 20000.0, samples);
      CheckOperation<Filter>(s, &Ops::FilterS32ToS32, 1e5, samples);
      CheckOperation<Filter>(s, &Ops::FilterF32ToS32, 1e5, samples);
    }
  }
  Select<Filter>(MachineFeatures());
}

TEST(FirF32, EveryFormOfEveryClassMeetsTheReference) { CheckEveryOperation<TFIR_F32>(); }
TEST(FirF32x2, EveryFormOfEveryClassMeetsTheReference) { CheckEveryOperation<TFIR_F32_2CH>(); }

TEST(FirF32, LongFiltersStayNearTheReference) {
  for (const auto* c : RunnableClasses(fir_f32_kernel_classes)) {
    SelectFirF32Kernels(c->feature);
    for (Shape s : {Shape{32768, 1, 16, FIR_LOWPASS, 0, 800}, Shape{32768, 3, 32, FIR_LOWPASS, 0, 800}}) {
      SCOPED_TRACE(::testing::Message() << c->name << " " << s.up << "/" << s.down);
      TFIR_F32 f;
      Configure(f, s);
      std::mt19937 random(1);
      std::uniform_real_distribution<float> value(-1, 1);
      // At 1/16 these inputs give 2,500 outputs. The last 500 begin at input 32,000, where the
      // history of 32,768 taps is almost full.
      std::vector<float> x(40000);
      for (float& v : x) v = value(random);
      std::vector<float> got = RunBlocks(f, f.FilterF32ToF32, x);
      std::vector<double> expected =
          ReferenceOutputs(f.coefficients, f.tap_count, f.interpolation, f.decimation, {x.begin(), x.end()}, 1);
      // The first outputs see a history that is mostly zeros.
      std::vector<float> tail(got.end() - 500, got.end());
      // The tolerance is wider than the 2e-6 used above, as rounding errors add up over sums this
      // long.
      ExpectNearReference(tail, {expected.end() - 500, expected.end()}, 1e-5);
    }
  }
  SelectFirF32Kernels(MachineFeatures());
}

// The designed coefficients of an 8-tap filter, read back through an
// impulse: 0, c[6], ..., c[0], then zeros; in I only for a pair (1, 0).
TEST(FirF32, ImpulseMeetsTheNewestCoefficientFirst) {
  for (const auto* c : RunnableClasses(fir_f32_kernel_classes)) {
    SelectFirF32Kernels(c->feature);
    SelectFirF32x2Kernels(c->feature);
    TFIR_F32 real;
    TFIR_F32_2CH pairs;
    ASSERT_TRUE(real.SetTapCount(8));
    ASSERT_TRUE(pairs.SetTapCount(8));
    // The other elements are zero, so the impulse in the pairs is (1, 0) and the second channel
    // must stay exactly 0.
    float impulse[10] = {1}, out[10];
    float pair_impulse[20] = {1}, pair_out[20];
    ASSERT_EQ(real.FilterF32ToF32(&real, out, impulse, 10), 10);
    ASSERT_EQ(pairs.FilterF32ToF32(&pairs, pair_out, pair_impulse, 10), 10);
    for (int t = 0; t < 10; t++) {
      // Output t meets coefficient 7 - t. At t = 0 that is c[7], the zero that fills up an even
      // tap count, and after t = 7 the impulse has left the filter.
      float expected = t >= 1 && t <= 7 ? static_cast<float>(real.coefficients[7 - t]) : 0.0f;
      EXPECT_FLOAT_EQ(out[t], expected) << c->name << " " << t;
      EXPECT_FLOAT_EQ(pair_out[2 * t], expected) << c->name << " " << t;
      EXPECT_EQ(pair_out[2 * t + 1], 0.0f) << c->name << " " << t;
    }
  }
  SelectFirF32Kernels(MachineFeatures());
  SelectFirF32x2Kernels(MachineFeatures());
}

TEST(FirF32, OutputsFallOnTheFormsPhases) {
  TFIR_F32 decimator;
  ASSERT_TRUE(decimator.SetTapCount(8));
  ASSERT_TRUE(decimator.SetResampling(1, 4));
  // Marked inputs tell which ones the three outputs were computed at:
  // y(t) = c[6] x(t - 1) + ... + c[0] x(t - 7) at t = 0, 4, 8.
  float x[12], y[3];
  for (int i = 0; i < 12; i++) x[i] = static_cast<float>((i + 1) * (i + 1));
  ASSERT_EQ(decimator.FilterF32ToF32(&decimator, y, x, 12), 3);
  const double* c = decimator.coefficients;
  // At t = 0 only x[0] has arrived, and it meets c[7], which is zero.
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_NEAR(y[1], c[6] * x[3] + c[5] * x[2] + c[4] * x[1] + c[3] * x[0], 1e-4);
  // The output at t = 8, the ninth input. The newest sample x[8] meets the zero c[7], so the sum
  // starts at k = 1.
  double at_9 = 0;
  for (int k = 1; k <= 7; k++) at_9 += c[7 - k] * x[8 - k];
  EXPECT_NEAR(y[2], at_9, 1e-4);

  TFIR_F32 resampler;
  ASSERT_TRUE(resampler.SetTapCount(512));
  ASSERT_TRUE(resampler.SetResampling(48, 25));
  float in[50] = {}, out[120];
  // Outputs fall on every 25th step of a grid with 48 steps per input. 12 inputs cover 576 steps
  // and hold the 24 outputs at 0 to 575; the 13th reaches 624 and adds the one at 600; 50 inputs
  // make 2400 / 25 = 96.
  int first = resampler.FilterF32ToF32(&resampler, out, in, 12);
  EXPECT_EQ(first, 24);
  EXPECT_EQ(resampler.FilterF32ToF32(&resampler, out, in + 12, 1), 1);
  EXPECT_EQ(first + 1 + resampler.FilterF32ToF32(&resampler, out, in + 13, 37), 96);

  TFIR_F32 ratio;
  ASSERT_TRUE(ratio.SetResampling(6, 4));
  EXPECT_EQ(ratio.interpolation, 3u);
  EXPECT_EQ(ratio.decimation, 2u);
}

TEST(FirF32, IntegerOutputsSaturate) {
  for (const auto* c : RunnableClasses(fir_f32_kernel_classes)) {
    SelectFirF32Kernels(c->feature);
    TFIR_F32 f;
    ASSERT_TRUE(f.SetTapCount(4));
    f.SetFilterType(FIR_PASS);  // c[1] = 1 meets the input two samples back
    // Output i + 2 repeats input i, so seven inputs bring out the first five; the last two only
    // push them through.
    const float x[7] = {40000, -40000, 3e9f, -3e9f, 1.4f, -2.6f, 0};
    int16_t s16[7];
    int32_t s32[7];
    f.FilterF32ToS16(&f, s16, x, 7);
    // A second filter, because the first still holds the end of its run in its history.
    TFIR_F32 g;
    ASSERT_TRUE(g.SetTapCount(4));
    g.SetFilterType(FIR_PASS);
    g.FilterF32ToS32(&g, s32, x, 7);
    // 40000 is clipped in 16 bits but fits in 32, while 3e9 is clipped in both. The smallest int
    // is written as a difference because its digits alone do not fit in an int.
    const int16_t expected16[5] = {32767, -32768, 32767, -32768, 1};
    const int32_t expected32[5] = {40000, -40000, 2147483647, -2147483647 - 1, 1};
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(s16[i + 2], expected16[i]) << c->name << " " << i;
      EXPECT_EQ(s32[i + 2], expected32[i]) << c->name << " " << i;
    }
  }
  SelectFirF32Kernels(MachineFeatures());
}

TEST(FirF32x2, PairsStayApartAndResetRestartsTheDecimation) {
  TFIR_F32_2CH f;
  ASSERT_TRUE(f.SetResampling(1, 3));
  const int16_t pair[2] = {100, -200};
  float out[2];
  // At 1/3 the first of three inputs gives the output and the next two give none. After the reset
  // the count starts again, so the next input gives one at once.
  EXPECT_EQ(f.FilterS16ToF32(&f, out, pair, 1), 1);
  EXPECT_EQ(f.history[0], 100.0f);
  EXPECT_EQ(f.history[1], -200.0f);
  EXPECT_EQ(f.FilterS16ToF32(&f, out, pair, 1), 0);
  f.Reset();
  EXPECT_EQ(f.history[0], 0.0f);
  EXPECT_EQ(f.FilterS16ToF32(&f, out, pair, 1), 1);
  // Integer pairs are two consecutive values each.
  int16_t s16[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  const float zeros[4] = {};
  f.Reset();
  EXPECT_EQ(f.FilterF32ToS16(&f, s16, zeros, 2), 1);
  EXPECT_EQ(s16[0], 0);
  EXPECT_EQ(s16[1], 0);
  EXPECT_EQ(s16[2], -1);
}

// An allocation that failed leaves the filter without its block: the same
// tap count allocates again, and until then the filter writes zeros.
TEST(FirF32, FailedAllocationIsRetriedAndFiltersSilently) {
  TFIR_F32 f;
  TFIR_F32_2CH pairs;
  failing_kernel_allocations = 1;
  EXPECT_FALSE(f.SetTapCount(256));
  EXPECT_EQ(f.last_error, 8u);
  failing_kernel_allocations = 1;
  EXPECT_FALSE(pairs.SetResampling(3, 2));
  // The outputs start at 5, so the zeros found below must have been written by the filter and are
  // not left over.
  std::vector<float> x(64, 1.0f), y(130, 5.0f);
  EXPECT_EQ(f.FilterF32ToF32(&f, y.data(), x.data(), 64), 64);
  for (int i = 0; i < 64; i++) EXPECT_EQ(y[i], 0.0f) << i;
  // 32 pairs at 3/2 make 48 pairs, or 96 values: the new ratio counts although the call that set
  // it failed.
  EXPECT_EQ(pairs.FilterF32ToF32(&pairs, y.data(), x.data(), 32), 48);
  for (int i = 0; i < 96; i++) EXPECT_EQ(y[i], 0.0f) << i;

  EXPECT_TRUE(f.SetTapCount(256));
  ASSERT_NE(f.block, nullptr);
  EXPECT_EQ(f.FilterF32ToF32(&f, y.data(), x.data(), 64), 64);
  EXPECT_NE(y[63], 0.0f);
}

}  // namespace
