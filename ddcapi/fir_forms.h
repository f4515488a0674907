// The three forms of the time-domain filters' kernels, over any sample
// types and any class's inner product. Included only by the kernel files.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ddcapi/fir_bank.h"

// Integer outputs are rounded to nearest and saturated; NaN becomes 0.
template <class Out>
inline Out StoreSample(double v) {
  if constexpr (std::is_same_v<Out, float>) {
    return static_cast<float>(v);
  } else {
    constexpr double lo = static_cast<double>(std::numeric_limits<Out>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Out>::max());
    if (v >= hi) return std::numeric_limits<Out>::max();
    if (v <= lo) return std::numeric_limits<Out>::min();
    if (v != v) return 0;
    return static_cast<Out>(std::nearbyint(v));
  }
}

// One output sample (Width values) from `taps` samples of history and bank.
// A filter without a block writes zeros (its last allocation failed).
template <class Dot, int Width>
inline void InnerProduct(const float* bank, const float* history, int taps, bool silent, double* y) {
  if (silent) {
    for (int ch = 0; ch < Width; ch++) y[ch] = 0;
    return;
  }
  Dot::Run(bank, history, taps, y);
}

// Writes one input sample at the newest place of a history of `cycle`
// samples and steps the position down; returns the position the inner
// product starts at.
template <int W, class In>
inline int PushSample(float* history, int& position, int cycle, const In* x, bool silent) {
  if (!silent) {
    for (int ch = 0; ch < W; ch++) history[(cycle - 1 - position) * W + ch] = static_cast<float>(x[ch]);
  }
  const int base = position;
  position = position == 0 ? cycle - 1 : position - 1;
  return base;
}

// Single-rate (one output per input) and decimating (an output at the
// first input after a ratio change, then at every M-th).
template <bool decimating, class Dot, class Filter, class Out, class In>
[[gnu::always_inline]] inline int FilterDirect(Filter* f, Out* out, const In* in, int count) {
  constexpr int W = Filter::kWidth;
  const bool silent = f->block == nullptr;
  const int n = static_cast<int>(f->tap_count);
  int position = f->position;
  int countdown = static_cast<int>(f->polyphase_position);
  int written = 0;
  double y[W];
  for (int t = 0; t < count; t++) {
    const int base = PushSample<W>(f->history, position, n, in + t * W, silent);
    if constexpr (decimating) {
      if (--countdown >= 0) continue;
      countdown = static_cast<int>(f->decimation) - 1;
    }
    InnerProduct<Dot, W>(f->bank + base * W, f->history, n, silent, y);
    for (int ch = 0; ch < W; ch++) out[written * W + ch] = StoreSample<Out>(y[ch]);
    written++;
  }
  f->position = position;
  if constexpr (decimating) f->polyphase_position = static_cast<uint32_t>(countdown);
  return written;
}

template <class Dot, class Filter, class Out, class In>
[[gnu::always_inline]] inline int FilterSingleRate(Filter* f, Out* out, const In* in, int count) {
  return FilterDirect<false, Dot>(f, out, in, count);
}

template <class Dot, class Filter, class Out, class In>
[[gnu::always_inline]] inline int FilterDecimating(Filter* f, Out* out, const In* in, int count) {
  return FilterDirect<true, Dot>(f, out, in, count);
}

template <class Dot, class Filter, class Out, class In>
[[gnu::always_inline]] inline int FilterPolyphase(Filter* f, Out* out, const In* in, int count) {
  constexpr int W = Filter::kWidth;
  const bool silent = f->block == nullptr;
  const int p = f->taps_per_phase;
  const int taps = f->inner_start + 4;
  const int stride = f->row_stride;
  const int up = static_cast<int>(f->interpolation);
  const int down = static_cast<int>(f->decimation);
  int position = f->position;
  int row = f->current_row;
  int written = 0;
  double y[W];
  for (int t = 0; t < count; t++) {
    const int base = PushSample<W>(f->history, position, p, in + t * W, silent);
    for (; row <= f->last_row; row += down) {
      InnerProduct<Dot, W>(f->bank + (static_cast<size_t>(row) * stride + base) * W, f->history, taps, silent, y);
      for (int ch = 0; ch < W; ch++) out[written * W + ch] = StoreSample<Out>(y[ch]);
      written++;
    }
    row -= up;
  }
  f->position = position;
  f->current_row = row;
  return written;
}

// The seven operations of one form, built on one inner product.
template <class Filter, class Dot, template <class, class, class, class> class Form>
constexpr FirOperations<Filter> OperationsOf() {
  return {Form<Dot, Filter, int16_t, int16_t>::run, Form<Dot, Filter, float, int16_t>::run,
          Form<Dot, Filter, int32_t, int32_t>::run, Form<Dot, Filter, float, int32_t>::run,
          Form<Dot, Filter, float, float>::run,     Form<Dot, Filter, int16_t, float>::run,
          Form<Dot, Filter, int32_t, float>::run};
}

template <class Dot, class Filter, class Out, class In>
struct SingleRateForm {
  static int run(Filter* f, Out* o, const In* i, int c) { return FilterSingleRate<Dot>(f, o, i, c); }
};
template <class Dot, class Filter, class Out, class In>
struct PolyphaseForm {
  static int run(Filter* f, Out* o, const In* i, int c) { return FilterPolyphase<Dot>(f, o, i, c); }
};
template <class Dot, class Filter, class Out, class In>
struct DecimatingForm {
  static int run(Filter* f, Out* o, const In* i, int c) { return FilterDecimating<Dot>(f, o, i, c); }
};

// The whole table of one class, in the slot order single-rate, polyphase,
// decimating. A class whose instructions lie beyond the baseline brings
// wrappers compiled for them, so that its inner product is inlined.
template <class Filter, class Dot, template <class, class, class, class> class Single = SingleRateForm,
          template <class, class, class, class> class Polyphase = PolyphaseForm,
          template <class, class, class, class> class Decimating = DecimatingForm>
constexpr FirKernelTable<Filter> KernelTableOf() {
  return {{OperationsOf<Filter, Dot, Single>(), OperationsOf<Filter, Dot, Polyphase>(),
           OperationsOf<Filter, Dot, Decimating>()}};
}

// The plain inner product: one running sum per channel in double.
template <int Width>
struct PlainDot {
  static void Run(const float* bank, const float* history, int taps, double* y) {
    double s[Width] = {};
    for (int i = 0; i < taps; i++) {
      for (int ch = 0; ch < Width; ch++) s[ch] += static_cast<double>(bank[i * Width + ch]) * history[i * Width + ch];
    }
    for (int ch = 0; ch < Width; ch++) y[ch] = s[ch];
  }
};
