/*
 * Fills the tables that the transforms read: windows, sine/cosine entries and bit-reverse
 * permutations, all in memory of the caller. Most windows come from one generator of the rising
 * half, which passes (index, value) pairs to a callback that mirrors, inverts, scales or quantises
 * them for the wanted layout. The permutations are built in a scratch array and then inverted. No
 * state is kept between calls, so they can come in any order.
 */
#include "wideband/fft_tables.h"

#include <cmath>
#include <memory>
#include <new>

#include "frame/fatal.h"

namespace {

// Points of the whole window whose rising half a layout holds.
int32_t window_points(int32_t layout, int32_t n) {
  return layout == WINDOW_HALF_DOUBLE ? 2 * n : n;
}

// Hands the rising half w[0..m/2] of an m-point window to `sink` (index,
// value in double). The shape parameter advances by addition, so the table
// costs no multiplication per point.
template <typename Sink>
void half_window(int32_t m, int32_t power, Sink&& sink) {
  int32_t half = m / 2;
  if (power == 9) {
    // With m = 1024 the step is 0.078, so the value passes 0.5 near i = 46 and is practically 1
    // well before the middle. Short windows get a smaller step and so a wider edge.
    double step = 80.0 / m;
    if (m <= 127) step *= 0.6666666666666666;
    if (m <= 63) step *= 0.5882352941176471;
    double arg = 3.6;
    for (int32_t i = 0; i <= half; i++) {
      sink(i, 0.5 * std::erfc(arg));
      arg -= step;
    }
  } else if (power == 8) {
    // The Gaussian is walked from its peak at i = half down to 0, where x is about 4.2 and the
    // value some 2.5e-8. Sinks must therefore go by the index, not by the order of the calls.
    double step = 8.4 / m;
    double x = 0;
    for (int32_t i = half; i >= 0; i--) {
      sink(i, std::pow(2.7, -x * x));
      x += step;
    }
  } else {
    double step = M_PI / m;
    double angle = 0;
    for (int32_t i = 0; i <= half; i++) {
      sink(i, std::pow(std::sin(angle), power));
      angle += step;
    }
  }
}

void make_erfc_edge(int32_t n, float* dst) {
  for (int32_t i = 0; i <= n / 2; i++) {
    dst[i] = static_cast<float>(0.5 * std::erfc(3.2 - i * 13.0 / n));
  }
}

int16_t sincos16_value(long double v) {
  long double scaled = truncl(v * 32767.5L);
  if (scaled > 32767) scaled = 32767;
  if (scaled < -32767) scaled = -32767;
  return static_cast<int16_t>(scaled);
}

// A 16-bit reciprocal or plain window entry: the quotient is taken apart
// only when it fits an int32.
int16_t window16_entry(double q) {
  // The range test also turns away infinity: in layout 3 the zero of a sine window at i = 0 gives
  // 0.5 / 0, which is stored as 0. Large values saturate, so w = 0.25 gives 65024 and is stored as
  // 32766.
  if (!(q > -2147483648.0 && q < 2147483648.0)) return 0;
  double v = std::floor(q);
  return v >= 32767 ? 32766 : static_cast<int16_t>(v);
}

template <typename T>
void make_bitrev(int32_t kind, int32_t bits, int32_t size, T* table, bool at_most_65536) {
  if (kind == BITREV_DOUBLE) {
    if (size > (1 << 29)) size = 1 << 30;  // still refused below, without overflow
    bits++;
    size *= 2;
  }
  if (at_most_65536 && size > 65536) {
    tmverr(937);
    return;
  }
  if (size <= 0 || bits < 0 || bits > 30) return;
  // Zeroed first, so a failed allocation leaves zeros and not random indices.
  for (int32_t i = 0; i < size; i++) table[i] = 0;
  std::unique_ptr<int32_t[]> buf(new (std::nothrow) int32_t[size]);
  if (!buf) {
    tmverr(1032);
    return;
  }
  for (int32_t i = 0; i < size; i++) buf[i] = i;
  for (int32_t i = 1; i < size; i++) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
    if (r > i && r < size) std::swap(buf[i], buf[r]);
  }
  if (kind == BITREV_SWAP_HALVES) {
    for (int32_t i = 0; i < size / 2; i++) std::swap(buf[i], buf[i + size / 2]);
  }
  // Inverts the permutation. The plain one is its own inverse; with swapped halves each entry is
  // the reversed index with its top bit flipped, so size 8 gives 4, 0, 6, 2, 5, 1, 7, 3.
  for (int32_t i = 0; i < size; i++) table[buf[i]] = static_cast<T>(i);
}

template <typename Entry>
void make_sincos(int32_t kind, int32_t n, Entry* table) {
  int32_t m = kind == 2 ? n : n / 2;
  long double step = static_cast<long double>(M_PI) / m;
  long double angle = 0;
  for (int32_t k = 0; k < m; k++) {
    table[k].sin = static_cast<decltype(table[k].sin)>(sinl(angle));
    table[k].cos = static_cast<decltype(table[k].cos)>(cosl(angle));
    angle += step;
  }
}

}  // namespace

void make_window(int32_t layout, int32_t n, int32_t power, float* dst) {
  if (layout == WINDOW_ERFC_EDGE || layout == WINDOW_ERFC_INVERSE) {
    make_erfc_edge(n, dst);
    if (layout == WINDOW_ERFC_INVERSE) {
      for (int32_t j = 0; j < n / 2; j++) {
        // The lower half is read while its mirror in the upper half is overwritten, so no value is
        // lost before its use. The offset limits the result at the edge to about 4e6.
        float d = dst[j] + 0.0005f;
        dst[j] = dst[n - 1 - j] = 1.0f / (d * d);
      }
    }
    return;
  }
  if (power == 0 || n < 2) return;
  int32_t m = window_points(layout, n);
  double sum_sq = 0;
  // Each value is rounded to float once and then placed where the layout
  // wants it, so no scratch array is needed.
  half_window(m, power, [&](int32_t i, double w) {
    float v = static_cast<float>(w);
    sum_sq += static_cast<double>(v) * v;
    switch (layout) {
      // Pair j gets w[j] and w[n/2 - j], which by symmetry is w[j + n/2].
      case WINDOW_RADIX2_PAIRS:
        if (i < n / 2) dst[2 * i] = v;
        if (i >= 1) dst[2 * (n / 2 - i) + 1] = v;
        break;
      case WINDOW_FULL:
        dst[i] = v;
        if (i >= 1) dst[n - i] = v;
        break;
      case WINDOW_INVERSE:
        dst[i] = i == 0 ? 1.0f : 1.0f / v;
        break;
      default:
        dst[i] = v;
        break;
    }
  });
  if (layout == WINDOW_INVERSE) return;
  // Twice the half sum over m is the mean square of the window, so the scaled window has an RMS of
  // about 1: a sine window (power 1) gets a factor near 1.414.
  float factor = static_cast<float>(1.0 / std::sqrt(2.0 * sum_sq / m));
  int32_t stored = layout == WINDOW_RADIX2_PAIRS || layout == WINDOW_FULL ? n : m / 2 + 1;
  for (int32_t i = 0; i < stored; i++) dst[i] *= factor;
}

void make_window_int16(int32_t layout, int32_t n, int32_t power, int16_t* dst) {
  if (power < 1 || n < 2) return;
  half_window(n, power, [&](int32_t i, double w) {
    if (layout == 0) {
      double v = std::trunc(w * 32768.5);
      int16_t e = v >= 32767 ? int16_t{32767} : static_cast<int16_t>(v);
      dst[i] = e;
      if (i >= 1) dst[n - i] = e;
      return;
    }
    if (layout != 3 && i == n / 2) return;  // the plain form stops one short
    int16_t e = window16_entry(layout == 3 ? 0.5 / w * 32512 : w * 32512);
    for (int32_t lane = 0; lane < 4; lane++) dst[4 * i + lane] = e;
  });
}

void make_sincos_table(int32_t kind, int32_t n, SinCos* table) { make_sincos(kind, n, table); }

void make_sincos_table_dbl(int32_t kind, int32_t n, SinCosDbl* table) {
  make_sincos(kind, n, table);
}

void make_sincos_table_int16(int32_t n, SinCos16* table) {
  int32_t m = n / 2;
  long double step = static_cast<long double>(M_PI) / m;
  long double angle = 0;
  for (int32_t k = 0; k < m; k++) {
    int16_t s = sincos16_value(sinl(angle));
    int16_t c = sincos16_value(cosl(angle));
    // Multiplied pairwise with (re, im) this gives re*c + im*s and im*c - re*s, the product with
    // e^(-j theta).
    table[k] = {c, s, static_cast<int16_t>(-s), c};
    angle += step;
  }
}

void make_bitrev_table(int32_t kind, int32_t bits, int32_t size, uint16_t* table) {
  make_bitrev(kind, bits, size, table, true);
}

void make_bitrev_table_i32(int32_t kind, int32_t bits, int32_t size, int32_t* table) {
  make_bitrev(kind, bits, size, table, false);
}

void make_fft_tables(int32_t kind, int32_t bits, int32_t size, SinCos* sincos, uint16_t* bitrev) {
  make_bitrev_table(kind, bits, size, bitrev);
  make_sincos_table(kind, size, sincos);
}

void make_fft_tables_dbl(int32_t kind, int32_t bits, int32_t size, SinCosDbl* sincos,
                         uint16_t* bitrev) {
  make_bitrev_table(kind, bits, size, bitrev);
  make_sincos_table_dbl(kind, size, sincos);
}
