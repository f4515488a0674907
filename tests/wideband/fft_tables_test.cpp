// Windows, sine/cosine tables and bit-reverse tables.
#include "wideband/fft_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support.h"

namespace {

// Prefills the table with -7, a value that none of these windows contains, so a test can tell
// entries that make_window wrote from those it left alone. The caller picks the length, which must
// cover all that the layout writes.
std::vector<float> window_of(int32_t layout, int32_t n, int32_t power, size_t length) {
  std::vector<float> w(length, -7.0f);
  make_window(layout, n, power, w.data());
  return w;
}

// The two erfc edge layouts tested further down are called with power 0 and still fill their
// tables, so the rule holds for layouts 0 to 4 only.
TEST(FftWindow, PowerZeroLeavesTheTableAlone) {
  for (int32_t layout = 0; layout <= 4; layout++) {
    std::vector<float> w = window_of(layout, 64, 0, 130);
    for (float v : w) EXPECT_EQ(v, -7.0f);
  }
}

TEST(FftWindow, SinPowerIsNormalisedToUnitMeanSquare) {
  const int32_t n = 256;
  for (int32_t power : {1, 2, 3, 7}) {
    std::vector<float> w = window_of(WINDOW_FULL, n, power, n);
    EXPECT_EQ(w[0], 0.0f);
    double mean_sq = 0;
    for (float v : w) mean_sq += v * v;
    mean_sq /= n;
    EXPECT_NEAR(mean_sq, 1.0, 0.02) << power;
    // The sine is 1 at n / 2, so dividing by this value cancels the normalising factor and leaves
    // the bare sin^power shape.
    float peak = w[n / 2];
    for (int32_t i = 1; i < n; i++) {
      double shape = std::pow(std::sin(M_PI * i / n), power);
      EXPECT_NEAR(w[i] / peak, shape, 1e-5) << power << " " << i;
      EXPECT_LE(w[i], peak);
    }
  }
}

TEST(FftWindow, LayoutsPlaceTheSameWindow) {
  const int32_t n = 128;
  std::vector<float> full = window_of(WINDOW_FULL, n, 3, n);
  std::vector<float> pairs = window_of(WINDOW_RADIX2_PAIRS, n, 3, n);
  // A half window has n / 2 + 1 points, both ends included; the one extra float is a guard that
  // must keep its -7.
  std::vector<float> half = window_of(WINDOW_HALF, n, 3, n / 2 + 2);
  for (int32_t j = 0; j < n / 2; j++) {
    // Points half a transform apart become neighbours: with n = 128, pairs[0] and pairs[1] are
    // full[0] and full[64], then come full[1] and full[65].
    EXPECT_EQ(pairs[2 * j], full[j]);
    EXPECT_EQ(pairs[2 * j + 1], full[j + n / 2]);
  }
  for (int32_t i = 0; i <= n / 2; i++) EXPECT_EQ(half[i], full[i]);
  EXPECT_EQ(half[n / 2 + 1], -7.0f);
  // The half of the double window is the rising half of a 2n-point window.
  std::vector<float> twice = window_of(WINDOW_FULL, 2 * n, 3, 2 * n);
  std::vector<float> half_double = window_of(WINDOW_HALF_DOUBLE, n, 3, n + 2);
  for (int32_t i = 0; i <= n; i++) EXPECT_EQ(half_double[i], twice[i]);
  EXPECT_EQ(half_double[n + 1], -7.0f);
}

TEST(FftWindow, InverseLayoutIsTheUnnormalisedReciprocal) {
  const int32_t n = 64;
  std::vector<float> inv = window_of(WINDOW_INVERSE, n, 2, n / 2 + 2);
  EXPECT_EQ(inv[0], 1.0f);  // although the window is 0 there
  for (int32_t i = 1; i <= n / 2; i++) {
    EXPECT_NEAR(1.0 / inv[i], std::pow(std::sin(M_PI * i / n), 2), 1e-6);
  }
  EXPECT_EQ(inv[n / 2 + 1], -7.0f);
}

// The step loses a factor for each shorter size: 0.3125 at n = 256, about 0.533 at 100 and about
// 0.627 at 50.
TEST(FftWindow, ErfcEdgeStepShrinksForShortWindows) {
  // Without normalisation (reciprocal layout) the values are 0.5 erfc(3.6 - i s).
  for (auto [n, step] : {std::pair{256, 80.0 / 256}, std::pair{100, 80.0 / 100 * 2 / 3},
                         std::pair{50, 80.0 / 50 * 2 / 3 * 10 / 17}}) {
    std::vector<float> inv = window_of(WINDOW_INVERSE, n, 9, n / 2 + 1);
    for (int32_t i : {1, n / 4, n / 2}) {
      EXPECT_NEAR(1.0 / inv[i], 0.5 * std::erfc(3.6 - i * step), 1e-6) << n << " " << i;
    }
  }
}

TEST(FftWindow, GaussianEdgeValue) {
  const int32_t n = 512;
  std::vector<float> w = window_of(WINDOW_HALF, n, 8, n / 2 + 1);
  EXPECT_NEAR(w[0] / w[n / 2], 2.46e-8, 0.01e-8);
  // The base is 2.7, not e: e to the -17.64 is about 2.18e-8, which this tolerance would reject.
  EXPECT_NEAR(w[0] / w[n / 2], std::pow(2.7, -4.2 * 4.2), 1e-11);
}

TEST(FftWindow, ErfcEdgeTables) {
  const int32_t n = 64;
  std::vector<float> edge = window_of(WINDOW_ERFC_EDGE, n, 0, n);
  for (int32_t i = 0; i <= n / 2; i++) {
    EXPECT_FLOAT_EQ(edge[i], 0.5 * std::erfc(3.2 - i * 13.0 / n));
  }
  std::vector<float> inv = window_of(WINDOW_ERFC_INVERSE, n, 0, n);
  for (int32_t j = 0; j < n / 2; j++) {
    // The 0.0005 bounds the reciprocal where the edge is almost zero: edge[0] is about 3e-6, which
    // gives roughly 3.95e6. The table is mirrored, so entries 0 and 63 are equal.
    float expect = 1.0f / ((edge[j] + 0.0005f) * (edge[j] + 0.0005f));
    EXPECT_FLOAT_EQ(inv[j], expect);
    EXPECT_FLOAT_EQ(inv[n - 1 - j], expect);
  }
}

TEST(FftWindow, SixteenBitForms) {
  const int32_t n = 64;
  std::vector<int16_t> plain(n, -1);
  make_window_int16(0, n, 1, plain.data());
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[n / 2], 32767);  // 1.0 x 32768.5 is capped
  for (int32_t i = 1; i < n; i++) {
    double v = std::min(32767.0, std::trunc(std::sin(M_PI * i / n) * 32768.5));
    EXPECT_EQ(plain[i], static_cast<int16_t>(v)) << i;
  }
  // Each of the n / 2 + 1 points is stored four times in a row, once per lane.
  std::vector<int16_t> inverse(4 * (n / 2 + 1) + 4, -1);
  make_window_int16(3, n, 1, inverse.data());
  for (int32_t lane = 0; lane < 4; lane++) {
    EXPECT_EQ(inverse[lane], 0);  // the window value 0 at point 0
    // The window is 1 at its middle, so the stored reciprocal is 0.5 x 32512 = 16256.
    EXPECT_EQ(inverse[4 * (n / 2) + lane], 16256);
  }
  std::vector<int16_t> edge(4 * 2049, -1);
  make_window_int16(3, 4096, 1, edge.data());
  // Entry 4 is lane 0 of point 1, the largest reciprocal; this form is capped at 32766, one below
  // the cap of the plain form.
  EXPECT_EQ(edge[4], 32766);  // 0.5 / sin(pi/4096) x 32512 is far above the range
  std::vector<int16_t> untouched(8, -1);
  make_window_int16(0, 8, 0, untouched.data());
  for (int16_t v : untouched) EXPECT_EQ(v, -1);
}

TEST(FftTables, SineCosineTables) {
  const int32_t n = 256;
  std::vector<SinCos> t(n + 1, {-7, -7});
  make_sincos_table(1, n, t.data());
  for (int32_t k = 0; k < n / 2; k++) {
    EXPECT_NEAR(t[k].sin, std::sin(2 * M_PI * k / n), 1e-7);
    EXPECT_NEAR(t[k].cos, std::cos(2 * M_PI * k / n), 1e-7);
  }
  // With first argument 1 only n / 2 entries are written; with 2, below, it is n entries at half
  // the angle step.
  EXPECT_EQ(t[n / 2].sin, -7);
  make_sincos_table(2, n, t.data());  // the table of a transform twice as long
  for (int32_t k = 0; k < n; k++) EXPECT_NEAR(t[k].sin, std::sin(M_PI * k / n), 1e-7);
  EXPECT_EQ(t[n].sin, -7);

  std::vector<SinCosDbl> d(n / 2);
  make_sincos_table_dbl(0, n, d.data());
  for (int32_t k = 0; k < n / 2; k++) EXPECT_NEAR(d[k].cos, std::cos(2 * M_PI * k / n), 1e-15);

  std::vector<SinCos16> s(n / 2);
  make_sincos_table_int16(n, s.data());
  EXPECT_EQ(s[0].cos, 32767);
  EXPECT_EQ(s[0].sin, 0);
  for (int32_t k = 0; k < n / 2; k++) {
    int16_t sn = static_cast<int16_t>(std::trunc(std::sin(2 * M_PI * k / n) * 32767.5));
    EXPECT_EQ(s[k].sin, sn);
    // Values stay within -32767 to 32767, so the negation cannot overflow 16 bits.
    EXPECT_EQ(s[k].neg_sin, -sn);
    EXPECT_EQ(s[k].cos, s[k].cos_again);
  }
  EXPECT_EQ(s[n / 4].sin, 32767);
}

TEST(FftTables, BitReverseKinds) {
  std::vector<uint16_t> t(16);
  make_bitrev_table(BITREV_SWAP_HALVES, 3, 8, t.data());
  // Swapping the halves flips the top bit of the plain reversal: index 1 reverses to 4 and becomes
  // 0, index 0 becomes 4.
  EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 8),
            (std::vector<uint16_t>{4, 0, 6, 2, 5, 1, 7, 3}));
  make_bitrev_table(BITREV_PLAIN, 3, 8, t.data());
  EXPECT_EQ(std::vector<uint16_t>(t.begin(), t.begin() + 8),
            (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
  make_bitrev_table(BITREV_DOUBLE, 3, 8, t.data());  // 4 bits, 16 entries
  // The reversal is over one bit more than the argument 3: 0001 turns into 1000.
  EXPECT_EQ(t[1], 8);
  EXPECT_EQ(t[3], 12);
  EXPECT_EQ(t[15], 15);

  std::vector<int32_t> wide(1 << 17);
  make_bitrev_table_i32(BITREV_PLAIN, 17, 1 << 17, wide.data());  // no 65536 limit
  EXPECT_EQ(wide[1], 1 << 16);
  // Reversing twice gives the index back, which checks entries without a second reversal routine.
  for (int32_t i = 0; i < (1 << 17); i += 999) EXPECT_EQ(wide[wide[i]], i);
}

TEST(FftTables, BitReverseSizeLimit) {
  std::vector<uint16_t> t(70000, 7);
  {
    TmverrRecorder recorder;
    make_bitrev_table(BITREV_PLAIN, 16, 65536, t.data());
    EXPECT_TRUE(recorded_errors().empty());
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[1], 32768);
  }
  // Both sizes are just past 65536 entries, since the double kind makes two per unit of size: 2 x
  // 32769 = 65538.
  for (auto [kind, size] : {std::pair{BITREV_PLAIN, 65537}, std::pair{BITREV_DOUBLE, 32769}}) {
    TmverrRecorder recorder;
    // The accepted call above left 0 in t[0], so the marker is restored before each refused call.
    std::fill(t.begin(), t.end(), 7);
    make_bitrev_table(kind, 16, size, t.data());
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{937});
    EXPECT_EQ(t[0], 7);  // nothing made
  }
}

}  // namespace
