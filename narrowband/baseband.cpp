#include "narrowband/baseband.h"

#include <algorithm>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "graphs/polarization.h"
#include "narrowband/agc.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/baseband_levels.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/polarization_estimate.h"
#include "wideband/rx_buffers.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_sizing.h"

namespace {

bool morse_on() { return genparm[GENPARM_ENABLE_MORSE_DECODING] != 0; }

// The reciprocal back-transform window at work point p (mirrored above
// bt/2); without a window it is 1.
inline float back_window(int32_t p) {
  if (genparm[GENPARM_THIRD_FFT_WINDOW] == 0) return 1;
  const int32_t bt = baseb_fft_size;
  return baseb_fft.window[p <= bt / 2 ? p : bt - p];
}

// Joins one transformed block (points `step` floats apart) to the ring at
// w: overlap-add for the sin^2 window, else the cross-fade, then the raw
// tail that the next call completes.
void overlap_into(float* ring, const float* work, int32_t step, int32_t w) {
  const int32_t bt = baseb_fft_size;
  const int32_t h = bt / 2;
  const int32_t mask = baseb_mask;
  auto at = [&](int32_t i) { return ring + 2 * ((w + i) & mask); };
  auto point = [&](int32_t p) { return work + static_cast<int64_t>(p) * step; };
  if (genparm[GENPARM_THIRD_FFT_WINDOW] == 2) {
    for (int32_t i = 0; i < h; i++) {
      float* r = at(i);
      r[0] += point(i)[0];
      r[1] += point(i)[1];
    }
    for (int32_t i = 0; i < h; i++) std::copy(point(h + i), point(h + i) + 2, at(h + i));
    return;
  }
  const int32_t J = static_cast<int32_t>(baseb_fft.overlap_points);
  const int32_t N = static_cast<int32_t>(baseb_fft.new_points);
  const int32_t E = static_cast<int32_t>(baseb_fft.window_edge_points);
  const int32_t s0 = J / 2 - E / 2;
  for (int32_t j = 0; j < E; j++) {
    float* r = at(j);
    const float* p = point(s0 + j);
    r[0] = baseb_fft.window_edge_sin[j] * p[0] + baseb_fft.window_edge_cos[j] * r[0];
    r[1] = baseb_fft.window_edge_sin[j] * p[1] + baseb_fft.window_edge_cos[j] * r[1];
  }
  for (int32_t j = E; j < N; j++) {
    float* r = at(j);
    const float* p = point(s0 + j);
    const float g = back_window(s0 + j);
    r[0] = p[0] * g;
    r[1] = p[1] * g;
  }
  for (int32_t k = 0; k < E; k++) std::copy(point(s0 + N + k), point(s0 + N + k) + 2, at(N + k));
}

// Picks the channel-0 bins times `response` into `work` (fp or 2 floats a
// point): the polarization pair (x, y), only x, only the first RF channel's
// bins, or, for one RF channel, the bins.
enum class Pick { pair, x_only, first_channel };

void pick_bins(const float* slot, const float* response, float* work, Pick pick) {
  const int32_t bt = baseb_fft_size;
  const int32_t fp = floats_per_bin;
  const int32_t out = pick == Pick::pair ? fp : 2;
  for (int32_t i = 0; i < bt; i++) {
    const int32_t k = fft3_index_of(i);
    float* o = work + static_cast<int64_t>(i) * out;
    const float g = response ? response[k] : 1.0f;
    if (g == 0) {
      std::fill(o, o + out, 0.0f);
      continue;
    }
    const float* bin = slot + static_cast<int64_t>(k) * fp;
    if (fp == 2 || pick == Pick::first_channel) {
      o[0] = g * bin[0];
      o[1] = g * bin[1];
      continue;
    }
    float x[2], y[2];
    rotate_polarization(bin, bin + 2, x, y);
    o[0] = g * x[0];
    o[1] = g * x[1];
    if (pick == Pick::pair) {
      o[2] = g * y[0];
      o[3] = g * y[1];
    }
  }
}

void transform(float* work, bool twin) {
  const int32_t bt = baseb_fft_size;
  if (twin)
    fft_twin_radix2_dif_fwd(bt, static_cast<int32_t>(baseb_fft.n), work, baseb_fft.sincos, baseb_fft.bitrev,
                            baseb_fft_yield);
  else
    fft_radix2_dif_fwd(bt, static_cast<int32_t>(baseb_fft.n), work, baseb_fft.sincos, baseb_fft.bitrev,
                       baseb_fft_yield);
}

// The FIR form: output k (1 .. N_b) at w + k - 1 is the symmetric filter
// centred on timf3 point P_k of channel 0's region. Two RF channels filter
// a and b and store the rotated pair; `second` may be null.
void fir_filter(const float* taps, int32_t tap_count, int32_t w, float* first, float* second) {
  const int32_t fp = floats_per_bin;
  const int32_t m_half = tap_count / 2;
  const int32_t dec = fft3_size / baseb_fft_size;
  const int32_t n_new = static_cast<int32_t>(baseb_fft.new_points);
  const int32_t yield_mask = fp == 4 ? 127 : 255;
  const float* region = timf3_buf;
  // The centres stay where the longest filter (fft3_size - 2 taps) fits in
  // the fft3 window, whatever this filter's length: a redesign with another
  // tap count must not move the output in time.
  const int32_t centre0 = timf3_fir_rd / fp + fft3_size / 2 - 1 - fft3_new_points;
  auto z = [&](int32_t point) { return region + ((static_cast<int64_t>(point) * fp) & timf3_mask); };
  for (int32_t k = 1; k <= n_new; k++) {
    const int32_t p = centre0 + k * dec;
    float s[4];
    const float* c = z(p);
    for (int32_t i = 0; i < fp; i++) s[i] = taps[m_half] * c[i];
    for (int32_t m = 1; m <= m_half; m++) {
      const float* lo = z(p - m);
      const float* hi = z(p + m);
      const float h = taps[m_half - m];
      for (int32_t i = 0; i < fp; i++) s[i] += h * (lo[i] + hi[i]);
    }
    const int32_t at = 2 * ((w + k - 1) & baseb_mask);
    if (fp == 2) {
      first[at] = s[0];
      first[at + 1] = s[1];
    } else {
      float x[2], y[2];
      rotate_polarization(s, s + 2, x, y);
      first[at] = x[0];
      first[at + 1] = x[1];
      if (second) {
        second[at] = y[0];
        second[at + 1] = y[1];
      }
    }
    if ((k & yield_mask) == yield_mask) yield_thread();
  }
}

void advance_positions(int32_t w) {
  const int32_t n_new = static_cast<int32_t>(baseb_fft.new_points);
  baseb_points_made.fetch_add(static_cast<float>(baseb_fft_size / 2));
  const int32_t next = (w + n_new) & baseb_mask;
  baseb_write_index.store(next, std::memory_order_release);
  agc_rd = (next - static_cast<int32_t>(20 * baseb_bw_points) + baseb_size) & baseb_mask;
  timf3_fir_rd = (timf3_fir_rd + fft3_new_points * floats_per_bin) & timf3_mask;
  fft3_baseb_rd.store((fft3_baseb_rd + fft3_block) & fft3_mask, std::memory_order_release);
}

}  // namespace

void rotate_polarization(const float* a, const float* b, float* x, float* y) {
  const auto [c1, c2, c3] = current_polarization();
  x[0] = c1 * a[0] + c2 * b[0] + c3 * b[1];
  x[1] = c1 * a[1] + c2 * b[1] - c3 * b[0];
  y[0] = c1 * b[0] - c2 * a[0] + c3 * a[1];
  y[1] = c1 * b[1] - c2 * a[1] - c3 * a[0];
}

void compute_baseband() {
  const int32_t w = baseb_write_index.load(std::memory_order_relaxed);
  const int32_t bt = baseb_fft_size;
  const int32_t fp = floats_per_bin;
  const bool two = fp == 4;
  const bool fir = bg_par.filter_fir_fft == 2;
  const float* slot = fft3_buf + fft3_baseb_rd.load(std::memory_order_acquire);
  float* main = fft3_work;
  float* carrier = fft3_work + static_cast<int64_t>(bt) * fp;

  if (!fir || two) pick_bins(slot, baseb_filter, main, Pick::pair);
  if (two && pg_current.adapt == 0) estimate_polarization(main, bt);

  if (fir) {
    fir_filter(baseb_fir, baseb_fir_taps, w, baseb_raw, two ? baseb_raw2 : nullptr);
  } else {
    transform(main, two);
    overlap_into(baseb_raw, main, fp, w);
    if (two) overlap_into(baseb_raw2, main + 2, fp, w);
  }
  if (fm_pilot_points == 0) {
    if (fir) {
      fir_filter(baseb_coh_fir, baseb_coh_fir_taps, w, baseb_carrier, nullptr);
    } else {
      pick_bins(slot, baseb_coh_filter, carrier, Pick::first_channel);
      transform(carrier, false);
      overlap_into(baseb_carrier, carrier, 2, w);
    }
  }
  if (morse_on()) {
    pick_bins(slot, nullptr, carrier, Pick::x_only);
    transform(carrier, false);
    overlap_into(baseb_wide, carrier, 2, w);
  }
  const int32_t n_new = static_cast<int32_t>(baseb_fft.new_points);
  if (!measure_baseband_levels(w, n_new)) return;
  run_baseband_agc(w, n_new);
  yield_thread();
  advance_positions(w);
}
