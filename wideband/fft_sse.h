// SSE building blocks of the x86 transform kernels. One register holds a
// twin point (re, im of transform A, then of transform B) or two adjacent
// complex points.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "wideband/fft_tables.h"

namespace fft_sse {

// The transform buffers start on 16-byte boundaries, so every point does.
inline __m128 load(const float* p) { return _mm_load_ps(p); }
inline void store(float* p, __m128 v) { _mm_store_ps(p, v); }

// The sign bit in the imaginary lanes, or in the real ones.
inline __m128 imag_signs() { return _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0)); }
inline __m128 real_signs() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }

inline __m128 conj(__m128 x) { return _mm_xor_ps(x, imag_signs()); }
inline __m128 negated(__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }
// (re, im) -> (im, re) in both halves.
inline __m128 swap_re_im(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1)); }

// A twiddle factor made ready for the product x * w = x * re + swap(x) * im,
// `im` holding the sine with the signs of the product.
struct Twiddle {
  __m128 re, im;
};

inline __m128 times(__m128 x, const Twiddle& w) { return x * w.re + swap_re_im(x) * w.im; }

// (s, c, s, c) of a table entry.
inline __m128 entry_twice(const SinCos& e) {
  return _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(&e)));
}

// The factor c - j s of entry (s, c), for both transforms of a twin point.
inline Twiddle conj_twiddle(const SinCos& e) {
  const __m128 w = entry_twice(e);
  return {_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm_xor_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 0)), imag_signs())};
}

inline Twiddle negated(const Twiddle& w) { return {negated(w.re), negated(w.im)}; }

// The factor c + j s: of one entry for a twin point, or of entries e0 and
// e1 for the two complex points of a register.
inline Twiddle twiddle(const SinCos& e) {
  const __m128 w = entry_twice(e);
  return {_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)),
          _mm_xor_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 0, 0, 0)), real_signs())};
}
inline Twiddle twiddle(const SinCos& e0, const SinCos& e1) {
  const __m128 w = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&e0)),
                                reinterpret_cast<const __m64*>(&e1));
  return {_mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1)),
          _mm_xor_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0)), real_signs())};
}

// One pass over groups of `len` points: `butterfly(i, w)` for every index
// i = g + k of group start g and k = 0, step, .. below `span`, with the
// twiddles `make(k)`. Each twiddle is made once per pass and serves every
// group: a block of them is made, then the groups are swept for that block
// of k, so that every point is still read once per pass.
template <class Tw, class Make, class Butterfly>
inline void sweep_groups(int32_t points, int32_t len, int32_t span, int32_t step, Make make,
                         Butterfly butterfly) {
  if (len >= points) {  // one group: each twiddle serves one butterfly
    for (int32_t k = 0; k < span; k += step) butterfly(k, make(k));
    return;
  }
  constexpr int32_t BLOCK = 32;
  Tw w[BLOCK];
  for (int32_t k0 = 0; k0 < span; k0 += BLOCK * step) {
    const int32_t count = std::min(BLOCK, (span - k0) / step);
    for (int32_t i = 0; i < count; i++) w[i] = make(k0 + i * step);
    for (int32_t g = 0; g < points; g += len) {
      for (int32_t i = 0; i < count; i++) butterfly(g + k0 + i * step, w[i]);
    }
  }
}

}  // namespace fft_sse

#endif
