#include "wideband/fft_kernels.h"

#include <utility>

#include "frame/events.h"

namespace {

inline void yield_if(int32_t yield) {
  if (yield) yield_thread();
}

// One radix-2 DIF pass over blocks of 2*half points: a, b become a + b and
// (a - b)*w with w = cos + sign*j*sin of table entry j*tw_step. `Lanes`
// complex values per point share each twiddle.
template <typename T, typename Table, int Lanes, int Sign>
void radix2_dif_pass(int32_t size, int32_t half, int32_t tw_step, T* x, const Table* table) {
  constexpr int32_t W = 2 * Lanes;
  for (int32_t s = 0; s < size; s += 2 * half) {
    T* __restrict a = x + s * W;
    T* __restrict b = a + half * W;
    for (int32_t j = 0; j < half; j++) {
      T c = table[j * tw_step].cos;
      T sn = Sign * table[j * tw_step].sin;
      for (int32_t l = 0; l < 2 * Lanes; l += 2) {
        T ar = a[j * W + l], ai = a[j * W + l + 1];
        T br = b[j * W + l], bi = b[j * W + l + 1];
        T dr = ar - br, di = ai - bi;
        a[j * W + l] = ar + br;
        a[j * W + l + 1] = ai + bi;
        b[j * W + l] = dr * c - di * sn;
        b[j * W + l + 1] = di * c + dr * sn;
      }
    }
  }
}

// Exchanges point i with point t[i] wherever t[i] < i.
template <typename T, typename Rev, int Lanes>
void reorder_points(int32_t size, T* x, const Rev* bitrev) {
  constexpr int32_t W = 2 * Lanes;
  for (int32_t i = 0; i < size; i++) {
    int32_t t = bitrev[i];
    if (t < i) {
      for (int32_t l = 0; l < W; l++) std::swap(x[i * W + l], x[t * W + l]);
    }
  }
}

template <typename T, typename Table, typename Rev, int Lanes, int Sign>
void radix2_dif(int32_t size, int32_t n, T* x, const Table* table, const Rev* bitrev,
                int32_t yield) {
  for (int32_t p = 0; p < n; p++) {
    yield_if(yield);
    radix2_dif_pass<T, Table, Lanes, Sign>(size, size >> (p + 1), 1 << p, x, table);
  }
  yield_if(yield);
  reorder_points<T, Rev, Lanes>(size, x, bitrev);
}

// x * (c - j*s) for a table entry (s, c).
struct Cplx {
  float re, im;
};
inline Cplx twiddled(float re, float im, SinCos w) {
  return {re * w.cos + im * w.sin, im * w.cos - re * w.sin};
}

// The radix-4 butterfly on the quarters a, b, c, d of a group with the
// twiddles W^k, W^2k and W^3k of the group length: a + W^2k b, W^k c and
// W^3k d combine into the four outputs. W^3k lies beyond the table's half
// turn for k >= len/6 and is then the negated entry 3k - size/2 (`Neg3`).
// `Unit` is k = 0, where every twiddle is 1. With `Last` the pass spans the
// whole transform and every result goes conjugated half a transform away.
template <int Lanes, bool Last, bool Unit, bool Neg3>
inline void radix4_butterfly(float* __restrict pa, float* __restrict pb, float* __restrict pc,
                             float* __restrict pd, SinCos w1, SinCos w2, SinCos w3) {
  for (int32_t i = 0; i < 2 * Lanes; i += 2) {
    Cplx b = Unit ? Cplx{pb[i], pb[i + 1]} : twiddled(pb[i], pb[i + 1], w2);
    Cplx c = Unit ? Cplx{pc[i], pc[i + 1]} : twiddled(pc[i], pc[i + 1], w1);
    Cplx d = Unit ? Cplx{pd[i], pd[i + 1]} : twiddled(pd[i], pd[i + 1], w3);
    float sr = pa[i] + b.re, si = pa[i + 1] + b.im;
    float er = pa[i] - b.re, ei = pa[i + 1] - b.im;
    float t1r = Neg3 ? c.re - d.re : c.re + d.re, t1i = Neg3 ? c.im - d.im : c.im + d.im;
    float t2r = Neg3 ? c.re + d.re : c.re - d.re, t2i = Neg3 ? c.im + d.im : c.im - d.im;
    if constexpr (Last) {
      pc[i] = sr + t1r;
      pc[i + 1] = -(si + t1i);
      pd[i] = er + t2i;
      pd[i + 1] = t2r - ei;
      pa[i] = sr - t1r;
      pa[i + 1] = t1i - si;
      pb[i] = er - t2i;
      pb[i + 1] = -(ei + t2r);
    } else {
      pa[i] = sr + t1r;
      pa[i + 1] = si + t1i;
      pb[i] = er + t2i;
      pb[i + 1] = ei - t2r;
      pc[i] = sr - t1r;
      pc[i + 1] = si - t1i;
      pd[i] = er - t2i;
      pd[i + 1] = ei + t2r;
    }
  }
}

// One radix-4 DIT pass over groups of `len` points: the quarters at k,
// k + len/4, k + len/2, k + 3 len/4 of every group.
template <int Lanes, bool Last>
void radix4_dit_pass(int32_t size, int32_t len, float* x, const SinCos* __restrict table) {
  constexpr int32_t W = 2 * Lanes;
  const int32_t q = len / 4;
  const int32_t step = size / len;
  const int32_t half_turn = size / 2;
  const int32_t k3 = (len + 5) / 6;  // first k with W^3k past the half turn
  // Short groups have few butterflies each: every twiddle set then serves
  // all groups before the next (measured best up to 64 points for one
  // transform, 16 for twin data).
  constexpr int32_t short_group = Lanes == 1 ? 64 : 16;
  if (len <= short_group) {
    for (int32_t g = 0; g < size; g += len) {
      float* pa = x + g * W;
      radix4_butterfly<Lanes, Last, true, false>(pa, pa + q * W, pa + 2 * q * W, pa + 3 * q * W,
                                                 table[0], table[0], table[0]);
    }
    for (int32_t k = 1; k < q; k++) {
      const SinCos w1 = table[k * step], w2 = table[2 * k * step];
      const bool neg3 = k >= k3;
      const SinCos w3 = table[neg3 ? 3 * k * step - half_turn : 3 * k * step];
      for (int32_t g = 0; g < size; g += len) {
        float* pa = x + g * W + k * W;
        if (neg3) {
          radix4_butterfly<Lanes, Last, false, true>(pa, pa + q * W, pa + 2 * q * W, pa + 3 * q * W,
                                                     w1, w2, w3);
        } else {
          radix4_butterfly<Lanes, Last, false, false>(pa, pa + q * W, pa + 2 * q * W,
                                                      pa + 3 * q * W, w1, w2, w3);
        }
      }
    }
    return;
  }
  for (int32_t g = 0; g < size; g += len) {
    float* pa = x + g * W;
    float* pb = pa + q * W;
    float* pc = pb + q * W;
    float* pd = pc + q * W;
    radix4_butterfly<Lanes, Last, true, false>(pa, pb, pc, pd, table[0], table[0], table[0]);
    for (int32_t k = 1; k < k3; k++) {
      const int32_t i = k * W;
      radix4_butterfly<Lanes, Last, false, false>(pa + i, pb + i, pc + i, pd + i, table[k * step],
                                                  table[2 * k * step], table[3 * k * step]);
    }
    for (int32_t k = k3; k < q; k++) {
      const int32_t i = k * W;
      radix4_butterfly<Lanes, Last, false, true>(pa + i, pb + i, pc + i, pd + i, table[k * step],
                                                 table[2 * k * step],
                                                 table[3 * k * step - half_turn]);
    }
  }
}

// The final radix-2 pass of an odd log2 size, conjugating and exchanging
// the halves like the final radix-4 pass.
template <int Lanes>
void radix2_dit_last_pass(int32_t size, float* x, const SinCos* table) {
  constexpr int32_t W = 2 * Lanes;
  const int32_t half = size / 2;
  float* __restrict lo = x;
  float* __restrict hi = x + half * W;
  for (int32_t k = 0; k < half; k++) {
    const SinCos w = table[k];
    for (int32_t l = 0; l < W; l += 2) {
      const int32_t i = k * W + l;
      Cplx t = twiddled(hi[i], hi[i + 1], w);
      float ar = lo[i], ai = lo[i + 1];
      lo[i] = ar - t.re;
      lo[i + 1] = t.im - ai;
      hi[i] = ar + t.re;
      hi[i + 1] = -(ai + t.im);
    }
  }
}

template <int Lanes>
void radix4_dit(int32_t size, int32_t n, float* x, const SinCos* table, int32_t yield) {
  int32_t bits_left = n - 2;
  int32_t len = 16;
  while (bits_left > 2) {
    yield_if(yield);
    radix4_dit_pass<Lanes, false>(size, len, x, table);
    len *= 4;
    bits_left -= 2;
  }
  if (bits_left == 2) {
    radix4_dit_pass<Lanes, true>(size, size, x, table);
  } else if (bits_left == 1) {
    radix2_dit_last_pass<Lanes>(size, x, table);
  }
}

}  // namespace

void fft_radix2_dif_fwd(int32_t size, int32_t n, float* data, const SinCos* table,
                        const uint16_t* bitrev, int32_t yield) {
  radix2_dif<float, SinCos, uint16_t, 1, -1>(size, n, data, table, bitrev, yield);
}

void fft_radix2_dif_inv(int32_t size, int32_t n, float* data, const SinCos* table,
                        const uint16_t* bitrev, int32_t yield) {
  radix2_dif<float, SinCos, uint16_t, 1, 1>(size, n, data, table, bitrev, yield);
}

void fft_twin_radix2_dif_fwd(int32_t size, int32_t n, float* data, const SinCos* table,
                             const uint16_t* bitrev, int32_t yield) {
  radix2_dif<float, SinCos, uint16_t, 2, -1>(size, n, data, table, bitrev, yield);
}

void fft_radix2_dif_fwd_dbl(int32_t size, int32_t n, double* data, const SinCosDbl* table,
                            const uint16_t* bitrev) {
  radix2_dif<double, SinCosDbl, uint16_t, 1, -1>(size, n, data, table, bitrev, 0);
}

void fft_radix2_dif_inv_dbl(int32_t size, int32_t n, double* data, const SinCosDbl* table,
                            const uint16_t* bitrev) {
  radix2_dif<double, SinCosDbl, uint16_t, 1, 1>(size, n, data, table, bitrev, 0);
  const double scale = 1.0 / size;
  for (int32_t i = 0; i < 2 * size; i++) data[i] *= scale;
}

void fft_radix2_dif_fwd_i32(int32_t size, int32_t n, float* data, const SinCos* table,
                            const int32_t* bitrev, int32_t yield) {
  radix2_dif<float, SinCos, int32_t, 1, 1>(size, n, data, table, bitrev, yield);
}

namespace {

template <int Lanes>
void radix2_dif_middle_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                              int32_t yield) {
  for (int32_t p = 1; p <= n - 2; p++) {
    yield_if(yield);
    radix2_dif_pass<float, SinCos, Lanes, 1>(size, size >> (p + 1), 1 << p, data, table);
  }
}

}  // namespace

void fft_radix2_dif_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                           int32_t yield) {
  radix2_dif_middle_passes<1>(size, n, data, table, yield);
}

void fft_twin_radix2_dif_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                                int32_t yield) {
  radix2_dif_middle_passes<2>(size, n, data, table, yield);
}

void fft_radix4_dit_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                           int32_t yield) {
  radix4_dit<1>(size, n, data, table, yield);
}

void fft_twin_radix4_dit_passes(int32_t size, int32_t n, float* data, const SinCos* table,
                                int32_t yield) {
  radix4_dit<2>(size, n, data, table, yield);
}

namespace {

// The general L-shaped butterfly at k (0 < k < len/8) of a node at y: the
// half-complex transform U of the first half and Z, Z' of the two last
// quarters become X[k], X[len/2 - k], X[len/4 - k] and X[len/4 + k].
inline void split_radix_butterfly(float* __restrict y, int32_t len, int32_t k, SinCos w1,
                                  SinCos w3) {
  const int32_t h = len / 2, q = len / 4;
  Cplx wz = twiddled(y[h + k], y[3 * q - k], w1);
  Cplx wzp = twiddled(y[3 * q + k], y[len - k], w3);
  float ar = wz.re + wzp.re, ai = wz.im + wzp.im;
  float br = wz.re - wzp.re, bi = wz.im - wzp.im;
  float vr = y[q - k], vi = y[q + k];
  float ur = y[k], ui = y[h - k];
  y[k] = ur + ar;
  y[len - k] = ui + ai;
  y[h - k] = ur - ar;
  y[h + k] = ai - ui;
  y[q + k] = vr + bi;
  y[3 * q - k] = -vi - br;
  y[q - k] = vr - bi;
  y[3 * q + k] = vi - br;
}

// The nodes of length `len` of the split-radix tree, by their offsets.
template <typename Visit>
inline void for_each_split_radix_node(int32_t m, int32_t len, Visit&& visit) {
  for (int32_t start = 0, stride = 2 * len; start < m; start = 2 * stride - len, stride *= 4) {
    for (int32_t o = start; o < m; o += stride) visit(o);
  }
}

}  // namespace

void fft_split_radix_real(float* x, int32_t points, int32_t half_n, const SinCos* table) {
  const int32_t m = points;
  // Length-2 transforms at the nodes of size 2.
  for_each_split_radix_node(m, 2, [&](int32_t i) {
    float t = x[i];
    x[i] = t + x[i + 1];
    x[i + 1] = t - x[i + 1];
  });
  // L-shaped butterflies: a node of length L is the half-complex transform
  // of its first half (even samples) and of its two last quarters (samples
  // 1 and 3 mod 4), combined with the twiddles W^k and W^3k.
  constexpr float root_half = 0.70710677f;
  // Nodes this short have few butterflies each: every twiddle pair then
  // serves all nodes before the next (measured best up to 64 points).
  constexpr int32_t short_node = 64;
  for (int32_t len = 4; len <= m; len *= 2) {
    const int32_t h = len / 2, q = len / 4, e = len / 8;
    const int32_t step = m / len;
    // k = 0, and k = L/8 with its twiddles of 1/sqrt(2).
    for_each_split_radix_node(m, len, [&](int32_t o) {
      float* __restrict y = x + o;
      float z = y[h], zp = y[3 * q];
      float u = y[0];
      y[0] = u + (z + zp);
      y[h] = u - (z + zp);
      y[3 * q] = zp - z;
      if (e == 0) return;
      z = y[5 * e];
      zp = y[7 * e];
      float t1 = (z - zp) * root_half;
      float t2 = (z + zp) * root_half;
      float ur = y[e], ui = y[3 * e];
      y[e] = ur + t1;
      y[3 * e] = ur - t1;
      y[7 * e] = ui - t2;
      y[5 * e] = -ui - t2;
    });
    if (len <= short_node) {
      for (int32_t k = 1; k < e; k++) {
        const SinCos w1 = table[k * step], w3 = table[3 * k * step];
        for_each_split_radix_node(m, len,
                                  [&](int32_t o) { split_radix_butterfly(x + o, len, k, w1, w3); });
      }
    } else {
      for_each_split_radix_node(m, len, [&](int32_t o) {
        for (int32_t k = 1; k < e; k++) {
          split_radix_butterfly(x + o, len, k, table[k * step], table[3 * k * step]);
        }
      });
    }
  }
}

namespace {

// (re, im) times the twiddle cos - j sin of a table entry.
inline Cplx times_conj_entry(float re, float im, SinCos w) {
  return {re * w.cos + im * w.sin, im * w.cos - re * w.sin};
}

template <int Parts>
void parts_radix4_pass(int32_t size, int32_t len, float* x, const SinCos* table, bool conjugate) {
  constexpr int32_t W = 2 * Parts;
  const int32_t q = len / 4;
  const int32_t step = size / len;
  const float c = conjugate ? -1.0f : 1.0f;
  for (int32_t g = 0; g < size; g += len) {
    float* __restrict pa = x + static_cast<int64_t>(g) * W;
    float* __restrict pb = pa + q * W;
    float* __restrict pc = pb + q * W;
    float* __restrict pd = pc + q * W;
    for (int32_t k = 0; k < q; k++) {
      const SinCos w1 = table[k * step];
      const SinCos w2 = table[2 * k * step];
      for (int32_t l = 0; l < W; l += 2) {
        const int32_t i = k * W + l;
        const Cplx b = times_conj_entry(pb[i], pb[i + 1], w2);
        const Cplx d = times_conj_entry(pd[i], pd[i + 1], w2);
        const Cplx t1 = times_conj_entry(pc[i] + d.re, pc[i + 1] + d.im, w1);
        const Cplx t2 = times_conj_entry(pc[i] - d.re, pc[i + 1] - d.im, w1);
        const float sr = pa[i] + b.re, si = pa[i + 1] + b.im;
        const float dr = pa[i] - b.re, di = pa[i + 1] - b.im;
        pa[i] = sr + t1.re;
        pa[i + 1] = c * (si + t1.im);
        pb[i] = dr + t2.im;
        pb[i + 1] = c * (di - t2.re);
        pc[i] = sr - t1.re;
        pc[i + 1] = c * (si - t1.im);
        pd[i] = dr - t2.im;
        pd[i + 1] = c * (di + t2.re);
      }
    }
  }
}

template <int Parts>
void parts_radix2_pass(int32_t size, float* x, const SinCos* table, bool conjugate) {
  constexpr int32_t W = 2 * Parts;
  const int32_t half = size / 2;
  const float c = conjugate ? -1.0f : 1.0f;
  float* __restrict lo = x;
  float* __restrict hi = x + static_cast<int64_t>(half) * W;
  for (int32_t k = 0; k < half; k++) {
    const SinCos w = table[k];
    for (int32_t l = 0; l < W; l += 2) {
      const int32_t i = k * W + l;
      const Cplx t = times_conj_entry(hi[i], hi[i + 1], w);
      const float ar = lo[i], ai = lo[i + 1];
      lo[i] = ar + t.re;
      lo[i + 1] = c * (ai + t.im);
      hi[i] = ar - t.re;
      hi[i + 1] = c * (ai - t.im);
    }
  }
}

}  // namespace

void fft_parts_radix4_dit_pass(int32_t size, int32_t len, int32_t parts, float* data,
                               const SinCos* table, bool conjugate) {
  if (parts == 1) parts_radix4_pass<1>(size, len, data, table, conjugate);
  if (parts == 2) parts_radix4_pass<2>(size, len, data, table, conjugate);
  if (parts == 4) parts_radix4_pass<4>(size, len, data, table, conjugate);
}

void fft_parts_radix2_dit_last_pass(int32_t size, int32_t parts, float* data, const SinCos* table,
                                    bool conjugate) {
  if (parts == 1) parts_radix2_pass<1>(size, data, table, conjugate);
  if (parts == 2) parts_radix2_pass<2>(size, data, table, conjugate);
  if (parts == 4) parts_radix2_pass<4>(size, data, table, conjugate);
}

void swap_fft_halves(int32_t size, float* data) {
  float* lo = data;
  float* hi = data + size;
  for (int32_t i = 0; i < size; i++) std::swap(lo[i], hi[i]);
}
