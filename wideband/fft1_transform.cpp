#include "wideband/fft1_transform.h"

#include <algorithm>
#include <bit>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "io/network.h"
#include "platform/console.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_simd_kernels.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_x86_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> fft1_direction{1};

namespace {

// The "Rx ad device no" of network input.
constexpr int32_t network_input_device = -3;

// timf1 read as signed integers of one width, indices counted in values and
// reduced by the ring's mask.
template <typename S>
struct Samples {
  const S* v;
  int32_t mask;
  float operator[](int32_t i) const { return static_cast<float>(v[i & mask]); }
};

// Where the I and Q values of point 0 of each lane lie, and the values per
// point. A lane is one complex transform of the core: I/Q of one channel,
// or two real transforms packed as real and imaginary part.
template <int Lanes>
struct LaneSource {
  int32_t i_at[Lanes];
  int32_t q_at[Lanes];
  int32_t per_point;
};

// What one call works with, fixed for the call.
struct Call {
  int32_t size;         // N
  int32_t n;            // log2 N
  int32_t first;        // value index of the first sample, before the mask
  int32_t step;         // values between the transforms of a call
  int32_t channels;     // RF channels
  const float* window;  // null when windowing is off
};

// Radix-4 input: position i takes the point of time bitrev[i] (windowed),
// and every group of four becomes its 4-point forward transform.
template <typename S, int Lanes, bool Windowed>
void radix4_input(const Samples<S>& x, const LaneSource<Lanes>& src, int32_t points,
                  const float* window, float* out) {
  constexpr int32_t W = 2 * Lanes;
  const uint16_t* rev = fft1_bitrev;
  for (int32_t g = 0; g < points; g += 4) {
    float re[4][Lanes], im[4][Lanes];
    for (int32_t u = 0; u < 4; u++) {
      int32_t t = rev[g + u];
      int32_t off = t * src.per_point;
      float w = Windowed ? window[t] : 1.0f;
      for (int32_t l = 0; l < Lanes; l++) {
        re[u][l] = w * x[src.i_at[l] + off];
        im[u][l] = w * x[src.q_at[l] + off];
      }
    }
    float* o = out + g * W;
    for (int32_t l = 0; l < Lanes; l++) {
      float ar = re[0][l] + re[1][l], ai = im[0][l] + im[1][l];
      float br = re[0][l] - re[1][l], bi = im[0][l] - im[1][l];
      float cr = re[2][l] + re[3][l], ci = im[2][l] + im[3][l];
      float dr = re[2][l] - re[3][l], di = im[2][l] - im[3][l];
      o[2 * l] = ar + cr;
      o[2 * l + 1] = ai + ci;
      o[W + 2 * l] = br + di;
      o[W + 2 * l + 1] = bi - dr;
      o[2 * W + 2 * l] = ar - cr;
      o[2 * W + 2 * l + 1] = ai - ci;
      o[3 * W + 2 * l] = br - di;
      o[3 * W + 2 * l + 1] = bi + dr;
    }
  }
}

// Radix-2 DIF input: the first pass over z = w*(I - jQ), with the window
// of the pair layout (the two window values of a butterfly side by side).
template <typename S, int Lanes, bool Windowed>
void radix2_input(const Samples<S>& x, const LaneSource<Lanes>& src, int32_t size,
                  const float* window, float* out) {
  constexpr int32_t W = 2 * Lanes;
  const int32_t half = size / 2;
  const SinCos* table = fft1_sincos;
  for (int32_t k = 0; k < half; k++) {
    float w0 = Windowed ? window[2 * k] : 1.0f;
    float w1 = Windowed ? window[2 * k + 1] : 1.0f;
    int32_t off0 = k * src.per_point, off1 = (k + half) * src.per_point;
    SinCos tw = table[k];
    for (int32_t l = 0; l < Lanes; l++) {
      float z0r = w0 * x[src.i_at[l] + off0], z0i = -w0 * x[src.q_at[l] + off0];
      float z1r = w1 * x[src.i_at[l] + off1], z1i = -w1 * x[src.q_at[l] + off1];
      float dr = z0r - z1r, di = z0i - z1i;
      out[k * W + 2 * l] = z0r + z1r;
      out[k * W + 2 * l + 1] = z0i + z1i;
      out[(k + half) * W + 2 * l] = dr * tw.cos - di * tw.sin;
      out[(k + half) * W + 2 * l + 1] = di * tw.cos + dr * tw.sin;
    }
  }
}

// A bit-reversed order taken position by position reaches all over its
// array, and each cache line is used a value at a time over the whole
// transform. In tiles it stays in cache: with a position split as a.m.b
// (t high, some middle, t low bits), a tile is every a and b of one m, and
// its bit-reversed positions rev(b).rev(m).rev(a) are again 2^t runs of 2^t
// positions. The runs lie a power of two apart and so share cache sets:
// eight of them fit one.
constexpr int32_t TILE_BITS = 3;

// `visit` gets every position of `points`, tile by tile.
template <typename Visit>
void in_tiles(int32_t points, Visit&& visit) {
  const int32_t side = 1 << std::min(TILE_BITS, std::countr_zero(static_cast<uint32_t>(points)) / 2);
  const int32_t high = points / side;  // the weight of the lowest bit of a
  for (int32_t m = 0; m < high; m += side) {
    for (int32_t a = 0; a < points; a += high) {
      for (int32_t b = 0; b < side; b++) visit(a + m + b);
    }
  }
}

// Split-radix input: 2N real samples of one channel in bit-reversed order,
// windowed by the rising half of a 2N-point window.
template <typename S, bool Windowed>
void split_radix_input(const Samples<S>& x, int32_t at, int32_t per_point, int32_t size,
                       const float* half_window, float* out) {
  const uint16_t* rev = fft1_bitrev;
  const int32_t m = 2 * size;
  in_tiles(m, [&](int32_t p) {
    const float v = x[at + p * per_point];
    out[rev[p]] = Windowed ? half_window[p < size ? p : m - 1 - p] * v : v;
  });
}

template <typename S, int Lanes>
void radix4_input_of(const Samples<S>& x, const LaneSource<Lanes>& src, int32_t points,
                     const float* window, float* out) {
  if (window) {
    radix4_input<S, Lanes, true>(x, src, points, window, out);
  } else {
    radix4_input<S, Lanes, false>(x, src, points, window, out);
  }
}

template <typename S, int Lanes>
void radix2_input_of(const Samples<S>& x, const LaneSource<Lanes>& src, int32_t size,
                     const float* window, float* out) {
  if (window) {
    radix2_input<S, Lanes, true>(x, src, size, window, out);
  } else {
    radix2_input<S, Lanes, false>(x, src, size, window, out);
  }
}

template <typename S>
void split_radix_input_of(const Samples<S>& x, int32_t at, int32_t per_point, int32_t size,
                          const float* window, float* out) {
  if (window) {
    split_radix_input<S, true>(x, at, per_point, size, window, out);
  } else {
    split_radix_input<S, false>(x, at, per_point, size, window, out);
  }
}

// The last DIF pass on each pair of adjacent points, each result stored at
// bin bitrev[position]; the table exchanges the halves, so zero frequency
// lands at bin N/2 (N >= 4). The slot is new to the cache, so the pairs go
// in tiles (see in_tiles) of 32 x 32 positions, made in a buffer and then
// written a run of bins at a time. In a bit reversal, with or without the
// top bit exchanged, the run (the high bits of the bin) depends on b alone,
// the place in the run (its low bits) on a alone, and the middle bits on m.
constexpr int32_t OUTPUT_TILE_BITS = 5;

template <int Lanes>
void radix2_output(int32_t size, const float* work, float* slot, int32_t bin_floats,
                   int32_t offset) {
  constexpr int32_t W = 2 * Lanes;
  constexpr int32_t most = 1 << OUTPUT_TILE_BITS;
  const uint16_t* rev = fft1_bitrev;
  const int32_t t = std::min(OUTPUT_TILE_BITS, std::countr_zero(static_cast<uint32_t>(size)) / 2);
  const int32_t side = 1 << t;
  const int32_t high = size >> t;  // the weight of the lowest bit of a
  const int32_t high_shift = std::countr_zero(static_cast<uint32_t>(high));
  const int32_t middle_mask = (high - 1) & ~(side - 1);
  // Where in the buffer the results of b and of a go.
  int32_t run_of[most], place_of[most];
  for (int32_t i = 0; i < side; i++) {
    run_of[i] = (rev[i] >> high_shift) * side * W;
    place_of[i] = (rev[i * high] & (side - 1)) * W;
  }
  float tile[most * most * W];
  for (int32_t m = 0; m < high; m += side) {
    for (int32_t a = 0; a < side; a++) {
      const float* x = work + (a * high + m) * W;
      float* place = tile + place_of[a];
      for (int32_t b = 0; b < side; b += 2) {
        float* lo = place + run_of[b];
        float* hi = place + run_of[b + 1];
        for (int32_t l = 0; l < W; l++) {
          lo[l] = x[b * W + l] + x[(b + 1) * W + l];
          hi[l] = x[b * W + l] - x[(b + 1) * W + l];
        }
      }
    }
    const int32_t middle = rev[m] & middle_mask;
    for (int32_t r = 0; r < side; r++) {
      float* to = slot + ((r << high_shift) | middle) * bin_floats + offset;
      const float* from = tile + r * side * W;
      for (int32_t c = 0; c < side; c++) {
        for (int32_t l = 0; l < W; l++) to[c * bin_floats + l] = from[c * W + l];
      }
    }
  }
}

// Two real transforms packed in lane `lane` of the complex result K of 2N
// positions: bin k of each gets 2*conj(X[k]), bin N - c from K[2N - c] and
// K[c] (c = N gives bin 0, the zero frequency).
template <int Lanes>
void real_separation(int32_t size, const float* k, int32_t lane, float* first, float* second,
                     int32_t bin_floats, int32_t offset) {
  constexpr int32_t W = 2 * Lanes;
  const int32_t m = 2 * size;
  for (int32_t c = 1; c <= size; c++) {
    const float* hi = k + (m - c) * W + 2 * lane;
    const float* lo = k + c * W + 2 * lane;
    int32_t bin = (size - c) * bin_floats + offset;
    first[bin] = hi[0] + lo[0];
    first[bin + 1] = hi[1] - lo[1];
    second[bin] = -(hi[1] + lo[1]);
    second[bin + 1] = hi[0] - lo[0];
  }
}

// Half-complex split-radix result of one channel into the slot's bins.
void split_radix_output(int32_t size, const float* y, float* slot, int32_t bin_floats,
                        int32_t offset) {
  const int32_t m = 2 * size;
  auto bin = [&](int32_t b) { return slot + b * bin_floats + offset; };
  if (fft1_direction >= 1) {
    bin(0)[0] = y[size];
    bin(0)[1] = y[0];
    for (int32_t k = fft1_first_bin > 1 ? fft1_first_bin : 1; k <= fft1_last_bin && k < size; k++) {
      bin(k)[0] = y[m - k];
      bin(k)[1] = y[k];
    }
  } else {
    bin(size - 1)[0] = y[0];
    bin(size - 1)[1] = y[size];
    int32_t start = size - fft1_last_bin - 1;
    for (int32_t f = start > 1 ? start : 1; f <= size - fft1_first_bin && f <= size; f++) {
      bin(size - f)[0] = y[f];
      bin(size - f)[1] = y[m - f];
    }
  }
}

inline void swap_re_im(float* v) {
  float t = v[0];
  v[0] = v[1];
  v[1] = t;
}

// I/Q image correction of one channel from the values before the step,
// mirrored at the same time when `mirror` is set; without correction only
// the mirror.
void correct_channel(float* tr, int32_t size, int32_t bin_floats, int32_t offset, const float* table,
                     bool mirror) {
  const bool correct = table != nullptr;
  const float* c = correct ? table + offset : nullptr;
  int32_t f = fft1_margin_bins > 1 ? fft1_margin_bins : 1;
  for (; f < size / 2; f++) {
    int32_t g = size - f;
    float* xf = tr + f * bin_floats + offset;
    float* xg = tr + g * bin_floats + offset;
    float fr = xf[0], fi = xf[1], gr = xg[0], gi = xg[1];
    if (correct) {
      const float* cf = c + f * bin_floats;
      const float* cg = c + g * bin_floats;
      // X'[f] = X[f] - c[g] conj(X[g]);  X'[g] = X[g] - conj(c[f] X[f])
      float nfr = fr - (cg[0] * gr + cg[1] * gi);
      float nfi = fi - (cg[1] * gr - cg[0] * gi);
      float ngr = gr - (cf[0] * fr - cf[1] * fi);
      float ngi = gi + (cf[0] * fi + cf[1] * fr);
      fr = nfr, fi = nfi, gr = ngr, gi = ngi;
    }
    if (mirror) {
      xf[0] = gi, xf[1] = gr;
      xg[0] = fi, xg[1] = fr;
    } else {
      xf[0] = fr, xf[1] = fi;
      xg[0] = gr, xg[1] = gi;
    }
  }
  if (mirror) {
    swap_re_im(tr + f * bin_floats + offset);
    swap_re_im(tr + offset);
  }
}

// The steps after the core, on one transform; false when the call must stop.
bool post_process(float* tr, int32_t size, int32_t channels) {
  const int32_t bin_floats = 2 * channels;
  if (ui.network_flag & NET_RECEIVE_TIMF2) {
    if (channels == 2 && ui.rx_ad_device_no != network_input_device) {
      tmverr(1319);
      return false;
    }
    swap_fft_halves(size * channels, tr);
  }
  int32_t direction = fft1_direction.load(std::memory_order_relaxed);
  bool correct = (corr_flags.load(std::memory_order_relaxed) & 2) != 0;
  bool mirror = correct ? direction <= 0 : direction < 0;
  if (correct || mirror) {
    // One table for the whole transform, even while the table is replaced.
    const float* table = correct ? acquire_iq_corr_table() : nullptr;
    for (int32_t ch = 0; ch < channels; ch++) {
      correct_channel(tr, size, bin_floats, 2 * ch, table, mirror);
    }
    if (correct) release_iq_corr_table();
  }
  if (channels == 2 && (ch2_gain_cos != 1 || ch2_gain_sin != 0)) {
    const float c = ch2_gain_cos, s = ch2_gain_sin;
    for (int32_t b = fft1_margin_bins; b < size - fft1_margin_bins; b++) {
      float* v = tr + b * bin_floats + 2;
      float re = v[0], im = v[1];
      v[0] = re * c + im * s;
      v[1] = im * c - re * s;
    }
  }
  return true;
}

// Both RF channels of two-channel I/Q side by side.
LaneSource<2> both_channels(const Call& call) {
  return {{call.first, call.first + 2}, {call.first + 1, call.first + 3}, 4};
}

// Four consecutive real transforms of channel `ch` as two twin transforms.
LaneSource<2> quad_lanes(const Call& call, int32_t ch) {
  const int32_t at = call.first + ch, s = call.step;
  return {{at, at + 2 * s}, {at + s, at + 3 * s}, call.channels};
}

// The I/Q lane of channel `ch`. One channel applies `ui.sample_shift` s:
// I of point p comes from point p - s (s > 0), or Q from point p + s (s < 0).
LaneSource<1> iq_lane(const Call& call, int32_t ch) {
  if (call.channels == 2) return {{call.first + 2 * ch}, {call.first + 2 * ch + 1}, 4};
  int32_t s = ui.sample_shift;
  return {{call.first - (s > 0 ? s : 0) * 2}, {call.first + 1 - (s < 0 ? -s : 0) * 2}, 2};
}

// The rows of real input (1 to 4), channel by channel; a frame holds one
// value per channel.
template <typename S>
void transform_real(int32_t no, const Call& call, const Samples<S>& x, int32_t pos, float* slot,
                    float* work) {
  const int32_t size = call.size, n = call.n, tf = fft1_transform_floats;
  const int32_t per_point = call.channels, bin_floats = 2 * call.channels, s = call.step;
  const SinCos* table = fft1_sincos;
  for (int32_t ch = 0; ch < call.channels; ch++) {
    const int32_t at = call.first + ch, offset = 2 * ch;
    if (no == 2) {
      split_radix_input_of(x, at, per_point, size, call.window, work);
      fft_split_radix_real(work, 2 * size, n, table);
      split_radix_output(size, work, slot, bin_floats, offset);
    } else if (no == 1) {
      // Two consecutive transforms as real and imaginary part.
      LaneSource<1> pair{{at}, {at + s}, per_point};
      radix4_input_of(x, pair, 2 * size, call.window, work);
      fft_radix4_dit_passes(2 * size, n + 1, work, table, fft1_yield);
      real_separation<1>(size, work, 0, slot, slot + tf, bin_floats, offset);
    } else {
      // Four consecutive transforms as two twin transforms.
      if (no == 4 && call.channels == 1 && sizeof(S) == 2) {
        (call.window ? fft1_input_real_quad_simd_i16_win : fft1_input_real_quad_simd_i16)(pos,
                                                                                          work);
      } else {
        radix4_input_of(x, quad_lanes(call, ch), 2 * size, call.window, work);
      }
      if (no == 3) {
        fft_twin_radix4_dit_passes(2 * size, n + 1, work, table, fft1_yield);
      } else {
        fft_twin_radix4_dit_simd(2 * size, n + 1, work, table);
      }
      real_separation<2>(size, work, 0, slot, slot + tf, bin_floats, offset);
      real_separation<2>(size, work, 1, slot + 2 * tf, slot + 3 * tf, bin_floats, offset);
    }
  }
}

// The rows of I/Q input; false for a row the channel count does not serve.
template <typename S>
bool transform_iq(int32_t no, const Call& call, const Samples<S>& x, int32_t pos, float* slot,
                  float* work) {
  const int32_t size = call.size, n = call.n, tf = fft1_transform_floats;
  const SinCos* table = fft1_sincos;
  const bool one = call.channels == 1;
  switch (no) {
    case 0:
    case 5: {
      if (!one) return false;
      // Two consecutive steps side by side, A and B to consecutive slots.
      LaneSource<2> steps{
          {call.first, call.first + call.step}, {call.first + 1, call.first + call.step + 1}, 2};
      radix4_input_of(x, steps, size, call.window, work);
      if (no == 5) {
        fft_twin_radix4_dit_passes(size, n, work, table, fft1_yield);
      } else {
        fft_twin_radix4_dit_simd(size, n, work, table);
      }
      for (int32_t p = 0; p < size; p++) {
        slot[2 * p] = work[4 * p];
        slot[2 * p + 1] = work[4 * p + 1];
        slot[tf + 2 * p] = work[4 * p + 2];
        slot[tf + 2 * p + 1] = work[4 * p + 3];
      }
      return true;
    }
    case 6:
      // One channel transforms in the slot itself; two go through the work
      // buffer into their place in each bin.
      for (int32_t ch = 0; ch < call.channels; ch++) {
        float* target = one ? slot : work;
        radix4_input_of(x, iq_lane(call, ch), size, call.window, target);
        fft_radix4_dit_passes(size, n, target, table, fft1_yield);
        if (one) continue;
        for (int32_t b = 0; b < size; b++) {
          slot[4 * b + 2 * ch] = work[2 * b];
          slot[4 * b + 2 * ch + 1] = work[2 * b + 1];
        }
      }
      return true;
    case 7:
    case 8:
      for (int32_t ch = 0; ch < call.channels; ch++) {
        radix2_input_of(x, iq_lane(call, ch), size, call.window, work);
        if (no == 7) {
          fft_radix2_dif_passes(size, n, work, table, fft1_yield);
        } else {
          fft_radix2_dif_x86(size, n, work, table, fft1_yield);
        }
        radix2_output<1>(size, work, slot, 2 * call.channels, 2 * ch);
      }
      return true;
    case 9:
    case 10: {
      if (one) return false;
      // Both channels side by side: the twin layout is the slot layout.
      if (no == 9) {
        radix2_input_of(x, both_channels(call), size, call.window, work);
        fft_twin_radix2_dif_x86(size, n, work, table, fft1_yield);
        radix2_output<2>(size, work, slot, 4, 0);
      } else {
        radix4_input_of(x, both_channels(call), size, call.window, slot);
        fft_twin_radix4_dit_passes(size, n, slot, table, fft1_yield);
      }
      return true;
    }
    case 11: {
      if (one) return false;
      if (sizeof(S) == 4) {
        (call.window ? fft1_input_twin_radix4_simd_i32_win : fft1_input_twin_radix4_simd_i32)(pos,
                                                                                              slot);
      } else {
        (call.window ? fft1_input_twin_radix4_simd_i16_win : fft1_input_twin_radix4_simd_i16)(pos,
                                                                                              slot);
      }
      fft_twin_radix4_dit_simd(size, n, slot, table);
      return true;
    }
    default:
      return false;
  }
}

template <typename S>
Samples<S> timf1_samples() {
  return {reinterpret_cast<const S*>(timf1_buf), timf1_mask / static_cast<int32_t>(sizeof(S))};
}

// A call whose new data begins at byte `pos` and whose first sample lies
// two (`near`) or four values per overlap point before it.
template <typename S>
Call call_at(int32_t pos, bool near, const float* window) {
  Call call{};
  call.size = fft1_size;
  call.n = fft1_n;
  call.channels = ui.rx_rf_channels == 1 ? 1 : 2;
  int32_t transforms = fft1_transforms_per_call > 0 ? fft1_transforms_per_call : 1;
  call.first = pos / static_cast<int32_t>(sizeof(S)) - (near ? 2 : 4) * interleave_points;
  call.step = timf1_blockbytes / static_cast<int32_t>(sizeof(S)) / transforms;
  call.window = window;
  return call;
}

// Runs `body` with a value of the type of the timf1 samples.
template <typename Body>
void with_sample_type(Body&& body) {
  if (ui.rx_input_mode & DWORD_INPUT) {
    body(int32_t{});
  } else {
    body(int16_t{});
  }
}

template <typename S>
void transform_with(int32_t no, int32_t pos, float* slot, float* work) {
  const bool real = no >= 1 && no <= 4;
  // The one-channel stages of rows 2, 6, 7 and 8 start two values per
  // overlap point before the new data, all others four.
  const bool near = ui.rx_rf_channels == 1 && (no == 2 || (no >= 6 && no <= 8));
  const Call call =
      call_at<S>(pos, near, genparm[GENPARM_FIRST_FFT_WINDOW] != 0 ? fft1_window : nullptr);
  const Samples<S> x = timf1_samples<S>();
  if (real) {
    transform_real(no, call, x, pos, slot, work);
  } else if (!transform_iq(no, call, x, pos, slot, work)) {
    platform::console_error("\nFFT1_CURMODE= %d", no);
    return;
  }
  if (no == 2) return;
  const int32_t transforms = fft1_transforms_per_call > 0 ? fft1_transforms_per_call : 1;
  for (int32_t t = 0; t < transforms; t++) {
    if (!post_process(slot + t * fft1_transform_floats, call.size, call.channels)) return;
  }
}

}  // namespace

void fft1_input_twin_radix4_iq(int32_t timf1_pos, float* slot, const float* window) {
  with_sample_type([&](auto type) {
    using S = decltype(type);
    const Call call = call_at<S>(timf1_pos, false, window);
    radix4_input_of(timf1_samples<S>(), both_channels(call), call.size, window, slot);
  });
}

void fft1_input_real_quad(int32_t timf1_pos, float* work, const float* window) {
  with_sample_type([&](auto type) {
    using S = decltype(type);
    const Call call = call_at<S>(timf1_pos, false, window);
    radix4_input_of(timf1_samples<S>(), quad_lanes(call, 0), 2 * call.size, window, work);
  });
}

void transform_fft1_block(int32_t timf1_pos, float* slot, float* work, int32_t worker) {
  int32_t no = fft1_implementation_of(fft1mode, genparm[GENPARM_FIRST_FFT_VERSION]);
  if (no == 18 || no == 19) {
    if (ui.rx_rf_channels == 1) {
      if (no == 18) {
        platform::console_error("\nOpenCL needed %d ", worker);
      } else {
        platform::console_error("\nCUDA needed  ");
      }
    } else {
      platform::console_error(no == 18 ? " \nfft1ver 18 not implemented "
                                       : " \nfft1ver 19 not implemented ");
    }
    return;
  }
  with_sample_type([&](auto type) { transform_with<decltype(type)>(no, timf1_pos, slot, work); });
}
