#include "wideband/back_fft_mmx_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

// SSE2 comes with every x86-64 processor; a 32-bit build has it with -msse2.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/ui_params.h"
#include "wideband/back_transform.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// Eight 16-bit values: two points of one RF channel (weak and strong value
// of each) or one point of two channels, four complex values in all.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)

struct Lanes {
  __m128i x;
};

Lanes load(const int16_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
void store(int16_t* p, Lanes a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.x); }
// Four values from `lo`, four from `hi`.
Lanes load_halves(const void* lo, const void* hi) {
  return {_mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i*>(lo)),
                             _mm_loadl_epi64(static_cast<const __m128i*>(hi)))};
}
Lanes low_halves(Lanes a, Lanes b) { return {_mm_unpacklo_epi64(a.x, b.x)}; }
Lanes high_halves(Lanes a, Lanes b) { return {_mm_unpackhi_epi64(a.x, b.x)}; }
Lanes add(Lanes a, Lanes b) { return {_mm_adds_epi16(a.x, b.x)}; }
Lanes sub(Lanes a, Lanes b) { return {_mm_subs_epi16(a.x, b.x)}; }
Lanes shift_down(Lanes a, int32_t bits) { return {_mm_sra_epi16(a.x, _mm_cvtsi32_si128(bits))}; }

// j x = (-i, r): the swapped pair with the real lane negated as NOT plus
// one, which saturates -(-32768) to 32767.
Lanes times_j(Lanes a) {
  const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a.x, 0xb1), 0xb1);
  const __m128i real_lanes = _mm_set1_epi32(0xffff);
  return {_mm_adds_epi16(_mm_xor_si128(swapped, real_lanes), _mm_set1_epi32(1))};
}

// x (c - j s) with the entry (c, s, -s, c) `e0` for the lower two complex
// values and `e1` for the upper two: exact 32-bit sums of products, shifted
// arithmetically by 15 and saturated.
Lanes twiddle(Lanes a, const SinCos16* e0, const SinCos16* e1) {
  const __m128i t = load_halves(e0, e1).x;
  const __m128i re = _mm_madd_epi16(a.x, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 2, 0, 0)));
  const __m128i im = _mm_madd_epi16(a.x, _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 3, 1, 1)));
  const __m128i r = _mm_srai_epi32(re, 15), i = _mm_srai_epi32(im, 15);
  return {_mm_packs_epi32(_mm_unpacklo_epi32(r, i), _mm_unpackhi_epi32(r, i))};
}

// v w / 2^14 from the halves of the 32-bit product: sat(sat(2 sat(2 h)) + (l >> 14)).
Lanes windowed(Lanes a, Lanes w) {
  const __m128i h = _mm_mulhi_epi16(a.x, w.x);
  const __m128i l = _mm_srai_epi16(_mm_mullo_epi16(a.x, w.x), 14);
  const __m128i h2 = _mm_adds_epi16(h, h);
  return {_mm_adds_epi16(_mm_adds_epi16(h2, h2), l)};
}

// Rounded to the nearest integer (ties to even) within the 16-bit range; a
// NaN gives 0.
__m128i rounded(__m128 x) {
  x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  return _mm_cvtps_epi32(x);
}

// Four floats times the weak and the strong factors: weak values in lanes
// 0 .. 3, strong values in lanes 4 .. 7.
Lanes parts_of(const float* x, const float* weak, const float* strong) {
  const __m128 v = _mm_loadu_ps(x);
  return {_mm_packs_epi32(rounded(_mm_mul_ps(v, _mm_loadu_ps(weak))), rounded(_mm_mul_ps(v, _mm_loadu_ps(strong))))};
}
// Pairs of values (w0 w1 s0 s1) -> (w0 s0 w1 s1).
Lanes pairs_interleaved(Lanes a) { return {_mm_shuffle_epi32(a.x, _MM_SHUFFLE(3, 1, 2, 0))}; }

// The weak power of the samples in the lanes into `dst`: two samples of one
// channel, or one sample of two.
template <int Rf>
void store_powers(Lanes a, uint32_t* dst) {
  const __m128i m = _mm_madd_epi16(a.x, a.x);
  if constexpr (Rf == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi32(m, _MM_SHUFFLE(3, 1, 2, 0)));
  } else {
    const __m128i halves = _mm_srli_epi32(m, 1);
    dst[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_srli_epi64(halves, 32))));
  }
}

#else

struct Lanes {
  int16_t v[8];
};

int16_t saturated(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

Lanes load(const int16_t* p) {
  Lanes a;
  std::memcpy(a.v, p, sizeof a.v);
  return a;
}
void store(int16_t* p, Lanes a) { std::memcpy(p, a.v, sizeof a.v); }
Lanes load_halves(const void* lo, const void* hi) {
  Lanes a;
  std::memcpy(a.v, lo, 8);
  std::memcpy(a.v + 4, hi, 8);
  return a;
}
Lanes low_halves(Lanes a, Lanes b) { return load_halves(a.v, b.v); }
Lanes high_halves(Lanes a, Lanes b) { return load_halves(a.v + 4, b.v + 4); }
Lanes add(Lanes a, Lanes b) {
  for (int32_t k = 0; k < 8; k++) a.v[k] = saturated(a.v[k] + b.v[k]);
  return a;
}
Lanes sub(Lanes a, Lanes b) {
  for (int32_t k = 0; k < 8; k++) a.v[k] = saturated(a.v[k] - b.v[k]);
  return a;
}
Lanes shift_down(Lanes a, int32_t bits) {
  for (int16_t& x : a.v) x = static_cast<int16_t>(x >> bits);
  return a;
}
Lanes times_j(Lanes a) {
  for (int32_t k = 0; k < 8; k += 2) {
    const int16_t re = a.v[k];
    a.v[k] = saturated(-a.v[k + 1]);
    a.v[k + 1] = re;
  }
  return a;
}
// Two products summed as the 32-bit multiply-add does, wrapping.
int32_t product_sum(int16_t a, int16_t b, int16_t c, int16_t d) {
  return static_cast<int32_t>(int64_t{a} * b + int64_t{c} * d);
}
Lanes twiddle(Lanes a, const SinCos16* e0, const SinCos16* e1) {
  for (int32_t k = 0; k < 8; k += 2) {
    const SinCos16& e = k < 4 ? *e0 : *e1;
    const int16_t r = a.v[k], i = a.v[k + 1];
    a.v[k] = saturated(product_sum(r, e.cos, i, e.sin) >> 15);
    a.v[k + 1] = saturated(product_sum(r, e.neg_sin, i, e.cos_again) >> 15);
  }
  return a;
}
Lanes windowed(Lanes a, Lanes w) {
  for (int32_t k = 0; k < 8; k++) {
    const int32_t p = int32_t{a.v[k]} * w.v[k];
    const int32_t h = p >> 16;
    const int32_t l = static_cast<int16_t>(p & 0xffff) >> 14;
    a.v[k] = saturated(saturated(2 * saturated(2 * h)) + l);
  }
  return a;
}
int16_t rounded(float x) {
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::nearbyint(std::clamp(x, -32768.0f, 32767.0f)));
}
Lanes parts_of(const float* x, const float* weak, const float* strong) {
  Lanes a;
  for (int32_t k = 0; k < 4; k++) {
    a.v[k] = rounded(x[k] * weak[k]);
    a.v[4 + k] = rounded(x[k] * strong[k]);
  }
  return a;
}
Lanes pairs_interleaved(Lanes a) {
  Lanes b = a;
  std::memcpy(b.v + 2, a.v + 4, 4);
  std::memcpy(b.v + 4, a.v + 2, 4);
  return b;
}
template <int Rf>
void store_powers(Lanes a, uint32_t* dst) {
  if constexpr (Rf == 1) {
    dst[0] = timf2_int16_power(a.v, 1);
    dst[1] = timf2_int16_power(a.v + 4, 1);
  } else {
    dst[0] = timf2_int16_power(a.v, 2);
  }
}

#endif

// Points per Lanes and 16-bit values per point.
template <int Rf>
constexpr int32_t points_per_lanes = 2 / Rf;
template <int Rf>
constexpr int32_t point_values = 4 * Rf;

// The factors that split a bin with strong mark `mark` into its weak and
// strong part, for `count` floats; true for a weak bin.
bool part_factors(float mark, float* weak, float* strong, int32_t count) {
  std::fill_n(weak, count, mark == 0 ? 1.0f : 0.0f);
  std::fill_n(strong, count, mark > 0 ? mark : (mark < 0 ? 1.0f : 0.0f));
  return mark == 0;
}

template <int Rf>
void input_stage() {
  constexpr int32_t vpp = point_values<Rf>, fpb = 2 * Rf, bins = points_per_lanes<Rf>;
  const int32_t n = fft1_size;
  int16_t* out = back_input_int16;
  const int32_t rd = fft1_back_rd.load(std::memory_order_relaxed);
  const float* slot = fft1_buf + rd;
  const int32_t first = std::clamp(fft1_first_bin, 0, n);
  const int32_t last = std::max(first - 1, std::min(n - 1, fft1_last_bin));
  std::memset(out, 0, sizeof(int16_t) * vpp * first);
  std::memset(out + int64_t{last + 1} * vpp, 0, sizeof(int16_t) * vpp * (n - 1 - last));
  int32_t weak = 0;
  int32_t k = first;
  for (; k + bins <= last + 1; k += bins) {
    float fw[4], fs[4];
    for (int32_t b = 0; b < bins; b++) weak += part_factors(fft1_strong_mark[k + b], fw + b * fpb, fs + b * fpb, fpb);
    Lanes v = parts_of(slot + int64_t{k} * fpb, fw, fs);
    if constexpr (Rf == 1) v = pairs_interleaved(v);
    store(out + int64_t{k} * vpp, v);
  }
  if (k <= last) {
    // A last single bin of one channel.
    float x[4] = {slot[2 * k], slot[2 * k + 1], 0, 0}, fw[4] = {}, fs[4] = {};
    weak += part_factors(fft1_strong_mark[k], fw, fs, 2);
    int16_t points[8];
    store(points, pairs_interleaved(parts_of(x, fw, fs)));
    std::memcpy(out + int64_t{k} * vpp, points, sizeof(int16_t) * vpp);
  }
  back_weak_bins = weak;
  fft1_back_rd.store((rd + fft1_transform_floats) & fft1_mask, std::memory_order_release);
}

// The first radix-4 stage, bit-reversed input to natural positions; with
// one channel two groups of four share the lanes.
template <int Rf>
void first_stage() {
  constexpr int32_t vpp = point_values<Rf>;
  constexpr int32_t step = 4 * points_per_lanes<Rf>;
  const int16_t* in = back_input_int16;
  const uint16_t* bitrev = back_bitrev;
  auto point = [&](int32_t m) { return in + int64_t{bitrev[m]} * vpp; };
  for (int32_t g = 0; g < fft1_size; g += step) {
    Lanes x[4];
    for (int32_t m = 0; m < 4; m++) x[m] = Rf == 1 ? load_halves(point(g + m), point(g + 4 + m)) : load(point(g + m));
    const Lanes a = add(x[0], x[1]), b = sub(x[0], x[1]), c = add(x[2], x[3]);
    const Lanes jd = times_j(sub(x[2], x[3]));
    const Lanes y0 = add(a, c), y1 = sub(b, jd), y2 = sub(a, c), y3 = add(b, jd);
    int16_t* o = back_work_int16 + int64_t{g} * vpp;
    if constexpr (Rf == 1) {
      store(o, low_halves(y0, y1));
      store(o + 8, low_halves(y2, y3));
      store(o + 16, high_halves(y0, y1));
      store(o + 24, high_halves(y2, y3));
    } else {
      store(o, y0);
      store(o + 8, y1);
      store(o + 16, y2);
      store(o + 24, y3);
    }
  }
}

template <int Rf>
void radix4_pass(int32_t len, int32_t shift) {
  constexpr int32_t vpp = point_values<Rf>, ppl = points_per_lanes<Rf>;
  const int32_t q = len / 4;
  const int32_t stride = fft1_size / len;
  const SinCos16* table = back_sincos_int16;
  for (int32_t base = 0; base < fft1_size; base += len) {
    for (int32_t k = 0; k < q; k += ppl) {
      const int32_t k1 = k + ppl - 1;
      const SinCos16 *w1a = table + k * stride, *w1b = table + k1 * stride;
      const SinCos16 *w2a = table + 2 * k * stride, *w2b = table + 2 * k1 * stride;
      int16_t* pa = back_work_int16 + int64_t{base + k} * vpp;
      int16_t* pb = pa + int64_t{q} * vpp;
      int16_t* pc = pb + int64_t{q} * vpp;
      int16_t* pd = pc + int64_t{q} * vpp;
      const Lanes a = load(pa);
      const Lanes b = twiddle(load(pb), w2a, w2b);
      const Lanes c = load(pc);
      const Lanes d = twiddle(load(pd), w2a, w2b);
      const Lanes s = add(a, b), e = sub(a, b);
      const Lanes t1 = twiddle(add(c, d), w1a, w1b);
      const Lanes jt2 = times_j(twiddle(sub(c, d), w1a, w1b));
      Lanes ya = add(s, t1), yb = sub(e, jt2), yc = sub(s, t1), yd = add(e, jt2);
      if (shift > 0) {
        ya = shift_down(ya, shift);
        yb = shift_down(yb, shift);
        yc = shift_down(yc, shift);
        yd = shift_down(yd, shift);
      }
      store(pa, ya);
      store(pb, yb);
      store(pc, yc);
      store(pd, yd);
    }
  }
}

template <int Rf>
void radix2_pass() {
  constexpr int32_t vpp = point_values<Rf>, ppl = points_per_lanes<Rf>;
  const int32_t h = fft1_size / 2;
  const SinCos16* table = back_sincos_int16;
  for (int32_t i = 0; i < h; i += ppl) {
    int16_t* p = back_work_int16 + int64_t{i} * vpp;
    int16_t* q = p + int64_t{h} * vpp;
    const Lanes t = twiddle(load(q), table + i, table + i + ppl - 1);
    const Lanes a = load(p);
    store(p, add(a, t));
    store(q, sub(a, t));
  }
}

// The right shift of each radix-4 pass after the first stage: the
// attenuation goes into the late passes (a halving one for an odd
// attenuation, then quartering ones), the last pass stays plain. An
// attenuation too large for the size is cut to what the passes can take.
int32_t pass_shifts(int32_t n, int32_t att, std::array<int32_t, 16>& shifts) {
  const int32_t passes = std::clamp((n - 2) / 2, 0, 16);
  shifts.fill(0);
  att = std::max(att, 0);
  int32_t p = passes - 2;
  for (int32_t q = att / 2; q > 0 && p >= 0; q--, p--) shifts[p] = 2;
  if (att % 2 == 1 && p >= 0) shifts[p] = 1;
  return passes;
}

template <int Rf>
void transform() {
  first_stage<Rf>();
  std::array<int32_t, 16> shifts;
  const int32_t passes = pass_shifts(fft1_n, back_fft_att, shifts);
  for (int32_t p = 0, len = 16; p < passes; p++, len *= 4) radix4_pass<Rf>(len, shifts[p]);
  if (fft1_n % 2 == 1) radix2_pass<Rf>();
}

// Points from .. to - 1 of `back_work_int16` through `op` (new lanes, lanes
// held in timf2, index of the first point) into the samples from `s` on,
// across the ring's end, with their power entries when `power`.
template <int Rf, typename Op>
void store_points(int32_t from, int32_t to, int32_t s, bool power, Op op) {
  constexpr int32_t vpp = point_values<Rf>, ppl = points_per_lanes<Rf>;
  const int32_t ring = timf2_sample_mask + 1;
  for (int32_t i = from; i < to;) {
    const int32_t at = s & timf2_sample_mask;
    const int32_t count = std::min(to - i, ring - at);
    int16_t* t = timf2_int16 + int64_t{at} * vpp;
    const int16_t* z = back_work_int16 + int64_t{i} * vpp;
    int32_t j = 0;
    for (; j + ppl <= count; j += ppl) {
      const Lanes v = op(load(z + j * vpp), load(t + j * vpp), i + j);
      store(t + j * vpp, v);
      if (power) store_powers<Rf>(v, timf2_power_u32 + at + j);
    }
    if (j < count) {
      // A last single point of one channel.
      int16_t zj[8] = {}, tj[8] = {};
      std::memcpy(zj, z + j * vpp, sizeof(int16_t) * vpp);
      std::memcpy(tj, t + j * vpp, sizeof(int16_t) * vpp);
      store(tj, op(load(zj), load(tj), i + j));
      std::memcpy(t + j * vpp, tj, sizeof(int16_t) * vpp);
      if (power) timf2_power_u32[at + j] = timf2_int16_power(tj, 1);
      j++;
    }
    i += count;
    s += count;
  }
}

template <int Rf>
void store_block() {
  const int32_t n = fft1_size, h = n / 2, p = interleave_points;
  const int32_t s0 = timf2_wr.load(std::memory_order_relaxed) / point_values<Rf>;
  auto copy = [](Lanes z, Lanes, int32_t) { return z; };
  if (p == 0) {
    store_points<Rf>(0, n, s0, true, copy);
  } else if (p == h) {
    store_points<Rf>(0, h, s0, true, [](Lanes z, Lanes held, int32_t) { return add(held, z); });
    store_points<Rf>(h, n, s0 + h, false, copy);
  } else {
    // Every entry of the inverse window is held four times in a row.
    const int16_t* window = back_inverse_window_int16;
    auto entry = [&](int32_t i) { return window + 4 * int64_t{std::min(i, n - i)}; };
    auto inverse = [&](Lanes z, Lanes, int32_t i) {
      return windowed(z, load_halves(entry(i), entry(std::min(i + points_per_lanes<Rf> - 1, n))));
    };
    // N - P + 1 points: the last one is overwritten by the next block.
    store_points<Rf>(p / 2, n - p / 2 + 1, s0, true, inverse);
  }
}

}  // namespace

void back_input_int16_1ch() { input_stage<1>(); }
void back_input_int16_2ch() { input_stage<2>(); }
void back_fft_mmx_1ch() { transform<1>(); }
void back_fft_mmx_2ch() { transform<2>(); }

void overlap_add_timf2_mmx() {
  if (ui.rx_rf_channels == 1)
    store_block<1>();
  else
    store_block<2>();
}
