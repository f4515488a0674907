// The 16-bit kernels of the second FFT against a transform built from the
// scalar model of the 16-bit rules, bit for bit, in the processor's lanes
// and in the portable ones.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "frame/run_state.h"
#include "int16_reference.h"
#include "wideband/fft2_mmx_kernels.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace int16_reference {
static void PrintTo(const Complex16& v, std::ostream* os) { *os << "(" << v.re << ", " << v.im << ")"; }
}  // namespace int16_reference

namespace {

namespace r = int16_reference;
using r::Complex16;

int32_t bit_reversed(int32_t i, int32_t bits) {
  int32_t b = 0;
  for (int32_t k = 0; k < bits; k++) b |= ((i >> k) & 1) << (bits - 1 - k);
  return b;
}

// One transform: a timf2 ring of two transforms whose window reads across
// the ring's end, slot 1 of a two-slot fft2 ring, and the tables as the
// buffer set-up makes them.
class Fft2Kernels : public ::testing::Test {
 protected:
  int32_t rf = 1;
  int32_t n = 4;
  int32_t size = 16;
  std::vector<int16_t> ring, bins, window, window_reversed;
  std::vector<int32_t> bitrev;
  std::vector<SinCos16> table;
  const int32_t saved_mmx = mmx_present;

  void set_up(int32_t channels, int32_t log2_size, int32_t window_power = 0) {
    rf = channels;
    n = log2_size;
    size = 1 << n;
    fft2_size = size;
    fft2_n = n;
    fft2_index = 1;
    ring.assign(4 * rf * 2 * size, 0);
    timf2_int16 = ring.data();
    timf2_mask = static_cast<int32_t>(ring.size()) - 1;
    timf2_fft2_rd = 4 * rf * (size + size / 2);
    bins.assign(2 * 2 * rf * size, 0);
    fft2_int16 = bins.data();
    bitrev.resize(size);
    for (int32_t i = 0; i < size; i++) bitrev[i] = bit_reversed(i, n) * 8 * rf;
    fft2_bitrev_i32 = bitrev.data();
    table.resize(size / 2);
    make_sincos_table_int16(size, table.data());
    fft2_sincos_int16 = table.data();
    window.assign(size, 0);
    window_reversed.assign(size, 0);
    if (window_power != 0) make_window_int16(0, size, window_power, window.data());
    for (int32_t i = 0; i < size; i++) window_reversed[i] = window[bit_reversed(i, n)];
    fft2_window_int16 = window_reversed.data();
  }

  void TearDown() override {
    timf2_int16 = nullptr;
    fft2_int16 = nullptr;
    fft2_bitrev_i32 = nullptr;
    fft2_sincos_int16 = nullptr;
    fft2_window_int16 = nullptr;
    fft2_index = 0;
    timf2_fft2_rd = 0;
    rx_chain_sizes = RxChainSizes{};
    mmx_present = saved_mmx;
  }

  // Sample t of the transform window.
  int16_t* sample(int32_t t) { return ring.data() + ((timf2_fft2_rd + 4 * rf * t) & timf2_mask); }
  int16_t* point(int32_t m, int32_t c) { return bins.data() + 2 * rf * (size + m) + 2 * c; }
  Complex16 bin(int32_t m, int32_t c) { return {point(m, c)[0], point(m, c)[1]}; }

  // The kernels in the step machine's order.
  void run_kernels(bool windowed, int32_t att) {
    struct Kernels {
      void (*input)();
      void (*input_windowed)();
      void (*plain)();
      void (*half)();
      void (*quarter)();
      void (*last)();
    };
    static const Kernels kernels[2] = {
        {fft2_input_mmx, fft2_input_mmx_win, fft2_pass_mmx, fft2_pass_half_mmx, fft2_pass_quarter_mmx,
         fft2_final_pass_mmx},
        {fft2_input_twin_mmx, fft2_input_twin_mmx_win, fft2_twin_pass_mmx, fft2_twin_pass_half_mmx,
         fft2_twin_pass_quarter_mmx, fft2_twin_final_pass_mmx}};
    const Kernels& k = kernels[rf - 1];
    fft2_tw_step = size / 16;
    fft2_span = 8 * rf;
    fft2_group = 32 * rf;
    (windowed ? k.input_windowed : k.input)();
    const int32_t switch_pass = n - att - 1;
    for (int32_t p = 2; p < n - 2; p += 2) (p < switch_pass ? k.plain : p == switch_pass ? k.half : k.quarter)();
    k.last();
  }

  // The model: the first stage on the bit-reversed samples, the radix-4
  // passes with their halvings, the last pass and the negated real parts.
  std::vector<Complex16> reference(int32_t c, bool windowed, int32_t att) {
    std::vector<Complex16> z(size), y(size);
    for (int32_t t = 0; t < size; t++) {
      const int16_t* s = sample(t);
      Complex16 v = r::add({s[2 * c], s[2 * c + 1]}, {s[2 * rf + 2 * c], s[2 * rf + 2 * c + 1]});
      const int shift = rf == 2 ? 14 : 13;
      if (windowed) v = {r::windowed(v.re, window[t], shift), r::windowed(v.im, window[t], shift)};
      z[t] = v;
    }
    for (int32_t g = 0; g < size; g += 4) {
      Complex16 x[4];
      for (int32_t j = 0; j < 4; j++) x[j] = z[bit_reversed(g + j, n)];
      const Complex16 a = r::add(x[0], x[1]), b = r::sub(x[0], x[1]);
      const Complex16 cc = r::add(x[2], x[3]), jd = r::times_j(r::sub(x[2], x[3]));
      y[g] = r::conj(r::add(a, cc));
      y[g + 1] = r::conj(r::add(b, jd));
      y[g + 2] = r::conj(r::sub(a, cc));
      y[g + 3] = r::conj(r::sub(b, jd));
    }
    const int32_t switch_pass = n - att - 1;
    for (int32_t p = 2; p < n - 2; p += 2) radix4(y, 4 << p, p < switch_pass ? 0 : p == switch_pass ? 1 : 2);
    if (n % 2 == 0) {
      radix4(y, size, 2);
    } else {
      for (int32_t i = 0; i < size / 2; i++) {
        const Complex16 h = r::shift_down(y[i], 1);
        const Complex16 t = r::twiddle(y[i + size / 2], table[i].cos, table[i].sin, 16);
        y[i] = r::add(h, t);
        y[i + size / 2] = r::sub(h, t);
      }
    }
    for (Complex16& v : y) v.re = rf == 1 ? r::neg_wrapping(v.re) : r::sat(-int32_t{v.re});
    return y;
  }

  void radix4(std::vector<Complex16>& y, int32_t length, int32_t halvings) {
    const int32_t q = length / 4, step = size / length;
    for (int32_t g = 0; g < size; g += length) {
      for (int32_t k = 0; k < q; k++) {
        const SinCos16 &w1 = table[k * step], &w2 = table[2 * k * step];
        Complex16 a = y[g + k], b = y[g + k + q], c = y[g + k + 2 * q], d = y[g + k + 3 * q];
        if (halvings == 2) {
          a = r::shift_down(a, 1);
          c = r::shift_down(c, 1);
        }
        b = r::twiddle(b, w2.cos, w2.sin, halvings == 2 ? 16 : 15);
        d = r::twiddle(d, w2.cos, w2.sin, halvings == 2 ? 16 : 15);
        Complex16 s = r::add(a, b), e = r::sub(a, b);
        const Complex16 t1 = r::twiddle(r::add(c, d), w1.cos, w1.sin, halvings ? 16 : 15);
        const Complex16 minus_j_t2 = r::times_minus_j(r::twiddle(r::sub(c, d), w1.cos, w1.sin, halvings ? 16 : 15));
        if (halvings) {
          s = r::shift_down(s, 1);
          e = r::shift_down(e, 1);
        }
        y[g + k] = r::add(s, t1);
        y[g + k + q] = r::add(e, minus_j_t2);
        y[g + k + 2 * q] = r::sub(s, t1);
        y[g + k + 3 * q] = r::sub(e, minus_j_t2);
      }
    }
  }
};

struct Case {
  int32_t channels;
  int32_t n;
  int32_t att;
  int32_t window_power;
  int32_t amplitude;  // timf2 values in -amplitude .. amplitude - 1
};
void PrintTo(const Case& k, std::ostream* os) {
  *os << k.channels << " ch, n " << k.n << ", att " << k.att << ", window " << k.window_power << ", amplitude "
      << k.amplitude;
}

class Fft2KernelsAgainstModel : public Fft2Kernels, public ::testing::WithParamInterface<Case> {};

TEST_P(Fft2KernelsAgainstModel, BitExactInBothLanes) {
  const Case k = GetParam();
  set_up(k.channels, k.n, k.window_power);
  std::mt19937 gen(k.n * 100 + k.att * 10 + k.channels);
  std::uniform_int_distribution<int32_t> value(-k.amplitude, k.amplitude - 1);
  for (int16_t& v : ring) v = static_cast<int16_t>(value(gen));
  const bool windowed = k.window_power != 0;
  std::vector<std::vector<Complex16>> want;
  for (int32_t c = 0; c < rf; c++) want.push_back(reference(c, windowed, k.att));
  for (const int32_t lanes : {0, 1}) {
    mmx_present = lanes;
    std::fill(bins.begin(), bins.end(), 0);
    run_kernels(windowed, k.att);
    int32_t wrong = 0, first = -1;
    for (int32_t c = 0; c < rf; c++)
      for (int32_t m = 0; m < size; m++)
        if (!(bin(m, c) == want[c][m]) && wrong++ == 0) first = m;
    EXPECT_EQ(wrong, 0) << "mmx_present " << lanes << ", first wrong bin " << first;
  }
}

// Full-scale values saturate from the first sums on; the small ones only
// where a late pass without enough attenuation overflows. Odd and even
// log2 sizes, plain, half and quarter passes, with and without window; 2^10
// and 2^11 gather the twiddles of a pass in several chunks.
INSTANTIATE_TEST_SUITE_P(Cases, Fft2KernelsAgainstModel,
                         ::testing::Values(Case{1, 4, 2, 0, 32768}, Case{2, 4, 2, 2, 32768}, Case{1, 5, 2, 2, 300},
                                           Case{2, 5, 1, 0, 32768}, Case{1, 6, 3, 0, 32768}, Case{2, 6, 2, 1, 300},
                                           Case{1, 7, 3, 2, 32768}, Case{2, 7, 5, 0, 300}, Case{1, 8, 0, 0, 300},
                                           Case{2, 8, 4, 3, 32768}, Case{1, 10, 8, 0, 32768},
                                           Case{2, 10, 3, 2, 300}, Case{1, 11, 6, 2, 300},
                                           Case{2, 11, 9, 0, 32768}));

// A real part of -32768 before the last negation: the one-channel kernel
// negates in two's complement, the two-channel one saturates.
TEST_F(Fft2Kernels, NegationOfMinus32768InTheLastPass) {
  for (const auto& [channels, want] : {std::pair{1, -32768}, std::pair{2, 32767}}) {
    for (const int32_t lanes : {0, 1}) {
      mmx_present = lanes;
      set_up(channels, 4);
      for (int32_t t = 0; t < size; t++)
        for (int32_t c = 0; c < rf; c++) sample(t)[2 * c] = -32768;
      run_kernels(false, 2);
      for (int32_t c = 0; c < rf; c++) EXPECT_EQ(bin(0, c).re, want) << channels << " channels, lane " << lanes;
    }
  }
}

// -j t2 of an overloaded t2 keeps its sign: t2 = g W1 saturates to 16 bits
// before the rotation, with one channel as with two.
TEST_F(Fft2Kernels, MinusJTimesAnOverloadedT2KeepsItsSign) {
  for (const int32_t channels : {1, 2}) {
    for (const int32_t lanes : {0, 1}) {
      mmx_present = lanes;
      set_up(channels, 4);
      // Butterfly k = 1 of the 16-point group: only c is non-zero, so
      // g = c and t2 = c W1 with W1 = e^(-j 2 pi / 16), whose real part
      // 32767 (cos + sin) needs 17 bits.
      for (int32_t c = 0; c < rf; c++) point(9, c)[0] = point(9, c)[1] = 32767;
      fft2_tw_step = 1;
      fft2_span = 8 * rf;
      fft2_group = 32 * rf;
      (rf == 1 ? fft2_pass_mmx : fft2_twin_pass_mmx)();
      const Complex16 t2 = r::twiddle({32767, 32767}, table[1].cos, table[1].sin, 15);
      ASSERT_EQ(t2.re, 32767);
      for (int32_t c = 0; c < rf; c++) {
        EXPECT_EQ(bin(5, c), (Complex16{t2.im, -32767})) << channels << " channels, lane " << lanes;
        EXPECT_EQ(bin(13, c), (Complex16{static_cast<int16_t>(-t2.im), 32767}));
      }
      EXPECT_EQ(fft2_group, 128 * rf) << "the next pass's geometry";
      EXPECT_EQ(fft2_span, 32 * rf);
      EXPECT_EQ(fft2_tw_step, 0);
    }
  }
}

}  // namespace
