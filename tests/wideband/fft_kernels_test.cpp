// The portable kernels against a double-precision reference.
#include "wideband/fft_kernels.h"

#include <gtest/gtest.h>

#include <vector>

#include "fft_reference.h"

namespace {

struct Tables {
  std::vector<SinCos> sincos;
  // The entries are 16 bits wide, so the largest index is 65535 and n = 16 is the longest
  // transform these tables can serve.
  std::vector<uint16_t> bitrev;
  // kind 0 tables of an n-bit transform
  explicit Tables(int32_t n, int32_t kind = 0) : sincos(1 << n), bitrev(2 << n) {
    make_fft_tables(kind, n, 1 << n, sincos.data(), bitrev.data());
  }
};

// Lanes lie side by side within each point. With 8 floats and 2 lanes, lane 1 is made of floats 2,
// 3 and 6, 7, which gives 2 points.
std::vector<cdouble> as_complex(const std::vector<float>& v, int32_t lane = 0, int32_t lanes = 1) {
  return points_of(v.data() + 2 * lane, static_cast<int32_t>(v.size()) / (2 * lanes), 2 * lanes);
}

void expect_close(const std::vector<cdouble>& got, const std::vector<cdouble>& want,
                  const char* what) {
  // max_difference stops at the shorter vector, so without this check a result that is too short
  // could pass. The tolerance below is relative to the largest bin, because single-precision
  // errors grow with the size of the values.
  ASSERT_EQ(got.size(), want.size());
  EXPECT_LE(max_difference(got, want), 1e-5 * max_magnitude(want)) << what << " " << want.size();
}

TEST(FftReference, MatchesTheDefinition) {
  std::vector<float> v = random_floats(2 * 64, 1);
  std::vector<cdouble> x = as_complex(v);
  std::vector<cdouble> direct(64);
  for (int k = 0; k < 64; k++) {
    // The plain sum over all 64 x 64 products shares no butterfly or reordering with
    // reference_dft, so an error there can't hide in both.
    for (int t = 0; t < 64; t++) direct[k] += x[t] * std::polar(1.0, -2 * M_PI * t * k / 64);
  }
  EXPECT_LE(max_difference(reference_dft(x), direct), 1e-9 * max_magnitude(direct));
}

TEST(FftRadix2, CompleteTransformsMatchTheReference) {
  // Even and odd values of n are both tried, for kernels that may treat passes in pairs.
  for (int32_t n : {6, 7, 10, 13}) {
    const int32_t size = 1 << n;
    Tables t(n);
    std::vector<float> v = random_floats(2 * size, n);
    std::vector<cdouble> x = as_complex(v);

    std::vector<float> fwd = v;
    fft_radix2_dif_fwd(size, n, fwd.data(), t.sincos.data(), t.bitrev.data(), 0);
    expect_close(as_complex(fwd), reference_dft(x, -1), "forward");

    std::vector<float> inv = v;
    fft_radix2_dif_inv(size, n, inv.data(), t.sincos.data(), t.bitrev.data(), 1);
    expect_close(as_complex(inv), reference_dft(x, +1), "inverse");

    // Same order as the 16-bit table, widened for the kernel that takes 32-bit indices.
    std::vector<int32_t> rev32(t.bitrev.begin(), t.bitrev.begin() + size);
    std::vector<float> plus = v;
    fft_radix2_dif_fwd_i32(size, n, plus.data(), t.sincos.data(), rev32.data(), 0);
    // In spite of the fwd in its name, this kernel is held to the positive exponent, the same sign
    // as the inverse above.
    expect_close(as_complex(plus), reference_dft(x, +1), "32-bit table");

    std::vector<float> twin = random_floats(4 * size, n + 100);
    std::vector<float> twin_out = twin;
    fft_twin_radix2_dif_fwd(size, n, twin_out.data(), t.sincos.data(), t.bitrev.data(), 0);
    // The lanes hold unrelated random data and each is compared with its own transform, so any
    // mixing between them shows up.
    for (int32_t lane = 0; lane < 2; lane++) {
      expect_close(as_complex(twin_out, lane, 2), reference_dft(as_complex(twin, lane, 2)), "twin");
    }
  }
}

TEST(FftRadix2, ImpulseAndRoundTrips) {
  const int32_t n = 9, size = 1 << n;
  Tables t(n);
  std::vector<float> impulse(2 * size, 0.0f);
  impulse[0] = 1;
  fft_radix2_dif_fwd(size, n, impulse.data(), t.sincos.data(), t.bitrev.data(), 0);
  for (int32_t i = 0; i < size; i++) {
    // Exact equality is possible here: each butterfly only adds 0 to 1 or multiplies 1 by the
    // twiddle of angle 0, so nothing is rounded.
    EXPECT_EQ(impulse[2 * i], 1.0f);
    EXPECT_EQ(impulse[2 * i + 1], 0.0f);
  }

  std::vector<float> v = random_floats(2 * size, 5);
  std::vector<float> back = v;
  fft_radix2_dif_fwd(size, n, back.data(), t.sincos.data(), t.bitrev.data(), 0);
  fft_radix2_dif_inv(size, n, back.data(), t.sincos.data(), t.bitrev.data(), 0);
  // Neither float transform divides by the length, so the round trip returns the input times 512.
  for (int32_t i = 0; i < 2 * size; i++) EXPECT_NEAR(back[i], size * v[i], 1e-3 * size);

  std::vector<SinCosDbl> d(size / 2);
  make_sincos_table_dbl(0, size, d.data());
  std::vector<double> dv(v.begin(), v.end());
  std::vector<double> dback = dv;
  fft_radix2_dif_fwd_dbl(size, n, dback.data(), d.data(), t.bitrev.data());
  std::vector<cdouble> want = reference_dft(as_complex(v));
  for (int32_t k = 0; k < size; k++) {
    EXPECT_NEAR(dback[2 * k], want[k].real(), 1e-8);
    EXPECT_NEAR(dback[2 * k + 1], want[k].imag(), 1e-8);
  }
  fft_radix2_dif_inv_dbl(size, n, dback.data(), d.data(), t.bitrev.data());
  // The double-precision inverse does scale by 1/size, unlike the float one, so the round trip
  // gives back the input itself.
  for (int32_t i = 0; i < 2 * size; i++) EXPECT_NEAR(dback[i], dv[i], 1e-9);
}

TEST(FftRadix2, MiddlePassesBetweenTheCallersFirstAndLastPass) {
  for (int32_t n : {6, 11}) {
    const int32_t size = 1 << n, half = size / 2;
    Tables t(n);
    std::vector<float> v = random_floats(2 * size, 40 + n);
    std::vector<cdouble> x = as_complex(v), work(size);
    // fft_radix2_dif_passes does only the n - 2 passes in the middle. The caller must first put
    // the sums in the lower half and the twiddled differences in the upper half, as here.
    for (int32_t k = 0; k < half; k++) {  // the first pass, twiddle e^(+j theta)
      work[k] = x[k] + x[k + half];
      work[k + half] = (x[k] - x[k + half]) * cdouble(t.sincos[k].cos, t.sincos[k].sin);
    }
    std::vector<float> data(2 * size);
    for (int32_t i = 0; i < size; i++)
      data[2 * i] = work[i].real(), data[2 * i + 1] = work[i].imag();
    fft_radix2_dif_passes(size, n, data.data(), t.sincos.data(), 0);
    std::vector<cdouble> out(size);
    for (int32_t m = 0; m < size; m += 2) {  // the last pass, then natural order
      cdouble a(data[2 * m], data[2 * m + 1]), b(data[2 * m + 2], data[2 * m + 3]);
      // Neighbours m and m + 1 end up half the length apart. With 8 points, positions 2 and 3 go
      // to bins 2 and 6.
      out[t.bitrev[m]] = a + b;
      out[t.bitrev[m + 1]] = a - b;
    }
    expect_close(out, reference_dft(x, +1), "passes");
  }
}

// The caller's part of the radix-4 transform: bit-reversed order and the
// 4-point forward transform of each group.
std::vector<cdouble> radix4_first_stage(const std::vector<cdouble>& x, const uint16_t* bitrev) {
  std::vector<cdouble> y(x.size());
  const cdouble j(0, 1);
  for (size_t g = 0; g < x.size(); g += 4) {
    // Bit-reversed order puts points half a transform apart next to each other: for 16 points the
    // first group is 0, 8, 4, 12. That is why x0 pairs with x1 and x2 with x3, and why the -j goes
    // with d for the forward sign.
    cdouble x0 = x[bitrev[g]], x1 = x[bitrev[g + 1]], x2 = x[bitrev[g + 2]], x3 = x[bitrev[g + 3]];
    cdouble a = x0 + x1, b = x0 - x1, c = x2 + x3, d = x2 - x3;
    y[g] = a + c, y[g + 1] = b - j * d, y[g + 2] = a - c, y[g + 3] = b + j * d;
  }
  return y;
}

// Position m holds conj(X[(m + N/2) mod N]).
std::vector<cdouble> fft1_order(const std::vector<cdouble>& spectrum) {
  size_t size = spectrum.size();
  std::vector<cdouble> out(size);
  // With 8 points, position 4 holds the zero frequency and position 0 holds the conjugate of X[4].
  for (size_t m = 0; m < size; m++) out[m] = std::conj(spectrum[(m + size / 2) % size]);
  return out;
}

TEST(FftRadix4, PassesGiveTheConjugatedHalfExchangedSpectrum) {
  // After the radix-4 stages an odd n leaves a factor of two over, as in 128 = 4 x 4 x 4 x 2, so
  // odd and even lengths both have to be tried.
  for (int32_t n : {3, 4, 5, 6, 7, 12, 16}) {
    const int32_t size = 1 << n;
    Tables t(n);
    std::vector<float> v = random_floats(4 * size, 7 * n);
    std::vector<float> one(2 * size), twin(4 * size);
    std::vector<cdouble> lanes[2] = {as_complex(v, 0, 2), as_complex(v, 1, 2)};
    for (int32_t l = 0; l < 2; l++) {
      std::vector<cdouble> y = radix4_first_stage(lanes[l], t.bitrev.data());
      for (int32_t i = 0; i < size; i++) {
        // A twin point takes four floats, the real and imaginary part of lane 0 and then those of
        // lane 1. The single-lane kernel gets a copy of lane 0 only.
        twin[4 * i + 2 * l] = y[i].real(), twin[4 * i + 2 * l + 1] = y[i].imag();
        if (l == 0) one[2 * i] = y[i].real(), one[2 * i + 1] = y[i].imag();
      }
    }
    fft_radix4_dit_passes(size, n, one.data(), t.sincos.data(), 1);
    expect_close(as_complex(one), fft1_order(reference_dft(lanes[0])), "radix 4");
    fft_twin_radix4_dit_passes(size, n, twin.data(), t.sincos.data(), 0);
    for (int32_t l = 0; l < 2; l++) {
      expect_close(as_complex(twin, l, 2), fft1_order(reference_dft(lanes[l])), "twin radix 4");
    }
  }
}

TEST(FftRadix4, ConstantGoesToTheMiddle) {
  const int32_t n = 8, size = 1 << n;
  Tables t(n);
  std::vector<float> data(2 * size, 0.0f);
  // Four equal ones sum to 4 in the first output of a group and cancel in the other three. The
  // transform then collects 64 groups of 4 into 256 at position 128.
  for (int32_t g = 0; g < size; g += 4) data[2 * g] = 4;  // first stage of all ones
  fft_radix4_dit_passes(size, n, data.data(), t.sincos.data(), 0);
  for (int32_t m = 0; m < size; m++) {
    EXPECT_NEAR(data[2 * m], m == size / 2 ? size : 0, 1e-3) << m;
    EXPECT_NEAR(data[2 * m + 1], 0, 1e-3) << m;
  }
}

TEST(FftSplitRadix, RealTransformInHalfComplexOrder) {
  for (int32_t log_m : {1, 2, 3, 4, 5, 6, 11, 16}) {
    const int32_t m = 1 << log_m;
    std::vector<SinCos> table(m / 2 + 1);
    std::vector<uint16_t> rev(m);
    make_sincos_table(2, m / 2, table.data());
    make_bitrev_table(BITREV_PLAIN, log_m, m, rev.data());
    std::vector<float> x = random_floats(m, log_m);
    std::vector<float> data(m);
    // The kernel works in place and expects its input already in bit-reversed order; the output
    // comes out in natural order.
    for (int32_t i = 0; i < m; i++) data[rev[i]] = x[i];
    fft_split_radix_real(data.data(), m, log_m - 1, table.data());
    std::vector<cdouble> cx(x.begin(), x.end());
    std::vector<cdouble> want = reference_dft(cx);
    std::vector<cdouble> got(m / 2 + 1);
    for (int32_t k = 0; k <= m / 2; k++) {
      // Real parts lie at k and imaginary parts at m - k, so with m = 8 bin 3 is data[3] and
      // data[5]. Bins 0 and m/2 of a real signal have no imaginary part, and their slots hold
      // none.
      got[k] = {data[k], k == 0 || k == m / 2 ? 0.0f : data[m - k]};
    }
    // The bins above m/2 are conjugates of those below for real input, so they are dropped from
    // the comparison.
    want.resize(m / 2 + 1);
    expect_close(got, want, "split radix");
  }
}

TEST(FftSplitRadix, CosineGivesHalfTheLengthAtItsBin) {
  const int32_t log_m = 10, m = 1 << log_m, k0 = 37;
  std::vector<SinCos> table(m / 2);
  std::vector<uint16_t> rev(m);
  make_sincos_table(2, m / 2, table.data());
  make_bitrev_table(BITREV_PLAIN, log_m, m, rev.data());
  std::vector<float> data(m);
  for (int32_t i = 0; i < m; i++)
    data[rev[i]] = static_cast<float>(std::cos(2 * M_PI * k0 * i / m));
  fft_split_radix_real(data.data(), m, log_m - 1, table.data());
  // A cosine of amplitude 1 splits evenly between bins 37 and -37, which leaves 512 in the real
  // part of bin 37. The second loop covers the imaginary parts, which must vanish because the
  // phase is zero.
  for (int32_t k = 0; k <= m / 2; k++) EXPECT_NEAR(data[k], k == k0 ? m / 2 : 0, 1e-3) << k;
  for (int32_t k = m / 2 + 1; k < m; k++) EXPECT_NEAR(data[k], 0, 1e-3) << k;
}

TEST(FftKernels, SwapHalves) {
  std::vector<float> v = {1, 2, 3, 4, 5, 6, 7, 8};
  swap_fft_halves(4, v.data());
  // The length counts complex points, so a call with 4 exchanges floats 0 to 3 with floats 4 to 7.
  EXPECT_EQ(v, (std::vector<float>{5, 6, 7, 8, 1, 2, 3, 4}));
}

}  // namespace
