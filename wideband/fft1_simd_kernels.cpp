#include "wideband/fft1_simd_kernels.h"

#include "frame/events.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_sse.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

using fft_sse::load;
using fft_sse::store;
using fft_sse::Twiddle;

// The radix-4 butterfly on quarters whose twiddles are applied: a + b and
// a - b, c + d and -j(c - d) make the four outputs in the order of the
// quarters. With a, b, c, d four input points it is their 4-point forward
// transform.
inline void radix4(__m128& a, __m128& b, __m128& c, __m128& d) {
  const __m128 s = a + b, e = a - b, t1 = c + d;
  const __m128 t2 = fft_sse::conj(fft_sse::swap_re_im(c - d));
  a = s + t1;
  b = e + t2;
  c = s - t1;
  d = e - t2;
}

// W^k, W^2k and W^3k of a radix-4 pass with table entries `step` apart; W^3k
// beyond the table's half turn is the negated entry 3k - half turn.
struct Twiddles4 {
  Twiddle w1, w2, w3;
};

inline Twiddles4 radix4_twiddles(const SinCos* table, int32_t k, int32_t step, int32_t half_turn) {
  const int32_t k3 = 3 * k * step;
  return {fft_sse::conj_twiddle(table[k * step]), fft_sse::conj_twiddle(table[2 * k * step]),
          k3 < half_turn ? fft_sse::conj_twiddle(table[k3])
                         : fft_sse::negated(fft_sse::conj_twiddle(table[k3 - half_turn]))};
}

// The butterfly at point i of quarters q points apart, b, c and d taken
// times W^2k, W^k and W^3k. With `Last` the pass spans the whole transform
// and every result goes conjugated half a transform away.
template <bool Last>
inline void radix4_at(float* x, int32_t i, int32_t q, const Twiddles4& w) {
  float* pa = x + 4 * i;
  float* pb = pa + 4 * q;
  float* pc = pb + 4 * q;
  float* pd = pc + 4 * q;
  __m128 a = load(pa);
  __m128 b = fft_sse::times(load(pb), w.w2);
  __m128 c = fft_sse::times(load(pc), w.w1);
  __m128 d = fft_sse::times(load(pd), w.w3);
  radix4(a, b, c, d);
  if constexpr (Last) {
    store(pa, fft_sse::conj(c));
    store(pb, fft_sse::conj(d));
    store(pc, fft_sse::conj(a));
    store(pd, fft_sse::conj(b));
  } else {
    store(pa, a);
    store(pb, b);
    store(pc, c);
    store(pd, d);
  }
}

template <bool Last>
void radix4_pass(int32_t points, int32_t len, float* x, const SinCos* table) {
  const int32_t q = len / 4, step = points / len;
  const int32_t half_turn = points / 2;
  fft_sse::sweep_groups<Twiddles4>(
      points, len, q, 1, [=](int32_t k) { return radix4_twiddles(table, k, step, half_turn); },
      [=](int32_t i, const Twiddles4& w) { radix4_at<Last>(x, i, q, w); });
}

// The radix-2 pass that ends an odd log2 size, conjugating and exchanging
// the halves like the last radix-4 pass.
void radix2_last_pass(int32_t points, float* x, const SinCos* table) {
  const int32_t half = points / 2;
  for (int32_t i = 0; i < half; i++) {
    float* lo = x + 4 * i;
    float* hi = lo + 4 * half;
    const __m128 a = load(lo);
    const __m128 t = fft_sse::times(load(hi), fft_sse::conj_twiddle(table[i]));
    store(lo, fft_sse::conj(a - t));
    store(hi, fft_sse::conj(a + t));
  }
}

// timf1 frames as twin points, and the four 16-bit samples of a quad point.
inline __m128 frame_i16(const uint8_t* p) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}
inline __m128 frame_i32(const uint8_t* p) {
  return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline int16_t sample_i16(const uint8_t* p) { return *reinterpret_cast<const int16_t*>(p); }
inline __m128 samples_i16(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d) {
  __m128i v = _mm_cvtsi32_si128(sample_i16(a));
  v = _mm_insert_epi16(v, sample_i16(b), 1);
  v = _mm_insert_epi16(v, sample_i16(c), 2);
  v = _mm_insert_epi16(v, sample_i16(d), 3);
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// The bytes of timf1 that a stage reads, by their offset from its first
// byte: reduced by the ring's mask where they run over the ring's end, else
// addressed directly.
template <bool Wraps>
struct Span {
  const uint8_t* base;  // the ring, or the span's first byte
  int32_t first, mask;
  const uint8_t* operator()(int32_t offset) const {
    return Wraps ? base + ((first + offset) & mask) : base + offset;
  }
};

// `read(span)` on the `bytes` of timf1 from byte `start` on. The samples a
// stage gathers come in bit-reversed order, which defeats the processor's
// own prefetching: the span is asked for in order first, which streams it
// in at the memory's pace.
template <class Read>
void read_timf1(int32_t start, int32_t bytes, Read read) {
  const int32_t first = start & timf1_mask;
  for (int32_t b = 0; b < bytes; b += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(timf1_buf + ((first + b) & timf1_mask)), _MM_HINT_T0);
  }
  if (first + bytes <= timf1_mask + 1) {
    read(Span<false>{timf1_buf + first, 0, 0});
  } else {
    read(Span<true>{timf1_buf, first, timf1_mask});
  }
}

// The input stage: position i takes the point of time index bitrev[i]
// (`point(t)`, times the window with `Windowed`), and each group of four
// becomes its 4-point transform.
template <bool Windowed, class Point>
void radix4_input(int32_t points, float* out, Point point) {
  const uint16_t* rev = fft1_bitrev;
  const float* window = fft1_window;
  for (int32_t g = 0; g < points; g += 4) {
    __m128 x[4];
    for (int32_t u = 0; u < 4; u++) {
      const int32_t t = rev[g + u];
      x[u] = point(t);
      if constexpr (Windowed) x[u] = x[u] * _mm_set1_ps(window[t]);
    }
    radix4(x[0], x[1], x[2], x[3]);
    for (int32_t u = 0; u < 4; u++) store(out + 4 * (g + u), x[u]);
  }
}

// Two-channel I/Q frames of `Bytes` bytes from il frames before the new data.
template <bool Windowed, int32_t Bytes, __m128 (*Frame)(const uint8_t*)>
void twin_input(int32_t timf1_pos, float* slot) {
  read_timf1(timf1_pos - Bytes * interleave_points, Bytes * fft1_size, [=](auto span) {
    radix4_input<Windowed>(fft1_size, slot, [=](int32_t t) { return Frame(span(t * Bytes)); });
  });
}

// Four real transforms a quarter of the step apart, from two values per
// overlap point before the new data: A = s(t) + j s(t + Q) and
// B = s(t + 2Q) + j s(t + 3Q).
template <bool Windowed>
void quad_input(int32_t timf1_pos, float* work) {
  const int32_t q = timf1_blockbytes / 4;
  read_timf1(timf1_pos - 4 * interleave_points, 3 * q + 4 * fft1_size, [=](auto span) {
    radix4_input<Windowed>(2 * fft1_size, work, [=](int32_t t) {
      return samples_i16(span(2 * t), span(2 * t + q), span(2 * t + 2 * q), span(2 * t + 3 * q));
    });
  });
}

}  // namespace

void fft_twin_radix4_dit_simd(int32_t points, int32_t n, float* data, const SinCos* table) {
  int32_t bits_left = n - 2;
  int32_t len = 16;
  while (bits_left > 2) {
    if (fft1_yield) yield_thread();
    radix4_pass<false>(points, len, data, table);
    len *= 4;
    bits_left -= 2;
  }
  if (bits_left == 2) {
    radix4_pass<true>(points, points, data, table);
  } else if (bits_left == 1) {
    radix2_last_pass(points, data, table);
  }
}

void fft1_input_twin_radix4_simd_i16(int32_t timf1_pos, float* slot) {
  twin_input<false, 8, frame_i16>(timf1_pos, slot);
}
void fft1_input_twin_radix4_simd_i16_win(int32_t timf1_pos, float* slot) {
  twin_input<true, 8, frame_i16>(timf1_pos, slot);
}
void fft1_input_twin_radix4_simd_i32(int32_t timf1_pos, float* slot) {
  twin_input<false, 16, frame_i32>(timf1_pos, slot);
}
void fft1_input_twin_radix4_simd_i32_win(int32_t timf1_pos, float* slot) {
  twin_input<true, 16, frame_i32>(timf1_pos, slot);
}
void fft1_input_real_quad_simd_i16(int32_t timf1_pos, float* work) {
  quad_input<false>(timf1_pos, work);
}
void fft1_input_real_quad_simd_i16_win(int32_t timf1_pos, float* work) {
  quad_input<true>(timf1_pos, work);
}

#else

// Without SSE the version checks refuse the rows of these kernels; the
// portable stages stand in for them. The quad stages begin two values per
// overlap point before the new data, the portable one four.
void fft_twin_radix4_dit_simd(int32_t points, int32_t n, float* data, const SinCos* table) {
  fft_twin_radix4_dit_passes(points, n, data, table, fft1_yield);
}
void fft1_input_twin_radix4_simd_i16(int32_t timf1_pos, float* slot) {
  fft1_input_twin_radix4_iq(timf1_pos, slot, nullptr);
}
void fft1_input_twin_radix4_simd_i16_win(int32_t timf1_pos, float* slot) {
  fft1_input_twin_radix4_iq(timf1_pos, slot, fft1_window);
}
void fft1_input_twin_radix4_simd_i32(int32_t timf1_pos, float* slot) {
  fft1_input_twin_radix4_iq(timf1_pos, slot, nullptr);
}
void fft1_input_twin_radix4_simd_i32_win(int32_t timf1_pos, float* slot) {
  fft1_input_twin_radix4_iq(timf1_pos, slot, fft1_window);
}
void fft1_input_real_quad_simd_i16(int32_t timf1_pos, float* work) {
  fft1_input_real_quad(timf1_pos + 4 * interleave_points, work, nullptr);
}
void fft1_input_real_quad_simd_i16_win(int32_t timf1_pos, float* work) {
  fft1_input_real_quad(timf1_pos + 4 * interleave_points, work, fft1_window);
}

#endif
