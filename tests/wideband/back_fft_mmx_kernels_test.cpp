// The kernels of the 16-bit backward fft1 against an input stage, a
// transform and a storing built here from the scalar model of the 16-bit
// arithmetic, bit for bit, on data that saturates and on moderate data.
#include "wideband/back_fft_mmx_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <string>
#include <random>
#include <vector>

#include "int16_reference.h"
#include "second_fft_fixture.h"

namespace {

using namespace int16_reference;

// Points of 2 x channels complex values, the timf2 sample order.
using Points = std::vector<Complex16>;

Points points_at(const int16_t* v, int32_t count) {
  Points p(count);
  for (int32_t i = 0; i < count; i++) p[i] = {v[2 * i], v[2 * i + 1]};
  return p;
}
void put_points(const Points& p, int16_t* v) {
  for (size_t i = 0; i < p.size(); i++) {
    v[2 * i] = p[i].re;
    v[2 * i + 1] = p[i].im;
  }
}

// Moderate values, the whole range, or mostly the range's ends.
enum Data { MODERATE, FULL_RANGE, EXTREMES };
// The fixed seed makes a failing case repeatable. Real and imaginary parts are drawn in that
// order, since a braced list is evaluated from left to right, so changing the number of draws in
// value() changes all data that follows.
Points random_points(int32_t count, Data data, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int32_t> moderate(-300, 300), full(-32768, 32767), pick(0, 3);
  const int16_t ends[4] = {-32768, -32767, 32767, 0};
  auto value = [&]() -> int16_t {
    if (data == MODERATE) return static_cast<int16_t>(moderate(gen));
    // Two separate draws: the first takes an end value in three cases of four, the second picks
    // which of the four. The remaining quarter falls through to the full range.
    if (data == EXTREMES && pick(gen) != 0) return ends[pick(gen)];
    return static_cast<int16_t>(full(gen));
  };
  Points p(count);
  for (Complex16& x : p) x = {value(), value()};
  return p;
}

// The right shift of each radix-4 pass after the first stage: U - 1 plain
// passes, a halving one for an odd attenuation, the quartering ones and a
// last plain one.
std::vector<int32_t> pass_plan(int32_t n, int32_t att) {
  // For n = 9 and att = 3 this is (9 - 2 - 3 - 1) / 2 = 1: no leading plain pass, then 1, 2 and 0.
  // For an odd n the division may drop a half; the radix-2 stage at the end of reference_transform
  // makes up for the odd factor of two.
  const int32_t u = (n - 2 - att - att % 2) / 2;
  std::vector<int32_t> plan(u - 1, 0);
  if (att % 2 == 1) plan.push_back(1);
  plan.insert(plan.end(), att / 2, 2);
  plan.push_back(0);
  return plan;
}

Complex16 times(Complex16 x, const SinCos16& e) { return twiddle(x, e.cos, e.sin, 15); }

// The transform of `in` (points of `parts` complex values) with the program's
// bit-reverse and 16-bit sin/cos tables.
Points reference_transform(const Points& in, int32_t parts, int32_t n, int32_t att) {
  const int32_t size = 1 << n;
  const SinCos16* table = back_sincos_int16;
  Points x(in.size());
  auto at = [&](Points& p, int32_t point, int32_t part) -> Complex16& { return p[point * parts + part]; };
  for (int32_t g = 0; g < size; g += 4)
    for (int32_t part = 0; part < parts; part++) {
      Complex16 v[4];
      // The input is fetched in bit-reversed order, which lets all later stages work in place and
      // leaves the result in natural order.
      for (int32_t m = 0; m < 4; m++) v[m] = in[back_bitrev[g + m] * parts + part];
      const Complex16 a = add(v[0], v[1]), b = sub(v[0], v[1]), c = add(v[2], v[3]), d = sub(v[2], v[3]);
      at(x, g, part) = add(a, c);
      // Subtracting the product here and adding it at g + 3 gives the transform its negative
      // exponent, the direction that ASingleWeakBinGivesItsToneAttenuated checks against an ideal
      // tone.
      at(x, g + 1, part) = sub(b, times_j(d));
      at(x, g + 2, part) = sub(a, c);
      at(x, g + 3, part) = add(b, times_j(d));
    }
  // The first stage has finished groups of 4 points, so the first pass joins four of them into 16.
  int32_t len = 16;
  for (const int32_t shift : pass_plan(n, att)) {
    const int32_t q = len / 4;
    for (int32_t base = 0; base < size; base += len)
      for (int32_t k = 0; k < q; k++)
        for (int32_t part = 0; part < parts; part++) {
          // With k below len / 4, w1 stays in the first quarter of the circle and w2, at twice the
          // angle, below size / 2. For size 256, len 64 and k = 3 the indices are 12 and 24.
          const SinCos16& w1 = table[k * size / len];
          const SinCos16& w2 = table[2 * k * size / len];
          // These are references into x. The intermediate results below are therefore complete
          // before the first of the four is overwritten.
          Complex16 &a = at(x, base + k, part), &b = at(x, base + k + q, part);
          Complex16 &c = at(x, base + k + 2 * q, part), &d = at(x, base + k + 3 * q, part);
          // The radix-4 step is two radix-2 layers: w2 turns b and d for the first, w1 turns the
          // sum and difference of c and d2 for the second. The factor a quarter turn beyond w1
          // needs no table entry, because times_j supplies it.
          const Complex16 b2 = times(b, w2), d2 = times(d, w2);
          const Complex16 s = add(a, b2), e = sub(a, b2);
          const Complex16 t1 = times(add(c, d2), w1), t2 = times(sub(c, d2), w1);
          // The shift comes after the addition, so a sum that has already reached the end of the
          // range stays clipped and is only then scaled down.
          a = shift_down(add(s, t1), shift);
          b = shift_down(sub(e, times_j(t2)), shift);
          c = shift_down(sub(s, t1), shift);
          d = shift_down(add(e, times_j(t2)), shift);
        }
    len *= 4;
  }
  // With an odd n the passes stop at two transforms of half the size. For n = 7 they reach 16 and
  // 64, and this stage joins two 64s into 128 without any shift.
  if (n % 2 == 1)
    for (int32_t i = 0; i < size / 2; i++)
      for (int32_t part = 0; part < parts; part++) {
        Complex16 &p = at(x, i, part), &q = at(x, i + size / 2, part);
        const Complex16 t = times(q, table[i]);
        // q is written first because both results need the old p.
        q = sub(p, t);
        p = add(p, t);
      }
  return x;
}

// The storing of `z` into `ring` (samples of `parts` complex values) and
// `power` from sample s0 on, with P = `interleave`.
void reference_store(const Points& z, int32_t parts, int32_t interleave, int32_t s0, Points& ring,
                     std::vector<uint32_t>& power) {
  const int32_t size = static_cast<int32_t>(z.size()) / parts, h = size / 2;
  const int32_t samples = static_cast<int32_t>(power.size());
  enum How { COPY, ADD, WINDOW };
  auto store = [&](int32_t i, int32_t s, How how, bool with_power) {
    s %= samples;
    // The weights stand in every fourth entry and are mirrored about the middle: of 64 points,
    // point 54 uses the entry of point 10, index 40. Only WINDOW uses the value.
    const int16_t w = back_inverse_window_int16[4 * std::min(i, size - i)];
    for (int32_t part = 0; part < parts; part++) {
      const Complex16 v = z[i * parts + part];
      Complex16& t = ring[s * parts + part];
      t = how == COPY ? v : how == ADD ? add(t, v) : Complex16{windowed(v.re, w, 14), windowed(v.im, w, 14)};
    }
    // The power is taken from the ring after all parts are stored, so after ADD it belongs to the
    // finished sum. Only the first half of the parts, the weak ones, enters it.
    if (with_power) power[s] = weak_power(&ring[s * parts], parts / 2);
  };
  if (interleave == 0) {
    for (int32_t i = 0; i < size; i++) store(i, s0 + i, COPY, true);
  } else if (interleave == h) {
    for (int32_t i = 0; i < h; i++) store(i, s0 + i, ADD, true);
    // These samples are still half a sum, so their old power entries stay until the next block is
    // added.
    for (int32_t i = h; i < size; i++) store(i, s0 + i, COPY, false);
  } else {
    const int32_t f = interleave / 2;
    // Both ends are included, which gives size - P + 1 samples: 64 points with P = 20 store points
    // 10 to 54, 45 in all.
    for (int32_t i = f; i <= size - f; i++) store(i, s0 + i - f, WINDOW, true);
  }
}

// Tests that loop over cases build and release the chain for each one, and TearDown then releases
// it once more, so a second release must do no harm.
class BackFft16 : public ::testing::Test {
 protected:
  SecondFftChain c;
  void TearDown() override { c.release(); }

  void build(int32_t channels, int32_t n, int32_t att = 2, int32_t interleave = 0, int32_t samples = 1024) {
    SecondFftShape s;
    s.rf_channels = channels;
    s.fft1_size = 1 << n;
    s.timf2_samples = samples;
    s.interleave = interleave;
    s.int16_timf2 = true;
    s.back_mmx = true;
    c.build(s);
    back_fft_att = att;
  }
  // Each channel has a weak and a strong complex value, the weak ones of all channels standing
  // first within a point.
  static int32_t parts() { return 2 * ui.rx_rf_channels; }
  static int32_t point_count() { return fft1_size * parts(); }
  static void run_transform() {
    if (ui.rx_rf_channels == 1)
      back_fft_mmx_1ch();
    else
      back_fft_mmx_2ch();
  }
  static void run_input_stage() {
    if (ui.rx_rf_channels == 1)
      back_input_int16_1ch();
    else
      back_input_int16_2ch();
  }
};

// These plans are worked out by hand, so that an error in pass_plan does not go unnoticed as a
// wrong expectation in the transform test. For n = 11 and att = 4, u = 5 / 2 = 2, which gives 0,
// 2, 2, 0.
TEST(BackFft16Plan, PassesForOddAndEvenSizes) {
  EXPECT_EQ(pass_plan(7, 2), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(pass_plan(8, 2), (std::vector<int32_t>{0, 2, 0}));
  EXPECT_EQ(pass_plan(9, 3), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(pass_plan(11, 4), (std::vector<int32_t>{0, 2, 2, 0}));
}

TEST_F(BackFft16, TransformsMatchTheScalarModel) {
  struct Case {
    int32_t channels, n, att;
    Data data;
  };
  for (const Case k : {Case{1, 7, 2, FULL_RANGE}, {1, 8, 2, EXTREMES}, {1, 9, 3, FULL_RANGE}, {1, 10, 4, MODERATE},
                       {1, 11, 5, MODERATE}, {2, 7, 2, MODERATE}, {2, 8, 2, FULL_RANGE}, {2, 9, 3, EXTREMES},
                       {2, 10, 3, FULL_RANGE}, {2, 10, 5, MODERATE}, {2, 11, 4, MODERATE}}) {
    build(k.channels, k.n, k.att);
    const Points in = random_points(point_count(), k.data, 100 * k.n + k.channels);
    put_points(in, back_input_int16);
    run_transform();
    const Points want = reference_transform(in, parts(), k.n, k.att);
    const Points got = points_at(back_work_int16, point_count());
    // Counts results at either end of the range. Without it the saturating cases could match the
    // model and yet never have saturated in the output.
    int32_t at_the_rails = 0;
    for (const Complex16& v : got) at_the_rails += v.re == 32767 || v.re == -32768 || v.im == 32767 || v.im == -32768;
    EXPECT_EQ(got, want) << k.channels << " ch, n " << k.n << ", A " << k.att;
    if (k.data != MODERATE) {
      EXPECT_GT(at_the_rails, 0) << k.channels << " ch, n " << k.n;
    }
    c.release();
  }
}

// Bins of slot 0 from the table, then random bins with random marks; every
// value rounded to the nearest integer (ties to even) and saturated.
TEST_F(BackFft16, InputStageRoundsSplitsAndSaturates) {
  struct Case {
    float value, mark;
    int16_t weak, strong;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The mark selects the path: 0 sends the value to the weak part, a positive mark multiplies it
  // into the strong part, a negative one passes it to the strong part unscaled. So 7.0 with 0.5 is
  // 3.5, a tie that goes to the even 4, and 4e9 with 0.5 still saturates. NaN becomes 0.
  const Case table[] = {{2.5f, 0, 2, 0},        {3.5f, 0, 4, 0},          {-2.5f, 0, -2, 0},
                        {7.0f, 0.5f, 0, 4},     {7.0f, -1, 0, 7},         {-9.4f, -1, 0, -9},
                        {3e9f, 0, 32767, 0},    {-3e9f, 0, -32768, 0},    {4e9f, 0.5f, 0, 32767},
                        {32767.5f, 0, 32767, 0}, {-32768.4f, 0, -32768, 0}, {nan, 0, 0, 0}};
  const int32_t cases = static_cast<int32_t>(std::size(table));
  for (const int32_t channels : {1, 2}) {
    build(channels, 6);
    // An odd number of bins inside the passband.
    fft1_first_bin = 1;
    fft1_last_bin = fft1_size - 3;
    // Starting at the second transform shows that the stage reads from this position and not from
    // the start of the buffer.
    fft1_back_rd = fft1_transform_floats;
    float* slot = c.chain.slot(1);
    std::mt19937 gen(channels);
    // The values go beyond the 16-bit range so that random bins saturate too, and the marks cover
    // both signs.
    std::uniform_real_distribution<float> value(-40000, 40000), mark(-0.5f, 1.0f);
    for (int32_t k = 0; k < fft1_size; k++) {
      const int32_t row = k - fft1_first_bin;
      const bool listed = row >= 0 && row < cases;
      fft1_strong_mark[k] = listed ? table[row].mark : (k % 3 == 0 ? 0.0f : mark(gen));
      for (int32_t v = 0; v < 2 * channels; v++) slot[2 * channels * k + v] = listed ? table[row].value : value(gen);
    }
    // Filled with ones, so that bins outside the passband and the unused half of each bin pass
    // only if the stage really writes zeros there.
    std::fill(back_input_int16, back_input_int16 + 4 * channels * fft1_size, 1);
    run_input_stage();
    int32_t weak = 0;
    for (int32_t k = 0; k < fft1_size; k++) {
      const bool inside = k >= fft1_first_bin && k <= fft1_last_bin;
      const float m = fft1_strong_mark[k];
      // Counted by position and mark alone: a weak bin counts even if its value rounds to 0, as
      // the NaN does.
      weak += inside && m == 0;
      const int16_t* p = back_input_int16 + 4 * channels * k;
      for (int32_t v = 0; v < 2 * channels; v++) {
        const float x = slot[2 * channels * k + v];
        const int16_t want_weak = inside && m == 0 ? rounded(x) : 0;
        const int16_t want_strong = !inside || m == 0 ? 0 : rounded(m > 0 ? x * m : x);
        ASSERT_EQ(p[v], want_weak) << channels << " ch, bin " << k;
        ASSERT_EQ(p[2 * channels + v], want_strong) << channels << " ch, bin " << k;
      }
      const int32_t row = k - fft1_first_bin;
      // The hand-written results guard against an error in rounded(), on which the comparison
      // above relies.
      if (row >= 0 && row < cases) {
        EXPECT_EQ(p[0], table[row].weak) << table[row].value << " mark " << table[row].mark;
        EXPECT_EQ(p[2 * channels], table[row].strong) << table[row].value << " mark " << table[row].mark;
      }
    }
    EXPECT_EQ(back_weak_bins, weak);
    EXPECT_EQ(fft1_back_rd, 2 * fft1_transform_floats);
    c.release();
  }
}

TEST_F(BackFft16, ASingleWeakBinGivesItsToneAttenuated) {
  build(1, 8, 2);
  const int32_t n = fft1_size, k0 = 5;
  c.chain.slot(0)[2 * k0] = 1000;
  back_transform_fft1();
  for (int32_t m = 0; m < n; m++) {
    // A bin of 1000 attenuated by 2^2 has amplitude 250 in every sample.
    const std::complex<double> want = std::polar(250.0, -2 * M_PI * k0 * m / n);
    const int16_t* x = c.sample16(m);
    EXPECT_NEAR(x[0], want.real(), 2) << m;
    EXPECT_NEAR(x[1], want.imag(), 2) << m;
    EXPECT_EQ(x[2], 0) << m;
    EXPECT_EQ(x[3], 0) << m;
  }
  EXPECT_EQ(c.sample16(0)[0], 248) << "the products run low";
  EXPECT_EQ(timf2_wr, 4 * n);
}

// Every sample and power entry of the ring against the model: those written
// and those left alone, across the ring's end where the block reaches it.
TEST_F(BackFft16, StoringMatchesTheScalarModel) {
  struct Case {
    int32_t channels, interleave, first_sample;
    Data data;
  };
  constexpr int32_t samples = 256;
  // A block of 64 from sample 192 ends exactly at the ring's end. With P = 32 from 224 the added
  // half ends there and the copied half starts again at sample 0. The cases with P = 20 and 22
  // cross the end in mid-block, at even and odd distances.
  for (const Case k : {Case{1, 0, 3 * 64, FULL_RANGE}, {2, 0, 3 * 64, EXTREMES}, {1, 32, 224, EXTREMES},
                       {2, 32, 96, FULL_RANGE}, {1, 20, samples - 20, FULL_RANGE}, {1, 22, samples - 10, MODERATE},
                       {2, 22, samples - 9, MODERATE}, {2, 20, 40, EXTREMES}}) {
    build(k.channels, 6, 2, k.interleave, samples);
    make_window_int16(WINDOW_INVERSE, fft1_size, 3, back_inverse_window_int16);
    const Points z = random_points(point_count(), k.data, k.interleave + k.channels);
    put_points(z, back_work_int16);
    // Random old contents give ADD something to add to and make any write outside the block
    // visible.
    Points ring = random_points(samples * parts(), k.data, 7 * k.channels);
    if (k.interleave == fft1_size / 2) {
      // Forces one sum past the range, 30000 + 10000, whatever the random data hold.
      ring[k.first_sample * parts()] = {30000, 0};
      back_work_int16[0] = 10000;
    }
    put_points(ring, timf2_int16);
    std::vector<uint32_t> power(samples);
    for (int32_t s = 0; s < samples; s++) power[s] = timf2_power_u32[s] = 1000u + s;
    // The write position counts 16-bit values, 4 per channel and sample: real and imaginary, weak
    // and strong.
    timf2_wr = 4 * k.channels * k.first_sample;
    overlap_add_timf2_mmx();
    // Read from the work buffer and not taken from z, because the forced 10000 was put only there.
    Points want_z = points_at(back_work_int16, point_count());
    reference_store(want_z, parts(), k.interleave, k.first_sample, ring, power);
    const std::string name = std::to_string(k.channels) + " ch, P " + std::to_string(k.interleave);
    EXPECT_EQ(points_at(timf2_int16, samples * parts()), ring) << name;
    EXPECT_EQ(std::vector<uint32_t>(timf2_power_u32, timf2_power_u32 + samples), power) << name;
    if (k.interleave == fft1_size / 2) {
      EXPECT_EQ(c.sample16(k.first_sample)[0], 32767) << "30000 + 10000";
    }
    EXPECT_EQ(timf2_wr, 4 * k.channels * k.first_sample) << "the caller moves it";
    // What the room test before each block counts on.
    const int32_t n = fft1_size, p = k.interleave;
    // With P half a block the extent is still the whole block, since the second half is written as
    // well. For one channel and P = 20 it is 4 * 45 = 180 values.
    EXPECT_EQ(timf2_block_extent(), 4 * k.channels * (p == 0 || p == n / 2 ? n : n - p + 1)) << name;
    c.release();
  }
}

// A full-scale negative pair in both channels: each channel's power is
// halved as an unsigned sum.
TEST_F(BackFft16, TwoChannelPowerOfFullScaleNegativeValues) {
  build(2, 6, 2, 32);
  std::fill(back_work_int16, back_work_int16 + 8 * fft1_size, -32768);
  // The first half of the block is added to the ring, so zeros there keep the full-scale values
  // unchanged.
  std::fill(timf2_int16, timf2_int16 + timf2_values, 0);
  overlap_add_timf2_mmx();
  EXPECT_EQ(timf2_power_u32[0], 2u << 30) << "2^31 / 2 per channel";
}

}  // namespace
