/*
 * Computes the second FFT in 16-bit arithmetic, decimation in time, in place in slot `fft2_index`
 * of `fft2_int16`. The input stage gathers bit-reversed samples from the timf2 ring and writes
 * conjugated 4-point transforms; the middle passes merge groups four at a time; the final pass
 * merges what is left and fixes the signs. The stages are templates over a lane type, chosen at
 * run time, and take the channel count `rf` (1 or 2). The caller sets the group length and twiddle
 * step between the input stage and the first middle pass, and each middle pass advances them, so
 * the order of calls matters.
 */
#include "wideband/fft2_mmx_kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
// Also guards the SseLanes type and its use further down; a build without SSE2 has just the
// portable lanes.
#define FFT2_SSE2_LANES 1
#include <emmintrin.h>
#endif

#include "frame/run_state.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The transforms run on vectors of eight 16-bit lanes: four complex values
// (re, im), that is four points of one channel or two points of two
// channels (channel 1, channel 2).
constexpr int32_t VECTOR_VALUES = 8;

// Gain of a radix-4 pass: 1, 1/2 or 1/4. The halvings are spread over the butterfly's steps, not
// applied to its result.
enum class Scale { plain, half, quarter };
// What happens to the real parts as a pass stores its outputs. The two negations differ just for
// -32768, which stays -32768 when wrapping and becomes 32767 when saturating.
enum class RealParts { keep, negate_wrapping, negate_saturating };
// Lanes of the real or of the imaginary parts.
enum Parity : int32_t { REAL = 0, IMAG = 1 };

inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The portable lanes, one scalar operation per lane. Every operation gives
// what the SSE2 instruction of the same name gives.
struct PortableLanes {
  struct V {
    int16_t v[VECTOR_VALUES];
  };
  // Per complex lane (cos, sin) and (-sin, cos) of its twiddle.
  struct Tw {
    // A product sum of (re, im) with cs gives the new real part and with sc the new imaginary
    // part: x times (cos - j sin).
    V cs, sc;
  };
  template <class F>
  static V each(F f) {
    V r;
    for (int32_t i = 0; i < VECTOR_VALUES; i++) r.v[i] = f(i);
    return r;
  }
  static V load(const int16_t* p) {
    V x;
    std::memcpy(x.v, p, sizeof x.v);
    return x;
  }
  static void store(int16_t* p, const V& x) { std::memcpy(p, x.v, sizeof x.v); }
  static V add(const V& a, const V& b) { return each([&](int32_t i) { return sat16(a.v[i] + b.v[i]); }); }
  static V sub(const V& a, const V& b) { return each([&](int32_t i) { return sat16(a.v[i] - b.v[i]); }); }
  static V half(const V& a) { return each([&](int32_t i) { return static_cast<int16_t>(a.v[i] >> 1); }); }
  static V swap_parts(const V& a) { return each([&](int32_t i) { return a.v[i ^ 1]; }); }
  static V negate(const V& a, Parity parity, bool wrapping) {
    return each([&](int32_t i) {
      if (i % 2 != parity) return a.v[i];
      return wrapping ? static_cast<int16_t>(-a.v[i]) : sat16(-a.v[i]);
    });
  }
  // The sum of both products is formed in 32 bits before the shift, which rounds towards minus
  // infinity. With x = (1000, 0) and cos = 16384 the real part is 16384000 >> 15 = 500, or 250
  // with shift 16.
  static V mul(const V& x, const Tw& w, int32_t shift) {
    V r;
    for (int32_t i = 0; i < VECTOR_VALUES; i += 2) {
      const int32_t re = int32_t{x.v[i]} * w.cs.v[i] + int32_t{x.v[i + 1]} * w.cs.v[i + 1];
      const int32_t im = int32_t{x.v[i]} * w.sc.v[i] + int32_t{x.v[i + 1]} * w.sc.v[i + 1];
      r.v[i] = sat16(re >> shift);
      r.v[i + 1] = sat16(im >> shift);
    }
    return r;
  }
  // Doubles the high half of the product, twice for shift 14, saturating each time, then adds the
  // signed low half shifted right: -4 to 3 for shift 13, -2 to 1 for shift 14. For x = 1000, w =
  // 16384 the high half is 250 and the low half 0, giving 500 or 1000. Both lane types must keep
  // these exact steps to agree.
  static V window(const V& x, const V& w, int32_t shift) {
    return each([&](int32_t i) {
      const int32_t p = int32_t{x.v[i]} * w.v[i];
      const int32_t low = static_cast<int16_t>(p);
      int16_t t = sat16(2 * (p >> 16));
      if (shift == 14) t = sat16(2 * t);
      return sat16(t + (low >> shift));
    });
  }
  // One window entry per sample of the lanes.
  static V window_lanes(const int16_t* w, int32_t rf) {
    return each([&](int32_t i) { return w[i / (2 * rf)]; });
  }
  // Weak plus strong part of the samples of the lanes.
  static V sample_sums(const int16_t* const* s, int32_t rf) {
    // A sample is 2 * rf weak values followed by 2 * rf strong ones. With two channels lane 5
    // belongs to s[1] and is p[1] + p[5].
    const int32_t values = 2 * rf;
    return each([&](int32_t i) {
      const int16_t* p = s[i / values];
      return sat16(p[i % values] + p[values + i % values]);
    });
  }
  // o[j] holds output j of the groups of its lanes; the groups' four
  // points each are stored one after the other.
  static void store_groups(int16_t* y, const V* o, int32_t rf) {
    // Turns lane order into point order. With one channel, lane 2 of o[1] is the real part of
    // group 1, point 1, and goes to y[8 + 2] = y[10].
    const int32_t values = 2 * rf;
    for (int32_t j = 0; j < 4; j++)
      for (int32_t i = 0; i < VECTOR_VALUES; i++) y[(i / values) * 4 * values + j * values + i % values] = o[j].v[i];
  }
  // Entries first, first + step, ... of the complex lanes' points.
  static Tw twiddles(const SinCos16* table, int32_t first, int32_t step, int32_t rf) {
    Tw w;
    for (int32_t i = 0; i < VECTOR_VALUES; i += 2) {
      // With two channels both complex lanes of a point get the same entry, so a vector covers two
      // entries instead of four.
      const SinCos16& e = table[first + (i / 2 / rf) * step];
      w.cs.v[i] = e.cos;
      w.cs.v[i + 1] = e.sin;
      w.sc.v[i] = e.neg_sin;
      w.sc.v[i + 1] = e.cos_again;
    }
    return w;
  }
};

#ifdef FFT2_SSE2_LANES
// Offers the same operations as PortableLanes under the same names, so the stage templates compile
// with either. A change to the arithmetic of one has to be made in the other too.
struct SseLanes {
  using V = __m128i;
  struct Tw {
    __m128i cs, sc;
  };
  static V load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(int16_t* p, V x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
  static V add(V a, V b) { return _mm_adds_epi16(a, b); }
  static V sub(V a, V b) { return _mm_subs_epi16(a, b); }
  static V half(V a) { return _mm_srai_epi16(a, 1); }
  static V swap_parts(V a) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  }
  // (x xor m) - m with m all ones in the chosen lanes: ~x + 1 = -x there.
  static V negate(V a, Parity parity, bool wrapping) {
    // The real part is the lower 16 bits of each 32-bit lane, the imaginary part the upper.
    const V m = _mm_set1_epi32(parity == REAL ? 0x0000ffff : static_cast<int32_t>(0xffff0000u));
    const V flipped = _mm_xor_si128(a, m);
    // For -32768 the flipped value is 32767; adding 1 wraps back to -32768 or saturates at 32767.
    return wrapping ? _mm_sub_epi16(flipped, m) : _mm_subs_epi16(flipped, m);
  }
  static V mul(V x, const Tw& w, int32_t shift) {
    const V count = _mm_cvtsi32_si128(shift);
    const V re = _mm_sra_epi32(_mm_madd_epi16(x, w.cs), count);
    const V im = _mm_sra_epi32(_mm_madd_epi16(x, w.sc), count);
    // Interleaving gives re0, im0, re1, im1 and so on in 32 bits; the pack then saturates them to
    // 16 bits in the same order.
    return _mm_packs_epi32(_mm_unpacklo_epi32(re, im), _mm_unpackhi_epi32(re, im));
  }
  static V window(V x, V w, int32_t shift) {
    V t = _mm_mulhi_epi16(x, w);
    t = _mm_adds_epi16(t, t);
    if (shift == 14) t = _mm_adds_epi16(t, t);
    return _mm_adds_epi16(t, _mm_sra_epi16(_mm_mullo_epi16(x, w), _mm_cvtsi32_si128(shift)));
  }
  static V window_lanes(const int16_t* w, int32_t rf) {
    // The arguments run from the highest lane down, so w[0] lands in the lowest lanes.
    if (rf == 1) return _mm_set_epi16(w[3], w[3], w[2], w[2], w[1], w[1], w[0], w[0]);
    return _mm_set_epi16(w[1], w[1], w[1], w[1], w[0], w[0], w[0], w[0]);
  }
  static V sample_sums(const int16_t* const* s, int32_t rf) {
    if (rf == 1) {
      // Each sample is (weak, strong) as two 32-bit lanes.
      const __m128 s01 = _mm_castsi128_ps(_mm_unpacklo_epi64(load8(s[0]), load8(s[1])));
      const __m128 s23 = _mm_castsi128_ps(_mm_unpacklo_epi64(load8(s[2]), load8(s[3])));
      // The float shuffle picks 32-bit lanes from two registers at once; the casts change no bits.
      // Lanes 0 and 2 are the weak parts, 1 and 3 the strong ones.
      const V weak = _mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(2, 0, 2, 0)));
      const V strong = _mm_castps_si128(_mm_shuffle_ps(s01, s23, _MM_SHUFFLE(3, 1, 3, 1)));
      return _mm_adds_epi16(weak, strong);
    }
    const V a = load(s[0]), b = load(s[1]);
    // The byte shift brings the strong half down onto the weak half; the upper half of each sum is
    // dropped by the unpack.
    return _mm_unpacklo_epi64(_mm_adds_epi16(a, _mm_srli_si128(a, 8)), _mm_adds_epi16(b, _mm_srli_si128(b, 8)));
  }
  static void store_groups(int16_t* y, const V* o, int32_t rf) {
    V g[4];
    if (rf == 1) {
      // A 4 x 4 transpose of complex values: o[j] holds point j of four groups, g[i] the four
      // points of group i.
      const V t0 = _mm_unpacklo_epi32(o[0], o[1]), t1 = _mm_unpacklo_epi32(o[2], o[3]);
      const V t2 = _mm_unpackhi_epi32(o[0], o[1]), t3 = _mm_unpackhi_epi32(o[2], o[3]);
      g[0] = _mm_unpacklo_epi64(t0, t1);
      g[1] = _mm_unpackhi_epi64(t0, t1);
      g[2] = _mm_unpacklo_epi64(t2, t3);
      g[3] = _mm_unpackhi_epi64(t2, t3);
    } else {
      // Here a point fills 64 bits, so g[0] and g[1] form the first group and g[2] and g[3] the
      // second.
      g[0] = _mm_unpacklo_epi64(o[0], o[1]);
      g[1] = _mm_unpacklo_epi64(o[2], o[3]);
      g[2] = _mm_unpackhi_epi64(o[0], o[1]);
      g[3] = _mm_unpackhi_epi64(o[2], o[3]);
    }
    for (int32_t i = 0; i < 4; i++) store(y + i * VECTOR_VALUES, g[i]);
  }
  static Tw twiddles(const SinCos16* table, int32_t first, int32_t step, int32_t rf) {
    // An entry is (cos, sin) and (-sin, cos) as two 32-bit lanes.
    if (rf == 1) {
      const V t01 = _mm_unpacklo_epi32(load8(&table[first]), load8(&table[first + step]));
      const V t23 = _mm_unpacklo_epi32(load8(&table[first + 2 * step]), load8(&table[first + 3 * step]));
      return {_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23)};
    }
    // Doubles each half of the entry, (cos, sin) twice and then (-sin, cos) twice, one copy per
    // channel.
    const V e0 = _mm_shuffle_epi32(load8(&table[first]), _MM_SHUFFLE(1, 1, 0, 0));
    const V e1 = _mm_shuffle_epi32(load8(&table[first + step]), _MM_SHUFFLE(1, 1, 0, 0));
    return {_mm_unpacklo_epi64(e0, e1), _mm_unpackhi_epi64(e0, e1)};
  }

 private:
  // Reads exactly 8 bytes: one table entry, or one one-channel sample with its weak and strong
  // parts.
  static V load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
};
#endif

// Runs `f` with the processor's 16-bit lanes when it has them.
template <class F>
void with_lanes(F&& f) {
#ifdef FFT2_SSE2_LANES
  // `f` is instantiated for both lane types; the object passed in carries no data, just its type.
  if (mmx_present) {
    f(SseLanes{});
    return;
  }
#endif
  f(PortableLanes{});
}

// j(re + j im) = -im + j re, so (3, 4) becomes (-4, 3).
template <class L>
typename L::V times_j(const typename L::V& x) {
  return L::negate(L::swap_parts(x), REAL, false);
}
// -j(re + j im) = im - j re, so (3, 4) becomes (4, -3).
template <class L>
typename L::V times_minus_j(const typename L::V& x) {
  return L::negate(L::swap_parts(x), IMAG, false);
}
template <class L>
typename L::V conj(const typename L::V& x) {
  return L::negate(x, IMAG, false);
}
// The data stay conjugated from the first stage on. Negating the real part of conj(X) = (Xr, -Xi)
// gives (-Xr, -Xi) = -X, which is why the last pass needs no second conjugation.
template <class L>
typename L::V finished(const typename L::V& x, RealParts parts) {
  if (parts == RealParts::keep) return x;
  return L::negate(x, REAL, parts == RealParts::negate_wrapping);
}

// The offset counts int16 values; it is widened to 64 bits before the multiplications.
int16_t* slot(int32_t rf) { return fft2_int16 + static_cast<int64_t>(fft2_index) * 2 * rf * fft2_size; }

// 4-point transforms of the bit-reversed samples, several groups side by
// side in the lanes; the outputs are conjugated.
template <class L>
void first_stage(int32_t rf, bool windowed) {
  using V = typename L::V;
  // Four groups per vector with one channel, two with two. The loop writes whole vectors, so
  // fft2_size / 4 must be a multiple of this.
  const int32_t groups = 4 / rf;
  const int32_t shift = rf == 1 ? 13 : 14;
  const int32_t rd = timf2_fft2_rd;
  int16_t* y = slot(rf);
  for (int32_t g = 0; g < fft2_size / 4; g += groups) {
    V x[4];
    for (int32_t j = 0; j < 4; j++) {
      const int16_t* samples[4];
      int16_t w[4];
      for (int32_t q = 0; q < groups; q++) {
        // The bit reversal is held as byte offsets of int16 samples.
        const int32_t pos = 4 * (g + q) + j;
        // The mask wraps just the start of a sample; its 4 * rf values are then read straight on,
        // so a sample must not straddle the end of the ring.
        samples[q] = timf2_int16 + ((rd + fft2_bitrev_i32[pos] / 2) & timf2_mask);
        // The window is indexed by the bit-reversed position, like the offset table, not by sample
        // time. The zero is a filler that is not used.
        w[q] = windowed ? fft2_window_int16[pos] : int16_t{0};
      }
      x[j] = L::sample_sums(samples, rf);
      if (windowed) x[j] = L::window(x[j], L::window_lanes(w, rf), shift);
    }
    // In bit-reversed order x[0] and x[1] lie half a transform apart, as do x[2] and x[3], so
    // these pairs are combined first.
    const V a = L::add(x[0], x[1]), b = L::sub(x[0], x[1]);
    const V c = L::add(x[2], x[3]), d = L::sub(x[2], x[3]);
    const V jd = times_j<L>(d);
    const V out[4] = {conj<L>(L::add(a, c)), conj<L>(L::add(b, jd)), conj<L>(L::sub(a, c)),
                      conj<L>(L::sub(b, jd))};
    L::store_groups(y + 8 * rf * g, out, rf);
  }
}

// One radix-4 pass over groups of `length` points with twiddle entries
// k * tw_step and 2k * tw_step for butterfly k. The twiddles of up to
// CHUNK butterflies are gathered once for all groups.
template <class L>
void radix4_pass(int32_t rf, int32_t length, int32_t tw_step, Scale scale, RealParts parts) {
  using V = typename L::V;
  // The twiddle arrays hold CHUNK / 2 vectors, enough for the two-channel case, where a vector
  // covers two butterflies.
  constexpr int32_t CHUNK = 64;
  const int32_t per_vector = 4 / rf;
  const int32_t values = 2 * rf;
  // Distance between the four inputs of a butterfly in int16 values: 8 for length 16 with one
  // channel.
  const int32_t quarter = length / 4 * values;
  // A shift of 16 instead of 15 halves a product. `shift1` serves the inner products and `shift2`
  // the outer ones, and each must match the halving of the terms they are added to.
  const int32_t shift1 = scale == Scale::quarter ? 16 : 15;
  const int32_t shift2 = scale == Scale::plain ? 15 : 16;
  typename L::Tw w1[CHUNK / 2], w2[CHUNK / 2];
  int16_t* y = slot(rf);
  for (int32_t k0 = 0; k0 < length / 4; k0 += CHUNK) {
    // Length 16 gives four butterflies: one vector with one channel, two with two. length / 4 must
    // be a multiple of `per_vector`, or the remainder would be left out.
    const int32_t vectors = std::min(CHUNK, length / 4 - k0) / per_vector;
    for (int32_t i = 0; i < vectors; i++) {
      const int32_t k = k0 + i * per_vector;
      w1[i] = L::twiddles(fft2_sincos_int16, k * tw_step, tw_step, rf);
      w2[i] = L::twiddles(fft2_sincos_int16, 2 * k * tw_step, 2 * tw_step, rf);
    }
    for (int32_t g = 0; g < fft2_size; g += length) {
      int16_t* p = y + static_cast<int64_t>(g + k0) * values;
      for (int32_t i = 0; i < vectors; i++, p += VECTOR_VALUES) {
        // All four inputs are loaded before anything is stored, since the outputs overwrite them.
        V a = L::load(p), b = L::load(p + quarter), c = L::load(p + 2 * quarter), d = L::load(p + 3 * quarter);
        // Halving ahead of the sums leaves headroom. Four real inputs of 20000 with twiddles near
        // 1 give about 20000 here, a quarter of 80000, while an unscaled pass would saturate at
        // 32767.
        if (scale == Scale::quarter) {
          a = L::half(a);
          c = L::half(c);
        }
        b = L::mul(b, w2[i], shift1);
        d = L::mul(d, w2[i], shift1);
        V s = L::add(a, b), e = L::sub(a, b);
        const V t1 = L::mul(L::add(c, d), w1[i], shift2);
        const V t2 = L::mul(L::sub(c, d), w1[i], shift2);
        // t1 and t2 were already halved by `shift2`, so s and e are halved to the same scale.
        if (scale != Scale::plain) {
          s = L::half(s);
          e = L::half(e);
        }
        const V mj = times_minus_j<L>(t2);
        L::store(p, finished<L>(L::add(s, t1), parts));
        L::store(p + quarter, finished<L>(L::add(e, mj), parts));
        L::store(p + 2 * quarter, finished<L>(L::sub(s, t1), parts));
        L::store(p + 3 * quarter, finished<L>(L::sub(e, mj), parts));
      }
    }
  }
}

// The radix-2 last pass of an odd log2 size: point i and i + N/2 with
// entry i, halving once.
template <class L>
void radix2_last_pass(int32_t rf, RealParts parts) {
  using V = typename L::V;
  const int32_t values = 2 * rf;
  const int32_t half_values = fft2_size / 2 * values;
  int16_t* y = slot(rf);
  for (int32_t i = 0; i < fft2_size / 2; i += 4 / rf) {
    int16_t* p = y + static_cast<int64_t>(i) * values;
    // The upper input is halved by the shift of 16 in its product, the lower one here, so both
    // terms have the same scale.
    const V h = L::half(L::load(p));
    const V t = L::mul(L::load(p + half_values), L::twiddles(fft2_sincos_int16, i, 1, rf), 16);
    L::store(p, finished<L>(L::add(h, t), parts));
    L::store(p + half_values, finished<L>(L::sub(h, t), parts));
  }
}

void input(int32_t rf, bool windowed) {
  with_lanes([&](auto lanes) { first_stage<decltype(lanes)>(rf, windowed); });
}

void middle_pass(int32_t rf, Scale scale) {
  // The group size counts 16-bit values. It starts at 32 per channel, so the first middle pass has
  // length 16.
  const int32_t length = fft2_group / (2 * rf);
  const int32_t tw_step = fft2_tw_step;
  with_lanes([&](auto lanes) { radix4_pass<decltype(lanes)>(rf, length, tw_step, scale, RealParts::keep); });
  // Advanced after the pass has run. Length times twiddle step stays fft2_size: for 1024 points 16
  // * 64, then 64 * 16, then 256 * 4.
  fft2_span *= 4;
  fft2_group *= 4;
  fft2_tw_step /= 4;
}

void final_pass(int32_t rf) {
  const RealParts parts = rf == 1 ? RealParts::negate_wrapping : RealParts::negate_saturating;
  with_lanes([&](auto lanes) {
    using L = decltype(lanes);
    // With 1024 points the middle passes end at length 256 and one radix-4 pass finishes; with 512
    // they also end at 256 and a radix-2 pass joins the two halves. Neither case uses the stored
    // pass geometry.
    if (fft2_n % 2 == 0)
      radix4_pass<L>(rf, fft2_size, 1, Scale::quarter, parts);
    else
      radix2_last_pass<L>(rf, parts);
  });
}

}  // namespace

// The step machine picks these entry points from a table by channel count; the first argument is
// that count.
void fft2_input_mmx() { input(1, false); }
void fft2_input_mmx_win() { input(1, true); }
void fft2_input_twin_mmx() { input(2, false); }
void fft2_input_twin_mmx_win() { input(2, true); }

// The caller runs the plain pass before its switch pass, the halving one at it and the quartering
// one after it.
void fft2_pass_mmx() { middle_pass(1, Scale::plain); }
void fft2_pass_half_mmx() { middle_pass(1, Scale::half); }
void fft2_pass_quarter_mmx() { middle_pass(1, Scale::quarter); }
void fft2_twin_pass_mmx() { middle_pass(2, Scale::plain); }
void fft2_twin_pass_half_mmx() { middle_pass(2, Scale::half); }
void fft2_twin_pass_quarter_mmx() { middle_pass(2, Scale::quarter); }

// Must follow the last middle pass; it leaves the pass geometry untouched, and the input stage of
// the next transform does not read it.
void fft2_final_pass_mmx() { final_pass(1); }
void fft2_twin_final_pass_mmx() { final_pass(2); }
