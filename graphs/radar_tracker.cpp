// The radar thread's search: every fft1 power row is one row of a time
// series; the rows that carry a pulse are found, the pulse period measured,
// and the rows after each pulse added into the radar picture.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "frame/fatal.h"
#include "graphs/radar.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

RgTracker rg_tracker;

namespace {

// The noise of a row that is zero outside its peak: the ratio stays finite.
constexpr float NOISE_FLOOR = 1e-30f;
// Pulses a scan must find before it measures the period.
constexpr int32_t ACQUISITION_PULSES = 10;

int32_t ring_rows() { return fft1_power_floats / fft1_size; }
int32_t row_mask() { return ring_rows() - 1; }
const float* power_row(int32_t row) { return fft1_power + static_cast<int64_t>(row & row_mask()) * fft1_size; }

void compute_row_figures(int32_t row, const float* p) {
  const int32_t n = fft1_size;
  int32_t peak = 0;
  for (int32_t j = 1; j < n; j++)
    if (p[j] > p[peak]) peak = j;
  int32_t a = peak;
  while (a > 1 && p[a - 1] < p[a] && p[a - 2] < p[a]) a--;
  int32_t b = peak;
  while (b < n - 2 && p[b + 1] < p[b] && p[b + 2] < p[b]) b++;
  double sum = 0;
  for (int32_t j = 0; j < a; j++) sum += p[j];
  for (int32_t j = b + 1; j < n; j++) sum += p[j];
  const int32_t outside = n - (b + 1 - a);
  const float noise = outside > 0 ? std::max(static_cast<float>(sum / outside), NOISE_FLOOR) : NOISE_FLOOR;
  rg_row_noise[row] = noise;
  rg_row_peak_bin[row] = peak;
  rg_row_ratio[row] = p[peak] / noise;
}

// One pulse between `start` and `end`: its first row at or above the
// threshold and the first row after it that is not above. A row that is
// not below and not above (exactly the threshold, or no number) is passed
// as no pulse.
struct Pulse {
  int32_t first;
  int32_t after;
  bool found;   // a whole pulse
  bool begun;   // at least its start
};

Pulse next_pulse(int32_t from, int32_t end, float f) {
  const int32_t m = row_mask();
  int32_t e = from;
  for (;;) {
    while (e != end && rg_row_ratio[e] < f) e = (e + 1) & m;
    if (e == end) return {e, e, false, false};
    if (rg_row_ratio[e] > f) break;
    e = (e + 1) & m;
  }
  int32_t after = (e + 1) & m;
  while (after != end && rg_row_ratio[after] > f) after = (after + 1) & m;
  return {e, after, after != end, true};
}

int32_t centre_of(const Pulse& p) {
  const int32_t m = row_mask();
  return (p.first + ((p.after - p.first) & m) / 2) & m;
}

bool near_pulse_bin(int32_t row) { return std::abs(rg_pulse_bin - rg_row_peak_bin[row]) <= 1; }

// The period: the n-th smallest of the k - 1 intervals between the pulse
// centres, n = (k - 1) / 2.
int32_t measure_period(int32_t k) {
  const int32_t m = row_mask();
  int32_t* gap = rg_interval_scratch;
  for (int32_t j = 1; j < k; j++) gap[j - 1] = (rg_pulse_list[j] - rg_pulse_list[j - 1]) & m;
  const int32_t n = (k - 1) / 2;
  for (int32_t j = 0; j < n; j++)
    for (int32_t e = j; e <= k - 2; e++)
      if (gap[e] < gap[j]) std::swap(gap[e], gap[j]);
  return gap[n - 1];
}

void set_bin_window() {
  const int32_t h = std::min(rg_picture_cols, fft1_size) / 2;
  int32_t first = rg_pulse_bin - h, last = rg_pulse_bin + h;
  if (first < 0) {
    first = 0;
    last = 2 * h;
  }
  int32_t end = last;
  if (last > fft1_size) {
    end = fft1_size;
    first += fft1_size - last;
  }
  rg_first_bin = first;
  rg_end_bin = end;
  rg_bins = end - first;
}

void acquire() {
  RgTracker& t = rg_tracker;
  const int32_t m = row_mask(), w = m / 2;
  const int32_t span = (t.row - t.start) & m;
  t.noise_total = 0;
  int64_t bin_sum = 0;
  int32_t k = 0;
  if (span <= 500 && span <= w) return;
  float largest = 0;
  for (int32_t r = t.start; r != t.row; r = (r + 1) & m) largest = std::max(largest, rg_row_ratio[r]);
  const float f = 0.003f * largest;
  t.threshold = f;
  Pulse p{t.start, t.start, false, false};
  for (;;) {
    p = next_pulse(p.after, t.row, f);
    if (!p.found) break;
    const int32_t c = centre_of(p);
    const int32_t g = (c - t.start) & m;
    if (g >= w) continue;
    if (k == 0 && g > 32) {
      t.start = (c - 17) & m;
      return;
    }
    rg_pulse_list[k++] = c;
    bin_sum += rg_row_peak_bin[c];
    t.noise_total += rg_row_noise[c];
    t.tracking = 1;
  }
  // Where the scan stopped: the start of a pulse still running, or the
  // newest row.
  const int32_t stop = p.first;
  if (k < ACQUISITION_PULSES) {
    t.tracking = 0;
    return;
  }
  const float a = t.noise_total / k;
  double noise_sum = 0;
  for (int32_t r = t.start; r != t.row; r = (r + 1) & m) noise_sum += rg_row_noise[r];
  const double b = noise_sum / span;
  t.start = (stop + 5) & m;
  if (a / b > 0.1) {
    t.tracking = 0;
    return;
  }
  rg_pulse_interval = measure_period(k);
  rg_pulse_bin = static_cast<int32_t>((bin_sum + k / 2) / k);
  std::fill(rg_picture, rg_picture + static_cast<int64_t>(rg_picture_rows) * rg_picture_cols, 0.0f);
  rg_rows_per_pulse = std::min(rg_picture_rows, rg_pulse_interval + 20);
  rg_pulses_since_update = 0;
  compute_rg_averaging();
  set_bin_window();
  k -= 2;
  for (int32_t j = 0; j <= k - 2; j++)
    if (near_pulse_bin(rg_pulse_list[j])) accumulate_rg_echo(rg_pulse_list[j]);
  t.pulses = k;
}

void track() {
  RgTracker& t = rg_tracker;
  const int32_t m = row_mask(), w = m / 2;
  for (;;) {
    const int32_t span = (t.row - t.start) & m;
    if (!(rg_pulse_interval + 40 < span && span < w)) return;
    const int32_t d = t.start;
    const Pulse p = next_pulse(d, t.row, t.threshold);
    if (!p.begun) {
      t.start = t.row;
      return;
    }
    if (!p.found) {
      t.start = p.first;
      return;
    }
    const int32_t c = centre_of(p);
    if (((c - d) & m) >= w) {
      tmverr(76121);
      return;
    }
    const int32_t previous = rg_pulse_list[(t.pulses - 1) & m];
    if (near_pulse_bin(previous)) accumulate_rg_echo(previous);
    t.pulses = (t.pulses + 1) & m;
    rg_pulse_list[t.pulses] = c;
    t.start = (c + rg_pulse_interval / 2) & m;
  }
}

}  // namespace

void start_rg_tracker(int32_t row) {
  rg_tracker = RgTracker{row, row, 3e38f, 0, 0, 0};
}

void restart_rg_acquisition() {
  RgTracker& t = rg_tracker;
  t.start = t.row;
  t.tracking = 0;
  t.pulses = 0;
  rg_bins = 0;
}

void rg_pulse_step() {
  compute_row_figures(rg_tracker.row, fft1_power + rg_power_pos);
  if (rg_tracker.tracking == 0)
    acquire();
  else
    track();
}

void accumulate_rg_echo(int32_t a) {
  const int32_t m = row_mask(), bin = rg_pulse_bin;
  int32_t top = (a - 4) & m;
  float x = 0;
  for (int32_t j = -4; j <= 3; j++) {
    const int32_t r = (a + j) & m;
    if (power_row(r)[bin] > x) {
      x = power_row(r)[bin];
      top = r;
    }
  }
  // The pulse's tail: at most one turn of the ring.
  int32_t e = top;
  for (int32_t steps = 0; steps < ring_rows() && power_row(e)[bin] > 0.01f * x; steps++) e = (e + 1) & m;
  const float decay = rg_decay;
  const int32_t first = rg_first_bin, end = rg_end_bin, rows = rg_rows_per_pulse;
  float* value = rg_picture;
  for (int32_t r = 0; r < rows; r++) {
    const float* p = power_row(e - 10 + r);
    for (int32_t j = first; j < end; j++, value++) *value = decay * *value + p[j];
  }
  rg_pulses_since_update++;
}
