/*
 * Keeps a frequency track for the signal picked on a mix1 channel, measured in the stored spectra
 * and extended to the newest transform. update_afc copies indices and sizes into source, selects
 * the channel through afc_channel and runs the step its state asks for. Acquisition sums spectra
 * along straight drift lines and writes a whole new track; tracking measures averaged peaks near
 * the old track, fits a line and rewrites the entries mix1 has not read. The rings hold a row per
 * channel and an entry per transform slot, so source and afc_channel must be set before the step
 * functions run.
 */
#include "narrowband/afc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/spurs.h"
#include "wideband/fft2_step.h"
#include "wideband/least_squares.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// For a newest frequency v and a change of R per transform, write_track stores v here, v - R/2 in
// afc_mid_ring and R/2 in afc_step_ring; the entry before it gets v - R. With v = 1000 and R = 2
// that is 1000, 999, 1 and then 998.
float* afc_freq_ring;
float* afc_mid_ring;
float* afc_step_ring;
float* afc_adjust_ring;
// Transforms averaged for an entry's measurement; -1 marks an entry to be measured again.
int16_t* afc_navg_ring;
// -1 until measured, 0 when no usable peak was found, else the peak power less the noise share.
float* afc_sig_ring;
float* afc_noise_ring;
float* afc_peak_ring;
float* afc_fit_ring;
int32_t afc_fft1_slot;
int32_t afc_fft2_slot;
int32_t afc_delay_transforms;
int32_t afc_restart_delay;
int32_t afc_graph_live;
std::atomic<int32_t> afc_marker_colour = 14;
int32_t afc_channel;
float afc_search_width;
// Below zero during an acquisition until an estimate exists; find_peak tests for that.
float afc_noise;
float afc_signal;
float afc_slope;

namespace {

// Acquisition leads to AFC_HOLD when nothing is found, else to AFC_FIRST_TRACK and, after one
// step, AFC_TRACK_CHECKED. AFC_FIXED belongs to mode 0; when another mode is chosen it leads back
// to acquisition from the fixed frequency.
constexpr int32_t AFC_ACQUIRE = 0;
constexpr int32_t AFC_HOLD = 1;
constexpr int32_t AFC_FIRST_TRACK = 2;
constexpr int32_t AFC_TRACK_CHECKED = 3;
constexpr int32_t AFC_FIXED = 1000;

// The newest frequency of each channel, for the screen thread.
std::atomic<float> newest_freq[MIX1_CHANNELS_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1};
// The mix1 read index at the last feed of the used-frequency trace, and the
// graph positions of the fit trace written by the last tracking step.
int32_t fed_mix1_index;
int32_t fit_trace_start;
int32_t fit_trace_count;
double last_polarization_time = -1;

// The stored spectra the AFC reads: the fft2 transforms with the second
// FFT, else the corrected fft1 transforms. Indices are slots of the source.
struct AfcSource {
  bool fft2;
  int32_t slots;
  int32_t mask;
  int32_t newest;
  int32_t mix1_read;
  int32_t produced;
  int32_t size;
  float bins_per_hz;
  bool two_rf;
};

// One snapshot per update_afc call, so all steps work with the same newest slot while other
// threads store more transforms.
AfcSource source;

AfcSource current_source() {
  AfcSource s{};
  s.fft2 = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  s.slots = mix1_source_transforms;
  s.mask = s.slots - 1;
  if (s.fft2) {
    s.newest = fft2_index.load(std::memory_order_acquire);
    s.mix1_read = mix1_fft2_slot;
    s.produced = fft2_valid_count;
  } else {
    s.newest = fft1_corr_index.load(std::memory_order_acquire);
    s.mix1_read = mix1_fft1_slot;
    s.produced = fft1_filled_slots;
  }
  s.size = mix1_source_size;
  s.bins_per_hz = mix1_bins_per_hz;
  s.two_rf = ui.rx_rf_channels == 2;
  return s;
}

// Takes negative indices too: with 16 slots, -1 becomes 15. This needs the slot count to be a
// power of two.
int32_t wrap(int32_t index) { return index & source.mask; }
int64_t row_of(int32_t channel) { return static_cast<int64_t>(channel) * source.slots; }
int64_t at(int32_t index) { return row_of(afc_channel) + wrap(index); }
float clamp_freq(float hz) { return std::clamp(hz, mix1_lowest_freq, mix1_highest_freq); }
bool inside(int32_t bin) { return bin >= 0 && bin < source.size; }
int64_t point_of(int32_t slot, int32_t bin) { return static_cast<int64_t>(wrap(slot)) * source.size + bin; }

int32_t fit_points() { return std::clamp(ag_par.fit_points, 1, std::max(1, source.slots - 3)); }
int32_t filter_bins() { return static_cast<int32_t>(baseb_filter_wide_bins); }

// The power of one RF channel at a bin.
float single_power(int32_t slot, int32_t bin) {
  const float* p = source.fft2 ? fft2_power : fft1_stored_power;
  return p[point_of(slot, bin)];
}

// The two-channel power matrix at a bin: both powers, Im and Re of X1 X2*.
const float* power_matrix(int32_t slot, int32_t bin) {
  const float* p = source.fft2 ? fft2_power : fft1_stored_power2;
  return p + 4 * point_of(slot, bin);
}

// |c1 X1 + (c2 - i c3) X2|^2 with the running polarization.
float polarized_power(int32_t slot, int32_t bin) {
  float x[4];
  const int64_t k = 4 * point_of(slot, bin);
  if (!source.fft2) {
    const float* v = fft1_buf + static_cast<int64_t>(wrap(slot)) * fft1_transform_floats + 4 * int64_t{bin};
    std::copy(v, v + 4, x);
  } else if (fft2_is_mmx) {
    for (int32_t i = 0; i < 4; i++) x[i] = fft2_int16[k + i];
  } else {
    std::copy(fft2_float + k, fft2_float + k + 4, x);
  }
  const auto [c1, c2, c3] = current_polarization();
  // With X1 = x0 + i x1 and X2 = x2 + i x3, these are the real and imaginary parts of the product
  // written out.
  const float re = c1 * x[0] + c2 * x[2] + c3 * x[3];
  const float im = c1 * x[1] + c2 * x[3] - c3 * x[2];
  return re * re + im * im;
}

// The power of a point in the polarization chosen; 0 outside the spectrum.
float point_power(int32_t slot, int32_t bin) {
  if (!inside(bin)) return 0;
  return source.two_rf ? polarized_power(slot, bin) : single_power(slot, bin);
}

// The power in the stronger polarization of a summed power matrix.
float strongest_polarization(const float* m) {
  const float a = m[0], b = m[1], y = m[2], x = m[3];
  const float sum = a + b;
  if (!(sum > 0)) return 0;
  // Equal powers of 1 with full correlation give (1 + 1 + 2) / 2 = 2, all the power; with none
  // they give 1, half of it.
  return (a * a + b * b + 2 * x * x + 2 * y * y) / sum;
}

// The acquisition's search window and what it found.
struct Search {
  int32_t o;      // points per drift row
  int32_t s;      // bin of point 0 at the newest transform
  int32_t lo, hi; // the range the main peak is looked for in
  int32_t i1, j1; // the peak chosen
  float signal;
};

float& work(const Search& q, int32_t row, int32_t i) { return afc_work[static_cast<int64_t>(row) * q.o + i]; }
float value_at(const Search& q, int32_t row, int32_t i) { return i >= 0 && i < q.o ? work(q, row, i) : 0.0f; }

// Step 3: the spectra summed along every drift line.
void integrate_drift_lines(const Search& q, bool polarized) {
  const int32_t K = fit_points();
  const int32_t rows = afc_drift_count;
  const int64_t points = static_cast<int64_t>(rows) * q.o;
  std::fill(afc_work, afc_work + points, 0.0f);
  if (!polarized) std::fill(afc_work4, afc_work4 + 4 * points, 0.0f);
  for (int32_t k = 0; k < K; k++) {
    const int32_t t = source.newest - 1 - k;
    // The spur code may be correcting older transforms meanwhile.
    const std::lock_guard<platform::CriticalSection> reading(stored_transform_lock);
    // Row j moves by j - afc_drift_centre steps per transform. With a step of 0.5, the second row
    // above the centre reads 4 bins higher at k = 4; as k goes back in time, that is a falling
    // signal.
    const float a = k * afc_drift_step;
    for (int32_t j = 0; j < rows; j++) {
      // Rounded: a truncated offset would move every drifting line up by
      // half a bin on average.
      const int32_t b = q.s + static_cast<int32_t>(std::lround((j - afc_drift_centre) * a));
      for (int32_t i = 0; i < q.o; i++) {
        if (!inside(b + i)) continue;
        if (polarized) {
          work(q, j, i) += point_power(t, b + i);
        } else {
          const float* m = power_matrix(t, b + i);
          float* w = afc_work4 + 4 * (static_cast<int64_t>(j) * q.o + i);
          for (int32_t e = 0; e < 4; e++) w[e] += m[e];
        }
      }
    }
  }
  // The matrices are summed first and reduced afterwards. The reduction is not linear, so reducing
  // single transforms and adding them would give another result.
  if (!polarized)
    for (int64_t p = 0; p < points; p++) afc_work[p] = strongest_polarization(afc_work4 + 4 * p);
}

// The largest value over all drift rows and the points from..to (to
// excluded); the first maximum in row order, then point order, wins.
float largest_value(const Search& q, int32_t from, int32_t to, int32_t& i_at, int32_t& j_at) {
  // An empty range returns -1 and leaves i_at and j_at untouched.
  float best = -1;
  from = std::max(from, 0);
  to = std::min(to, q.o);
  for (int32_t j = 0; j < afc_drift_count; j++)
    for (int32_t i = from; i < to; i++)
      if (work(q, j, i) > best) {
        best = work(q, j, i);
        i_at = i;
        j_at = j;
      }
  return best;
}

// The mean distance of a peak's power from its centre, in groups.
float peak_width(const Search& q, int32_t i, int32_t j, int32_t g, float noise) {
  // A peak in one bin gives 0. A flat one with g = 4 gives (0 + 1 + 2 + 3) / 4 / 4 = 0.375.
  double sum = 0, moment = 0;
  for (int32_t d = 0; d < g; d++) {
    const float w = std::max(0.0f, value_at(q, j, i - d) + value_at(q, j, i + d) - 2 * noise);
    sum += w;
    moment += d * w;
  }
  return sum > 0 ? static_cast<float>(moment / (g * sum)) : 0.0f;
}

// The order of the tests matters. A narrow main peak gives way to a wide second one at once; when
// both are wide, the second needs a quarter of the main power. Widths of 0.3 and 0.2 then choose
// the second, because closeness to 0.2 is what counts there.
bool prefer_second_peak(float r1, float r2, float p1, float p2) {
  if (r2 > 0.1f && r1 < 0.05f) return true;
  if (r1 > 0.1f && r2 < 0.1f) return false;
  if (r1 < 0.05f && r2 < 0.05f) return false;
  if (r1 > 0.1f && r2 > 0.1f) {
    if (p2 < 0.25f * p1) return false;
    if (std::fabs(r1 - 0.2f) > 2 * (std::fabs(r2 - 0.2f) + 1e-6f)) return true;
  }
  return r2 > 2 * r1;
}

// Step 5: a second peak beside the main one, the noise between them, and
// the wider of the two.
void second_look(Search& q, bool polarized) {
  const int32_t F = filter_bins();
  const int32_t g = F / 2;
  // Returns made before the noise is set leave afc_noise below zero, and find_peak then takes the
  // noise from the peak's own row.
  if (g < 2 || 6 * F > q.o) return;
  const int32_t groups = q.o / g;
  const int32_t last_row = afc_drift_count - 1;
  for (int32_t n = 0; n < groups; n++) {
    if (polarized) {
      float sum = 0;
      for (int32_t i = n * g; i < (n + 1) * g; i++) sum += work(q, last_row, i);
      afc_group_sums[n] = sum;
    } else {
      float m[4] = {0, 0, 0, 0};
      for (int32_t i = n * g; i < (n + 1) * g; i++)
        for (int32_t e = 0; e < 4; e++) m[e] += afc_work4[4 * (static_cast<int64_t>(last_row) * q.o + i) + e];
      afc_group_sums[n] = strongest_polarization(m);
    }
  }
  float nmin = 3e38f;
  for (int32_t n = 1; n < groups - 1; n++) nmin = std::min(nmin, afc_group_sums[n]);
  int32_t g1 = -1;
  float m2 = -1;
  auto look = [&](int32_t from, int32_t to) {
    for (int32_t n = std::max(from, 0); n < std::min(to, groups); n++)
      if (afc_group_sums[n] > m2) {
        m2 = afc_group_sums[n];
        g1 = n;
      }
  };
  // Keeps one filter width clear of the main peak. With F = 16, g = 8 and the peak at 100, groups
  // 10 to 13 are passed over.
  look(q.lo / g, (q.i1 - F) / g);
  look((q.i1 + F) / g, q.hi / g);
  if (g1 < 0) return;
  const float z = std::max(nmin, 0.02f * m2) / (afc_drift_count * g);
  int32_t i2 = 0, j2 = 0;
  const float p2 = largest_value(q, g1 * g - F, g1 * g + F, i2, j2);
  if (p2 < 0) return;

  int32_t low = 0, mid = 0;
  double low_sum = 0, mid_sum = 0;
  auto sample = [&](int32_t from, int32_t to) {
    for (int32_t j = 0; j < afc_drift_count; j++)
      for (int32_t i = std::max(from, 0); i < std::min(to, q.o); i++) {
        const float v = work(q, j, i);
        if (v < 5 * z) {
          low++;
          low_sum += v;
        } else if (v < 25 * z) {
          mid++;
          mid_sum += v;
        }
      }
  };
  const int32_t c2 = g1 * g;
  // The three stretches leave out F points on either side of both peaks; the order of the peaks
  // decides which stretch comes between them.
  if (i2 > q.i1) {
    sample(0, q.i1 - F);
    sample(q.i1 + F + 1, c2 - F);
    sample(c2 + F + 1, q.o);
  } else {
    sample(0, c2 - F);
    sample(c2 + F + 1, q.i1 - F);
    sample(q.i1 + F + 1, q.o);
  }
  const int32_t total = low + mid;
  // Too few points give no estimate. With 9 rows of 400 points at least 115 are needed.
  if (total < (afc_drift_count * (q.o / 20 + 3)) / 2 + 12) return;
  // The middle class counts when it makes up more than a third of the points; otherwise the low
  // class alone sets the mean.
  const float n = static_cast<float>(mid <= total / 3 ? low_sum / std::max(low, 1) : (low_sum + mid_sum) / total);
  afc_noise = n;
  if (ag_par.min_sn * n > p2) return;
  const float r1 = peak_width(q, q.i1, q.j1, g, n);
  const float r2 = peak_width(q, i2, j2, g, n);
  if (prefer_second_peak(r1, r2, q.signal, p2)) {
    q.signal = p2;
    q.i1 = i2;
    q.j1 = j2;
  }
}

// Step 6: the noise from the peak's drift row; false without values.
bool noise_of_row(const Search& q) {
  float smallest = 3e38f;
  for (int32_t i = 0; i < q.o; i++) smallest = std::min(smallest, work(q, q.j1, i));
  // A tenth of the signal keeps the limit above zero when the smallest value is zero. A row of
  // zeros has nothing below its limit and gives false.
  const float t = std::max(5 * smallest, 0.1f * q.signal);
  auto mean_below = [&](float limit, float& mean) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < q.o; i++)
      if (work(q, q.j1, i) < limit) {
        sum += work(q, q.j1, i);
        count++;
      }
    if (count == 0) return false;
    mean = static_cast<float>(sum / count);
    return true;
  };
  float n1 = 0, n = 0;
  if (!mean_below(t, n1) || !mean_below(5 * n1, n)) return false;
  afc_noise = n;
  return true;
}

// Step 9: the polarization of the peak, from the power matrices around it.
void estimate_peak_polarization(const Search& q, int32_t g) {
  double sa = 0, sb = 0, sx = 0, sy = 0;
  for (int32_t i = std::max(q.i1 - g, 0); i <= std::min(q.i1 + g, q.o - 1); i++) {
    const float* m = afc_work4 + 4 * (static_cast<int64_t>(q.j1) * q.o + i);
    const float p = m[0] + m[1] - afc_noise;
    if (!(p > 0)) continue;
    sa += m[0] * p;
    sb += m[1] * p;
    sy += m[2] * p;
    sx += m[3] * p;
  }
  const double t = sa + sb;
  float c1 = 1, c2 = 0, c3 = 0;
  if (t > 0) {
    const double A = sa / t, Bq = sb / t, X = sx / t, Y = sy / t;
    const double qq = X * X + Y * Y;
    // det is zero for a fully polarized signal. A = Bq = X = 0.5 with Y = 0 gives a1 = a2 = 0.707
    // and a3 = 0, so c1 and c2 are about 0.707.
    const double det = A * Bq - qq;
    const double u = A - det, v = Bq - det;
    if (u <= 0) {
      c1 = 1;
    } else if (v <= 0 || qq <= 0) {
      c1 = A > Bq ? 1.0f : 0.0f;
      c2 = A > Bq ? 0.0f : 1.0f;
    } else {
      const double a1 = std::sqrt(u), a2 = X * std::sqrt(v) / std::sqrt(qq), a3 = -Y * std::sqrt(v) / std::sqrt(qq);
      double d = std::sqrt(a1 * a1 + a2 * a2 + a3 * a3) + 1e-6;
      // The common sign is free, as the power does not depend on it; this choice keeps c2 from
      // being negative.
      if (a2 < 0) d = -d;
      c1 = static_cast<float>(a1 / d);
      c2 = static_cast<float>(a2 / d);
      c3 = static_cast<float>(a3 / d);
    }
  }
  set_current_polarization({c1, c2, c3});
  const double now = current_time();
  if (now - last_polarization_time > 0.1) {
    screen_request[SCREQ_PG_UPDATE]++;
    mix1_channel_afc_state[afc_channel] = AFC_FIRST_TRACK;
    last_polarization_time = now;
  }
}

// Step 10: drift row and position refined between the hypotheses.
void refine_peak(const Search& q, float& drift, float& position) {
  drift = static_cast<float>(q.j1);
  position = static_cast<float>(q.i1);
  // A peak in the first or last row has no neighbour to interpolate with and stays at its whole
  // numbers.
  if (q.j1 <= 0 || q.j1 >= afc_drift_count - 1) return;
  float height[3], pos[3];
  for (int32_t r = 0; r < 3; r++) {
    const int32_t j = q.j1 - 1 + r;
    int32_t best = q.i1;
    float top = 0;
    for (int32_t i = q.i1 - 2; i <= q.i1 + 2; i++)
      if (value_at(q, j, i) > top) {
        top = value_at(q, j, i);
        best = i;
      }
    float offset = 0;
    fit_parabolic_peak(height[r], offset, value_at(q, j, best - 1), value_at(q, j, best), value_at(q, j, best + 1));
    pos[r] = best + offset;
  }
  float top = 0, e = 0;
  fit_parabolic_peak(top, e, height[0], height[1], height[2]);
  drift = q.j1 + e;
  // Moves linearly from row to row: e = 0.25 takes a quarter of the next row's position and three
  // quarters of this one's, e = -0.25 a quarter of the previous row's.
  position = e >= 0 ? e * pos[2] + (1 - e) * pos[1] : (1 + e) * pos[1] - e * pos[0];
}

// Step 11: the track of a line at `position` of drift row `drift`, over
// every entry from the newest backwards.
void write_track(const Search& q, float drift, float position) {
  const float B = source.bins_per_hz;
  // Rows below the centre are rising signals, hence the reversed sign.
  const float R = (afc_drift_centre - drift) * afc_drift_step / B;
  // Positions refer to the transform before the newest, where the summing began, so one R is added
  // to reach the newest.
  float value = (position + q.s) / B + R;
  for (int32_t k = 0; k < source.slots; k++) {
    const int64_t e = at(source.newest - k);
    const float v = clamp_freq(value);
    afc_freq_ring[e] = v;
    afc_adjust_ring[e] = 0;
    afc_step_ring[e] = R / 2;
    afc_mid_ring[e] = clamp_freq(v - R / 2);
    value = afc_mid_ring[e] - R / 2;
  }
}

// Steps 4 to 7: the peak of the integrated lines; false when nothing
// stands out of the noise.
bool find_peak(Search& q, bool polarized) {
  q.signal = largest_value(q, q.lo, q.hi, q.i1, q.j1);
  if (q.signal < 0) return false;
  afc_signal = q.signal;
  second_look(q, polarized);
  afc_signal = q.signal;
  if (afc_noise < 0 && !noise_of_row(q)) return false;
  return !(ag_par.min_sn * afc_noise > q.signal);
}

}  // namespace

void acquire_afc_signal() {
  const int32_t c = afc_channel;
  const float B = source.bins_per_hz;
  const float f = mix1_channel_freq[c];
  // With two RF channels and adapt at 0, the first pass sums power matrices, which work for any
  // polarization. The polarization estimated from its peak is then used for a second pass, and the
  // loop ends there.
  bool polarized = !(source.two_rf && pg_current.adapt == 0);
  for (;;) {
    float w = std::max(12.0f, genparm[GENPARM_AFC_LOCK_RANGE] * B * ag_par.search_range);
    // The row is the larger of w + 20 and 1.1 w: w = 100 gives 120, w = 400 gives 440. The surplus
    // on both sides gives a peak near the edge of the search its surroundings.
    int32_t o = w + 20 > static_cast<int32_t>(1.1f * w) ? static_cast<int32_t>(w + 20) : static_cast<int32_t>(1.1f * w);
    if (o > afc_search_limit) {
      o = afc_search_limit;
      w = static_cast<float>(o - 20);
    }
    const int32_t h = static_cast<int32_t>((o - w) / 2);
    Search q{};
    q.o = o;
    q.s = static_cast<int32_t>(f * B - o / 2);
    q.i1 = 0;
    q.j1 = afc_drift_centre;
    afc_search_width = w;
    afc_noise = -1;
    integrate_drift_lines(q, polarized);
    q.lo = std::max(h, static_cast<int32_t>(B * mix1_lowest_freq - q.s + 5));
    q.hi = std::min(o - h, static_cast<int32_t>(B * mix1_highest_freq - q.s - 5));
    if (!find_peak(q, polarized)) {
      // Held at the channel's own frequency: mix1 stays on the signal
      // picked.
      mix1_channel_afc_state[c] = AFC_HOLD;
      write_track(q, static_cast<float>(afc_drift_centre), f * B - q.s);
      return;
    }
    if (!polarized) {
      estimate_peak_polarization(q, filter_bins() / 2);
      polarized = true;
      continue;
    }
    mix1_channel_afc_state[c] = AFC_FIRST_TRACK;
    float drift = 0, position = 0;
    refine_peak(q, drift, position);
    write_track(q, drift, position);
    return;
  }
}

// Measures one track entry from afc_avgnum weighted transforms around it. A window of c bins
// covers the track, and two more at distance m give the noise.
void measure_afc_peak(int32_t index) {
  const float e = afc_freq_ring[at(index)];
  if (e < 0) {
    tmverr(889955);
    return;
  }
  const int32_t t0 = wrap(index - afc_avg_half);
  // Too few transforms have been produced so far: the entry is left as it was.
  if (source.produced < t0) return;
  const float B = source.bins_per_hz;
  // An odd width of 9 to 61 bins, within the arrays of 64: 20 becomes 21, 6 becomes 9 and 80
  // becomes 61.
  int32_t c = static_cast<int32_t>(B * ag_par.lock_range) | 1;
  if (c < 8) c = 9;
  if (c >= 63) c = 61;
  const int32_t m = static_cast<int32_t>(c + 2.5f * std::min(static_cast<float>(filter_bins()), afc_search_width));
  const int32_t S = source.size;
  // Every window lies inside the spectrum: near its ends they are shifted
  // in.
  auto shift_in = [&](int32_t start) { return std::clamp(start, 0, std::max(0, S - c)); };
  const int32_t u = shift_in(static_cast<int32_t>(B * e - c / 2));
  // A noise window that would leave the spectrum goes beyond the other one, at twice the distance
  // from the peak.
  const int32_t v = shift_in(u - m < 0 ? u + 2 * m : u - m);
  const int32_t x = shift_in(u + m >= S ? u - 2 * m : u + m);
  float peak[64] = {}, noise1[64] = {}, noise2[64] = {};
  for (int32_t j = 0; j < afc_avgnum; j++) {
    const int32_t t = t0 + j;
    const float wj = afc_weights[j];
    // Locked per transform, so the spur code can get in between two of them.
    const std::lock_guard<platform::CriticalSection> reading(stored_transform_lock);
    for (int32_t i = 0; i < c; i++) {
      peak[i] += wj * point_power(t, u + i);
      noise1[i] += wj * point_power(t, v + i);
      noise2[i] += wj * point_power(t, x + i);
    }
  }
  const int64_t r = at(index);
  int32_t top = 0;
  float largest = 0;
  for (int32_t i = 0; i < c; i++)
    if (peak[i] > largest) {
      largest = peak[i];
      top = i;
    }
  if (top > 0 && top < c - 1) {
    float vertex = 0, offset = 0;
    // The parabola is fitted to amplitudes, so its top is squared to get back to power.
    fit_parabolic_peak(vertex, offset, std::sqrt(peak[top - 1]), std::sqrt(peak[top]), std::sqrt(peak[top + 1]));
    afc_sig_ring[r] = vertex * vertex;
    afc_peak_ring[r] = (u + top + offset) / B;
  } else {
    // A largest bin at the window's edge is no peak. The entry ends as signal 0 and noise 1e-12,
    // which the fit gives no weight.
    afc_sig_ring[r] = -1;
  }
  float sum1 = 0, sum2 = 0;
  for (int32_t i = 0; i < c; i++) {
    sum1 += noise1[i];
    sum2 += noise2[i];
  }
  // Eight times the mean of the quieter window. Bins at or above it are left out as signals; when
  // no more than c / 4 bins remain, the quieter mean itself serves.
  const float E = 8 * std::min(sum1, sum2) / c;
  float below = 0;
  int32_t count = 0;
  for (const float* window : {noise1, noise2})
    for (int32_t i = 0; i < c; i++)
      if (window[i] < E) {
        below += window[i];
        count++;
      }
  float noise = count > c / 4 ? below / count : E / 8;
  afc_noise_ring[r] = noise;
  afc_sig_ring[r] -= afc_weight_noise * noise;
  if (!(afc_sig_ring[r] > 0)) {
    afc_sig_ring[r] = 0;
    afc_noise_ring[r] = 1e-12f;
  }
  // Holds the ratio of signal to noise below a million and the noise above zero.
  afc_noise_ring[r] += 1e-6f * afc_sig_ring[r];
  afc_navg_ring[r] = static_cast<int16_t>(afc_avgnum);
}

// Fits a line through the K measured peaks, weighted by their excess of signal over noise, into
// afc_fit_ring. Returns 0 with a slope of 0 when the signals are too weak or the solver fails, and
// 1 for a line or a flat mean.
int32_t fit_afc_drift() {
  afc_slope = 0;
  const int32_t K = fit_points();
  const int32_t a = source.newest - afc_avg_half - K;
  // afc_work is scratch here: K weights, then 2 M matrix values by column, then M right-hand
  // sides.
  float* weight = afc_work;
  auto sig = [&](int32_t k) { return afc_sig_ring[at(a + k)]; };
  auto noise = [&](int32_t k) { return afc_noise_ring[at(a + k)]; };
  auto peak = [&](int32_t k) { return afc_peak_ring[at(a + k)]; };
  int32_t J = 0;
  double sum_r = 0, sum_r2 = 0;
  for (int32_t k = 0; k < K; k++) {
    const float n = noise(k);
    const float r = n > 0 ? (sig(k) - n) / n : 0.0f;
    weight[k] = r > 0 ? r : 0.0f;
    if (r > 0) {
      J++;
      sum_r += r;
      sum_r2 += double{r} * r;
    }
  }
  if (J == 0 || sum_r2 / J < ag_par.min_sn) return 0;
  const float g = static_cast<float>(0.1 * sum_r / J);
  double sw = 0, swp = 0;
  for (int32_t k = 0; k < K; k++)
    if (weight[k] > g) {
      sw += weight[k];
      swp += weight[k] * double{peak(k)};
    }
  if (sw == 0) return 0;
  const float h = static_cast<float>(swp / sw);
  // Half the span of the drift rows over K transforms, with one row to spare. K = 20, 9 rows, a
  // step of 0.5 and 2 bins per Hz allow 25 Hz from the mean.
  const float t = K * (afc_drift_count + 1) * afc_drift_step * 0.5f / source.bins_per_hz;
  auto taken = [&](int32_t k) { return weight[k] > g && std::fabs(h - peak(k)) < t; };
  int32_t M = 0;
  for (int32_t k = 0; k < K; k++) M += taken(k);
  if (K > 3 && M > 1) {
    // Fitted about the mean, which keeps the float solver's precision.
    lsq_points = M;
    lsq_terms = 2;
    lsq_matrix = afc_work + K;
    lsq_rhs = afc_work + K + 2 * M;
    int32_t row = 0;
    for (int32_t k = 0; k < K; k++) {
      if (!taken(k)) continue;
      lsq_matrix[row] = weight[k];
      lsq_matrix[M + row] = k * weight[k];
      lsq_rhs[row] = (peak(k) - h) * weight[k];
      row++;
    }
    // An overflow in the solver counts as its failure: a track of NaN must
    // not reach mix1.
    if (solve_least_squares() != 0 || !std::isfinite(lsq_coef[0]) || !std::isfinite(lsq_coef[1])) {
      tmverr(32330);
      return 0;
    }
    afc_slope = lsq_coef[1];
    double e1 = 0, e0 = 0;
    for (int32_t k = 0; k < K; k++) {
      const float fit = clamp_freq(h + lsq_coef[0] + lsq_coef[1] * k);
      afc_fit_ring[at(a + k)] = fit;
      e1 += weight[k] * double{fit - peak(k)} * (fit - peak(k));
      e0 += weight[k] * double{h - peak(k)} * (h - peak(k));
    }
    // The line must cut the weighted squared error by 30 percent. From 10 down to 6 is accepted;
    // down to 8 falls through to the flat mean.
    if (e1 <= 0.7 * e0) return 1;
  }
  afc_slope = 0;
  for (int32_t k = 0; k < K; k++) afc_fit_ring[at(a + k)] = clamp_freq(h);
  return 1;
}

// Sets afc_noise and afc_signal from the entries around the fit; three earlier means narrow down
// which entries count. A return of 0 may leave a new noise with the old signal.
int32_t check_afc_levels() {
  const int32_t K = fit_points();
  const int32_t first = source.newest - K - afc_avgnum;
  const int32_t count = K + afc_avgnum;
  auto mean_of = [&](auto wanted, auto value, float& mean) {
    double sum = 0;
    int32_t n = 0;
    for (int32_t k = 0; k < count; k++) {
      const int64_t e = at(first + k);
      if (!wanted(e)) continue;
      sum += value(e);
      n++;
    }
    if (n == 0) return false;
    mean = static_cast<float>(sum / n);
    return true;
  };
  auto noise = [](int64_t e) { return afc_noise_ring[e]; };
  auto sig = [](int64_t e) { return afc_sig_ring[e]; };
  auto measured = [](int64_t e) { return afc_navg_ring[e] > 0; };
  float mean_noise = 0, mean_signal = 0, level = 0;
  if (!mean_of([](int64_t e) { return afc_sig_ring[e] > 0; }, noise, mean_noise)) return 0;
  if (!mean_of([&](int64_t e) { return measured(e) && afc_noise_ring[e] < 3 * mean_noise; }, noise, level)) return 0;
  afc_noise = level;
  if (!mean_of([&](int64_t e) { return measured(e) && afc_sig_ring[e] > 2 * afc_noise; }, sig, mean_signal)) return 0;
  auto strong = [&](int64_t e) {
    // An average of 16 has to satisfy (4 + 1) * noise < signal / 2, that is a signal above ten
    // times the noise.
    return measured(e) && afc_sig_ring[e] > std::min(10 * afc_noise, 0.25f * mean_signal) &&
           (std::sqrt(static_cast<float>(afc_navg_ring[e])) + 1) * afc_noise_ring[e] < 0.5f * afc_sig_ring[e];
  };
  if (!mean_of(strong, sig, level)) return 0;
  afc_signal = level;
  return 1;
}

namespace {

int32_t graph_position(int32_t index) {
  // The newest slot lies at afc_transform_index and older ones go back from there.
  const int32_t back = wrap(source.newest - index);
  return (afc_transform_index - back) & afc_transform_mask;
}

void set_trace(float* trace, int32_t index, float value) { trace[graph_position(index)] = value; }

// Step 5 of tracking: the AFC graph's traces of channel 0.
void feed_ag_traces(int32_t a, int32_t K, bool ok) {
  const int32_t m = source.mix1_read;
  const int32_t mask = afc_transform_mask;
  const int32_t counter = afc_transform_index & mask;
  int32_t p = 0;
  // Entries mix1 has read since the last feed show the frequency it used; the positions after them
  // up to the counter are set to -1.
  for (int32_t i = fed_mix1_index; i != m; i = wrap(i + 1)) {
    p = graph_position(i);
    ag_used_trace[p] = afc_freq_ring[at(i)];
    p = (p + 1) & mask;
  }
  if (fed_mix1_index != m)
    for (; p != counter; p = (p + 1) & mask) ag_used_trace[p] = -1;
  fed_mix1_index = m;
  for (int32_t k = 0; k < K; k++) {
    const int64_t e = at(a + k);
    set_trace(ag_measured_trace, a + k, afc_peak_ring[e]);
    if (!ok) continue;
    set_trace(ag_fit_trace, a + k, afc_fit_ring[e]);
    const float sig = afc_sig_ring[e], noise = afc_noise_ring[e];
    set_trace(ag_snr_trace, a + k, sig > 0 && noise > 0 ? std::log10(sig / noise) : 0.0f);
  }
  if (ok) {
    fit_trace_start = graph_position(a);
    fit_trace_count = K;
  }
  for (int32_t q = graph_position(a + K); q != ((counter + 4) & mask); q = (q + 1) & mask) {
    ag_measured_trace[q] = -1;
    ag_snr_trace[q] = 0;
  }
}

void clear_fit_trace() {
  for (int32_t k = 0; k < fit_trace_count; k++) ag_fit_trace[(fit_trace_start + k) & afc_transform_mask] = -1;
  fit_trace_count = 0;
}

bool graph_fed() { return afc_channel == 0 && ag_used_trace != nullptr; }

}  // namespace

void track_afc_frequency() {
  const int32_t c = afc_channel;
  const int32_t K = fit_points();
  const int32_t b = source.newest - afc_avg_half;
  const int32_t a = b - K;
  const int32_t m = source.mix1_read;
  if (graph_fed()) clear_fit_trace();
  for (int32_t k = 0; k < K; k++) {
    const int64_t e = at(a + k);
    // Entries keep their measurement until the averaging count changes or update_afc marks them,
    // so unchanged ones are not summed again.
    if (afc_navg_ring[e] != afc_avgnum || afc_sig_ring[e] < 0) measure_afc_peak(a + k);
    if (kill_all_flag) return;
  }
  const bool ok = fit_afc_drift() != 0;
  if (kill_all_flag) return;
  // The frequency mix1 mixed at last: a failed fit holds the track there.
  mix1_afc_freq[c] = afc_freq_ring[at(m - 1)];
  if (!ok)
    for (int32_t k = 0; k < K; k++) afc_fit_ring[at(a + k)] = mix1_afc_freq[c];
  if (graph_fed()) feed_ag_traces(a, K, ok);
  if (wrap(source.newest + 1) == m) return;
  // A distance over a quarter of the ring means mix1 reads behind b. With 64 slots and m two
  // before b, 62 becomes -2.
  int32_t d = wrap(m - b);
  if (d > source.slots / 4) d -= source.slots;
  // The loop adds a slope before its first store, so with d = 3 that entry gets the last fit plus
  // 3.5 slopes.
  float value = afc_fit_ring[at(b - 1)] + afc_slope * (d - 0.5f);
  for (int32_t i = m;; i = wrap(i + 1)) {
    value = clamp_freq(value + afc_slope);
    afc_freq_ring[at(i)] = value;
    if (i == wrap(source.newest)) break;
  }
}

namespace {

// Both ends must be wrapped already, and at least one entry is written, so the caller tests for an
// empty range first.
void fill_row(int32_t channel, int32_t from, int32_t to_included, float value) {
  for (int32_t i = from;; i = wrap(i + 1)) {
    afc_freq_ring[row_of(channel) + i] = value;
    if (i == to_included) break;
  }
}

// After an acquisition: mix1 starts on the new track.
void start_on_track(int32_t c) {
  const int64_t row = row_of(c);
  const int32_t m = source.mix1_read;
  const float mean = 0.5f * (afc_freq_ring[row + m] + afc_freq_ring[row + wrap(m - 1)]);
  mix1_afc_freq[c] = mean;
  afc_mid_ring[row + m] = mean;
  mix1_channel_bin[c] = static_cast<int32_t>(afc_freq_ring[row + wrap(m - 1)] * source.bins_per_hz + 0.5f);
  mix1_phase[c] = 0;
  mix1_phase_step[c] = 0;
  afc_transform_index = afc_ready_count & afc_transform_mask;
  // Measurements made along the earlier track do not fit the new one.
  std::fill(afc_navg_ring + row, afc_navg_ring + row + source.slots, int16_t{-1});
  std::fill(afc_sig_ring + row, afc_sig_ring + row + source.slots, -1.0f);
  if (c == 0) {
    fed_mix1_index = m;
    fit_trace_count = 0;
    if (ag_used_trace != nullptr) clear_ag_traces();
  }
}

// Mode 0: the channel stays at the frequency it has.
void fix_channel(int32_t c) {
  if (mix1_channel_afc_state[c] == AFC_FIXED) return;
  // Before an acquisition there is no AFC frequency yet, so the picked one is taken.
  if (mix1_channel_afc_state[c] == AFC_ACQUIRE) mix1_afc_freq[c] = mix1_channel_freq[c];
  std::fill(afc_freq_ring + row_of(c), afc_freq_ring + row_of(c) + source.slots, mix1_afc_freq[c]);
  afc_marker_colour = 14;
  mix1_channel_afc_state[c] = AFC_FIXED;
}

}  // namespace

void update_afc() {
  source = current_source();
  const int32_t r = source.fft2 ? afc_fft2_slot : afc_fft1_slot;
  const int32_t channels = std::clamp(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX);
  for (int32_t c = 0; c < channels; c++) {
    if (mix1_channel_freq[c] < 0) {
      newest_freq[c] = -1;
      continue;
    }
    afc_channel = c;
    const int64_t row = row_of(c);
    if (ag_par.mode == 0) {
      fix_channel(c);
      newest_freq[c] = mix1_afc_freq[c];
      break;
    }
    // Slots refilled since the last call hold new spectra, so their old measurements are dropped.
    for (int32_t i = r; i != source.newest; i = wrap(i + 1)) {
      afc_navg_ring[row + i] = -1;
      afc_sig_ring[row + i] = -1;
    }
    bool tracked = false;
    switch (mix1_channel_afc_state[c]) {
      case AFC_ACQUIRE:
        afc_marker_colour = 14;
        afc_graph_live = 0;
        acquire_afc_signal();
        start_on_track(c);
        break;
      case AFC_HOLD:
        if (r != source.newest) fill_row(c, wrap(r + 1), source.newest, afc_freq_ring[row + r]);
        mix1_afc_freq[c] = afc_freq_ring[row + r];
        break;
      case AFC_FIRST_TRACK:
        track_afc_frequency();
        screen_request[SCREQ_AG_REDRAW]++;
        mix1_channel_afc_state[c] = AFC_TRACK_CHECKED;
        afc_marker_colour = 10;
        afc_graph_live = 1;
        tracked = true;
        break;
      case AFC_TRACK_CHECKED:
        check_afc_levels();
        track_afc_frequency();
        tracked = true;
        break;
      case AFC_FIXED:
        if (mix1_channel_freq[c] > 0) {
          // The mode is no longer 0: acquisition starts over around the frequency that was fixed.
          mix1_channel_afc_state[c] = AFC_ACQUIRE;
          set_mix1_frequency(c, mix1_afc_freq[c]);
        }
        break;
      default:
        tmverr(889962);
        return;
    }
    newest_freq[c] = afc_freq_ring[row + wrap(source.newest)];
    if (tracked || kill_all_flag) break;
  }
  if (mix1_channel_freq[0] > 0 && source.fft2) screen_request[SCREQ_AFC_MARKER]++;
  // One step per call, so the slot keeps up when update_afc runs once per transform. With no
  // stored transforms the mask would be -1 and wrap nothing.
  if (fft2_stored_transforms > 0) afc_fft2_slot = (afc_fft2_slot + 1) & (fft2_stored_transforms - 1);
  afc_fft1_slot = (afc_fft1_slot + 1) & fft1_slot_mask;
}

// Reads an atomic copy, so another thread need not touch the ring.
float afc_newest_freq(int32_t channel) { return newest_freq[channel]; }
