// The SSE kernels of the fft1 rows and the x86 radix-2 passes against their
// portable counterparts, and the edge cases of their arithmetic.
#include "wideband/fft1_simd_kernels.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>

#include "fft1_fixture.h"
#include "fft_reference.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_x86_kernels.h"

// Every yield of the process, counted on its way to the system.
namespace {
// Atomic, since the replacement below serves every thread of the process.
std::atomic<int32_t> yields{0};
}
// With C linkage and the library's own name, this definition takes the place of the system
// library's function. It enters the kernel through syscall, because a call to sched_yield would
// come back here without end.
extern "C" int sched_yield() noexcept {
  yields++;
  return static_cast<int>(syscall(SYS_sched_yield));
}

namespace {

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float f : v) sum += static_cast<double>(f) * f;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

void expect_same_transform(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  std::vector<float> difference(got.size());
  for (size_t i = 0; i < got.size(); i++) difference[i] = got[i] - want[i];
  // An output of all zeros on both sides would satisfy the relative limit below, so the reference
  // must have some energy. The comparison is by rms and not bit by bit, as the order of the float
  // operations may differ.
  EXPECT_GT(rms(want), 0);
  EXPECT_LE(rms(difference), 1e-6 * rms(want));
}

using Passes = void (*)(int32_t size, int32_t n, float* data, const SinCos* table, int32_t yield);

struct PassKernel {
  const char* name;
  int32_t floats_per_point;
  Passes ours, portable;
};
const PassKernel pass_kernels[] = {
    {"twin radix 4 SIMD", 4,
     [](int32_t size, int32_t n, float* data, const SinCos* table, int32_t) {
       fft_twin_radix4_dit_simd(size, n, data, table);
     },
     fft_twin_radix4_dit_passes},
    {"radix 2 x86", 2, fft_radix2_dif_x86, fft_radix2_dif_passes},
    {"twin radix 2 x86", 4, fft_twin_radix2_dif_x86, fft_twin_radix2_dif_passes},
};

std::vector<SinCos> sincos_of(int32_t size) {
  std::vector<SinCos> table(size / 2);
  make_sincos_table(1, size, table.data());
  return table;
}

TEST(FftSimdKernels, PassesMatchThePortableOnes) {
  // This is program-wide state, so it is set here and not left to whatever an earlier test did.
  fft1_yield = 0;
  for (const PassKernel& k : pass_kernels) {
    for (int32_t n = 5; n <= 16; n++) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(1 << n) + " points");
      const int32_t size = 1 << n;
      const std::vector<SinCos> table = sincos_of(size);
      std::vector<float> ours = random_floats(k.floats_per_point * size, n);
      std::vector<float> portable = ours;
      k.ours(size, n, ours.data(), table.data(), 0);
      k.portable(size, n, portable.data(), table.data(), 0);
      expect_same_transform(ours, portable);
    }
  }
}

TEST(FftSimdKernels, YieldBeforeEveryMiddlePass) {
  struct Case {
    const PassKernel& kernel;
    int32_t n, yields;
  };
  // Radix 2 yields n - 2 times, once for each pass between the caller's first and last: 6 for n =
  // 8 and 3 for n = 5. Radix 4 covers two bits a pass after the caller's first stage and does not
  // count its last pass, so n = 8 and n = 7 both give 2, and n = 6 gives 1.
  for (Case c : {Case{pass_kernels[0], 8, 2}, {pass_kernels[0], 7, 2}, {pass_kernels[0], 6, 1},
                 {pass_kernels[1], 8, 6}, {pass_kernels[2], 5, 3}}) {
    SCOPED_TRACE(std::string(c.kernel.name) + ", n " + std::to_string(c.n));
    const int32_t size = 1 << c.n;
    const std::vector<SinCos> table = sincos_of(size);
    std::vector<float> data(c.kernel.floats_per_point * size, 1.0f);
    fft1_yield = 1;
    // The counter runs on for the whole process, so only the growth during the call is compared.
    const int32_t before = yields;
    c.kernel.ours(size, c.n, data.data(), table.data(), 1);
    EXPECT_EQ(yields - before, c.yields);
    fft1_yield = 0;
  }
}

// A ring of random samples and the tables of a row, the call's data running
// over the end of the ring.
struct Stage {
  Fft1Setup s;
  int32_t pos = 0;

  void prepare(int32_t row, int32_t channels, int32_t n, bool dword, int32_t window_power) {
    setup_fft1(s, row, channels, n, dword, window_power);
    std::mt19937 gen(static_cast<uint32_t>(n * 7 + row));
    uint32_t* words = reinterpret_cast<uint32_t*>(s.ring.data());
    for (size_t i = 0; i < s.ring.size() / 4; i++) words[i] = gen();
    // Places the start half a transform before the end of the ring, so that the read has to wrap.
    // With four 16-bit values per frame and 128 points the transform spans 1024 bytes, and pos
    // lies 512 bytes before the end.
    pos = static_cast<int32_t>(s.ring.size()) - s.values_per_frame * s.value_size * s.size() / 2;
  }
};

struct InputStage {
  const char* name;
  bool quad, dword, windowed;
  // A stage is given only a position and an output; the ring, tables and window reach it through
  // program state, so Stage::prepare has to run first.
  void (*stage)(int32_t timf1_pos, float* out);
};
const InputStage input_stages[] = {
    {"twin 16-bit", false, false, false, fft1_input_twin_radix4_simd_i16},
    {"twin 16-bit, window", false, false, true, fft1_input_twin_radix4_simd_i16_win},
    {"twin 32-bit", false, true, false, fft1_input_twin_radix4_simd_i32},
    {"twin 32-bit, window", false, true, true, fft1_input_twin_radix4_simd_i32_win},
    {"quad 16-bit", true, false, false, fft1_input_real_quad_simd_i16},
    {"quad 16-bit, window", true, false, true, fft1_input_real_quad_simd_i16_win},
};

TEST(FftSimdKernels, InputStagesMatchThePortableOnes) {
  for (const InputStage& c : input_stages) {
    // Up to 32768 twin points, or a bit-reverse table of 65536 entries.
    for (int32_t n = c.quad ? 4 : 5; n <= 15; n++) {
      SCOPED_TRACE(std::string(c.name) + ", n " + std::to_string(n));
      Stage st;
      st.prepare(c.quad ? 4 : 11, c.quad ? 1 : 2, n, c.dword, c.windowed ? 2 : 0);
      // The quad stage writes twice as many points as the transform size, at four floats each, so
      // n = 15 gives the 65536 points that use up a 16-bit index.
      const int32_t points = c.quad ? 2 * st.s.size() : st.s.size();
      std::vector<float> ours(4 * points), portable(4 * points);
      c.stage(st.pos, ours.data());
      // The portable stages take the window as an argument and go without one on null, so one
      // function stands against both SIMD variants.
      const float* window = c.windowed ? fft1_window : nullptr;
      // With p overlap points the portable stage starts 8p bytes before its position and the SIMD
      // one 4p bytes, so adding 4p here makes both begin at the same sample.
      if (c.quad) {
        // Its own start: two 16-bit values per overlap point before the
        // new data, where the portable stage reads four.
        fft1_input_real_quad(st.pos + 4 * interleave_points, portable.data(), window);
      } else {
        fft1_input_twin_radix4_iq(st.pos, portable.data(), window);
      }
      expect_same_transform(ours, portable);
    }
  }
}

// Bins of channel `ch` of the slot, as written by the row-11 transform.
std::vector<cdouble> channel(const Fft1Setup& s, int32_t ch) {
  return points_of(s.slots.data() + 2 * ch, s.size(), 4);
}

// Without a window a constant goes to position M/2 alone, each value
// rounded to the nearest float: 2^24 + 3 to 2^24 + 4, 2^25 + 5 to 2^25 + 4,
// 2^30 + 65 to 2^30 + 128.
TEST(FftSimdKernels, ConstantsLandInTheMiddleRoundedToFloat) {
  struct Case {
    bool dword;
    int32_t values[4];  // I1, Q1, I2, Q2
    double rounded[4];
  };
  // The 32-bit values tell rounding from truncation: cutting off would give 2^24 + 2 and 2^30. The
  // first one is a tie, halfway between 2^24 + 2 and 2^24 + 4, and goes to the even mantissa.
  for (const Case& c : {Case{false, {1000, 0, 0, 0}, {1000, 0, 0, 0}},
                        Case{true,
                             {16777219, -16777219, 33554437, 1073741889},
                             {16777220, -16777220, 33554436, 1073741952}}}) {
    SCOPED_TRACE(c.dword ? "32-bit" : "16-bit");
    Stage st;
    st.prepare(11, 2, 7, c.dword, 0);
    const int64_t frames = static_cast<int64_t>(st.s.ring.size()) / (4 * st.s.value_size);
    // The whole ring is overwritten, so the wrapped part holds the constant too and none of the
    // random samples from prepare remain.
    for (int64_t f = 0; f < frames; f++) {
      for (int32_t v = 0; v < 4; v++) put_sample(st.s, f, v, c.values[v]);
    }
    transform_fft1_block(st.pos, st.s.slots.data(), st.s.work.data(), 0);
    const int32_t size = st.s.size();
    for (int32_t ch = 0; ch < 2; ch++) {
      const std::vector<cdouble> bins = channel(st.s, ch);
      // The sum over the points scales by a power of two and so stays exact: 128 x 1000 = 128000.
      // The Q part changes sign because this transform delivers conjugated bins.
      EXPECT_EQ(bins[size / 2], cdouble(size * c.rounded[2 * ch], -size * c.rounded[2 * ch + 1]))
          << "channel " << ch;
      for (int32_t b = 0; b < size; b++) {
        if (b == size / 2) continue;
        ASSERT_EQ(bins[b], cdouble(0, 0)) << "channel " << ch << " bin " << b;
      }
    }
  }
}

TEST(FftSimdKernels, ToneInChannelTwoOnly) {
  const int32_t n = 8, size = 1 << n, tone = 37;
  Stage st;
  st.prepare(11, 2, n, false, 0);
  const int64_t frames = static_cast<int64_t>(st.s.ring.size()) / 8;
  for (int64_t f = 0; f < frames; f++) {
    // Taking f modulo the size keeps the angle small and its rounding the same in each period. The
    // tone makes 37 whole turns in 256 frames, so it falls on one bin without leakage.
    const double phase = 2 * M_PI * tone * static_cast<double>(f % size) / size;
    put_sample(st.s, f, 0, 0);
    put_sample(st.s, f, 1, 0);
    put_sample(st.s, f, 2, static_cast<int32_t>(std::lround(10000 * std::cos(phase))));
    put_sample(st.s, f, 3, static_cast<int32_t>(std::lround(10000 * std::sin(phase))));
  }
  transform_fft1_block(st.pos, st.s.slots.data(), st.s.work.data(), 0);
  const std::vector<cdouble> one = channel(st.s, 0), two = channel(st.s, 1);
  // Zero frequency sits at position 128, so tone 37 appears at 165.
  const int32_t peak = (tone + size / 2) % size;
  // Only the magnitude is checked, as the phase depends on where the block starts. The expected
  // peak is 10000 x 256, with half a unit per point allowed for rounding the samples to integers.
  EXPECT_NEAR(std::abs(two[peak]), 10000.0 * size, 0.5 * size);
  for (int32_t b = 0; b < size; b++) {
    // Channel one was fed zeros and must stay exactly zero; any leak between the lanes would break
    // this.
    ASSERT_EQ(one[b], cdouble(0, 0)) << b;
    if (b == peak) continue;
    EXPECT_LT(std::abs(two[b]), 1e-4 * std::abs(two[peak])) << b;
  }
}

// A signal that repeats every quarter of the step gives the four real
// transforms the same samples: A = B = s(t) (1 + j).
TEST(FftSimdKernels, QuadTransformsOfAPeriodicSignalAreEqual) {
  Stage st;
  st.prepare(4, 1, 8, false, 0);
  // A quarter of the step in bytes, divided by 2 bytes per value, gives the period in samples.
  const int32_t quarter_values = timf1_blockbytes / 4 / 2;
  const int64_t values = static_cast<int64_t>(st.s.ring.size()) / 2;
  for (int64_t i = 0; i < values; i++) {
    // The remainder runs from 0 to 2000, so the samples stay within -1000 to 1000 and fit 16 bits.
    put_sample(st.s, i, 0, static_cast<int32_t>((i % quarter_values) * 37 % 2001) - 1000);
  }
  const int32_t pos = static_cast<int32_t>(st.s.ring.size()) / 2;
  std::vector<float> work(8 * st.s.size());
  fft1_input_real_quad_simd_i16(pos, work.data());
  for (size_t p = 0; p < work.size(); p += 4) {
    // Floats 0 and 1 are one complex value and floats 2 and 3 the other. Exact equality holds
    // because both come from equal samples by the same arithmetic.
    ASSERT_EQ(work[p], work[p + 2]) << p / 4;
    ASSERT_EQ(work[p + 1], work[p + 3]) << p / 4;
  }
  // Without this, a stage that wrote nothing would pass, since the work buffer starts as zeros.
  EXPECT_GT(rms(work), 0);
}

}  // namespace
