/*
 * Transforms the current timf3 stretch of each active mix1 channel into one slot of the fft3 ring,
 * then feeds channel 0 into the running power sums, the waterfall and the squelch test.
 * compute_fft3 drives this, and its order matters: update_listening_spectrum moves the shared read
 * position timf3_fft3_rd, so it has to follow the transforms of all channels. The write position
 * is stored last, with release order, so that a reader acquiring it finds a complete slot. The
 * power sums are also read by the screen thread while they change.
 */
#include "narrowband/fft3.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/power_log.h"
#include "wideband/fft_kernels.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

std::atomic<int32_t> fft3_wr;
std::atomic<int32_t> fft3_baseb_rd;
int32_t fft3_ring_floats;
int32_t fft3_mask;
int32_t fft3_block;
int32_t fft3_new_points;
int32_t fft3_history_row;
std::atomic<int32_t> fft3_avg_count;
int32_t fft3_recompute_pos;
int32_t fft3_squelch_count;
double bg_spectrum_request_time;
int32_t bg_waterfall_count;
std::atomic<double> squelch_open_time;

namespace {

// One channel's transform: window, the e^(+j) kernel, halves exchanged so
// that zero frequency lies at index N3/2. Two RF channels go through the
// twin forward kernel on conjugated values, which is the same transform.
void transform_channel(const float* region, float* out) {
  const int32_t n = fft3_size;
  const int32_t half = n / 2;
  const int32_t fp = floats_per_bin;
  const int32_t rd = timf3_fft3_rd;
  const float sign = fp == 2 ? 1.0f : -1.0f;
  for (int32_t p = 0; p < n; p++) {
    // The window is stored as pairs of points half a transform apart: for n = 8, point 1 is at
    // index 2 and point 5 at index 3.
    const float w = p < half ? fft3_window[2 * p] : fft3_window[2 * (p - half) + 1];
    // The mask is applied once per point, so the read position must be a multiple of fp, or a
    // point's floats would run past the end of the region.
    const float* z = region + ((rd + p * fp) & timf3_mask);
    float* o = fft3_work + static_cast<int64_t>(p) * fp;
    for (int32_t i = 0; i < fp; i += 2) {
      o[i] = w * z[i];
      o[i + 1] = sign * w * z[i + 1];
    }
  }
  if (fp == 2)
    fft_radix2_dif_inv(n, fft3_n, fft3_work, fft3_sincos, fft3_bitrev, fft3_yield);
  else
    fft_twin_radix2_dif_fwd(n, fft3_n, fft3_work, fft3_sincos, fft3_bitrev, fft3_yield);
  for (int32_t k = 0; k < n; k++) {
    const float* in = fft3_work + static_cast<int64_t>(k) * fp;
    float* o = out + static_cast<int64_t>((k + half) & (n - 1)) * fp;
    for (int32_t i = 0; i < fp; i += 2) {
      o[i] = in[i];
      o[i + 1] = sign * in[i + 1];
    }
  }
}

float squared(float re, float im) { return re * re + im * im; }

// The weighted powers of shown point j of the new channel-0 transform: one
// value for one RF channel, x and y of the polarization for two.
void shown_powers(const float* slot, int32_t j, float* v) {
  const int32_t k = bg_first_point + j;
  const float weight = fft3_display_weight[k];
  if (floats_per_bin == 2) {
    const float* a = slot + 2 * k;
    v[0] = squared(a[0], a[1]) * weight;
    return;
  }
  const float* a = slot + 4 * k;
  const float* b = a + 2;
  const auto [c1, c2, c3] = current_polarization();
  // x is c1 a + (c2 - j c3) b and y is c1 b - (c2 + j c3) a. The two are orthogonal, and with
  // coefficients of unit square sum the total power is unchanged.
  const float xr = c1 * a[0] + c2 * b[0] + c3 * b[1];
  const float xi = c1 * a[1] + c2 * b[1] - c3 * b[0];
  const float yr = c1 * b[0] - c2 * a[0] + c3 * a[1];
  const float yi = c1 * b[1] - c2 * a[1] - c3 * a[0];
  v[0] = squared(xr, xi) * weight;
  v[1] = squared(yr, yi) * weight;
}

// The screen thread reads the sums without a lock while they change; each
// value is stored whole.
static void store_shown_power(float& at, float value) {
  std::atomic_ref<float>(at).store(value, std::memory_order_relaxed);
}

void update_listening_spectrum(const float* slot) {
  const int32_t avgnum = std::max(1, bg_par.fft3_avgnum);
  const int32_t rf = ui.rx_rf_channels;
  const int32_t shown = bg_points_shown;
  const int32_t row_floats = shown * rf;
  const float floor = rf == 1 ? 0.0001f : 0.00001f;
  fft3_avg_count = std::min(avgnum, fft3_avg_count + 1);
  float* row = fft3_power_history + fft3_history_row;
  // With 100 points shown and avgnum 10, the slices are 0 to 10, 11 to 21 and so on, so ten
  // transforms refresh every sum.
  const int32_t slice_end = std::min(shown, shown / avgnum + fft3_recompute_pos + 1);
  for (int32_t j = 0; j < shown; j++) {
    float v[2];
    shown_powers(slot, j, v);
    bg_waterfall_acc[j] += rf == 1 ? v[0] : (xy_mode ? v[0] + v[1] : v[0]);
    for (int32_t i = 0; i < rf; i++) {
      const int32_t at = j * rf + i;
      const float old = row[at];
      // The history row is overwritten even for points of the slice, because the fresh summation
      // below reads it.
      row[at] = v[i];
      if (j >= fft3_recompute_pos && j < slice_end) continue;
      // The running sum swaps the oldest value for the new one; the floor keeps rounding errors
      // from taking it to zero or below.
      store_shown_power(fft3_power_avg[at], std::max(floor, fft3_power_avg[at] - old + v[i]));
    }
  }
  // A slice of the sums is taken afresh each time, so float drift in the
  // running sums stays bounded.
  for (int32_t j = fft3_recompute_pos; j < slice_end; j++) {
    for (int32_t i = 0; i < rf; i++) {
      double sum = 0;
      for (int32_t r = 0; r < avgnum; r++) sum += fft3_power_history[static_cast<int64_t>(r) * row_floats + j * rf + i];
      store_shown_power(fft3_power_avg[j * rf + i], static_cast<float>(sum));
    }
  }
  fft3_recompute_pos = slice_end >= shown ? 0 : slice_end;
  fft3_history_row += row_floats;
  if (fft3_history_row >= avgnum * row_floats) fft3_history_row = 0;
  // The position moves by the new points only, so successive transforms overlap when these are
  // fewer than fft3_size.
  timf3_fft3_rd = (timf3_fft3_rd + floats_per_bin * fft3_new_points) & timf3_mask;

  // The interval grows with the averaging: avgnum 50 gives 58 / 16 + 1 = 4, a test at every fourth
  // transform.
  if (++fft3_squelch_count >= (avgnum + 8) / 16 + 1) {
    fft3_squelch_count = 0;
    if (filter_half_points > 5 && 2 * filter_half_points < bg_points_shown) detect_squelch();
    if (recent_time - bg_spectrum_request_time > 0.05) {
      screen_request[SCREQ_BG_SPECTRUM]++;
      bg_spectrum_request_time = recent_time;
      wake_screen_thread();
    }
  }
  if (++bg_waterfall_count >= bg_par.waterfall_avgnum) make_bg_waterfall_row();
}

int16_t waterfall_pixel(double power) {
  // Pixels are hundredths of the log10_power value, held within 16 bits: a value of 400 would give
  // 40000 and is stored as 32767.
  return static_cast<int16_t>(clamp_to_int(100 * log10_power(power), -32767, 32767));
}

}  // namespace

// Only positions and counts go back to zero; the history, the sums and the waterfall accumulator
// keep their contents.
void reset_fft3_averages() {
  fft3_history_row = 0;
  fft3_avg_count = 0;
  fft3_recompute_pos = 0;
  fft3_squelch_count = 0;
  bg_waterfall_count = 0;
  bg_waterfall_line = 0;
}

void compute_fft3() {
  const int32_t channels = std::clamp(genparm[GENPARM_MIX1_CHANNELS], 1, MIX1_CHANNELS_MAX);
  float* slot = fft3_buf + fft3_wr;
  for (int32_t c = 0; c < channels; c++) {
    // A negative frequency marks a channel as off. Its part of the slot is left as it was, and the
    // other channels keep their fixed places.
    if (mix1_channel_freq[c] < 0) continue;
    const float* region = timf3_buf + static_cast<int64_t>(c) * timf3_size;
    transform_channel(region, slot + static_cast<int64_t>(c) * floats_per_bin * fft3_size);
  }
  if (mix1_channel_freq[0] >= 0) update_listening_spectrum(slot);
  fft3_wr.store((fft3_wr + fft3_block) & fft3_mask, std::memory_order_release);
}

// Compares a chosen rank among the averaged powers inside the filter with a noise estimate from
// the weakest points. A hit only renews squelch_open_time; nothing here closes the squelch.
void detect_squelch() {
  const int32_t rf = ui.rx_rf_channels;
  const int32_t lo = fft3_size / 2 - filter_half_points - bg_first_point;
  const int32_t hi = fft3_size / 2 + filter_half_points - bg_first_point;
  int32_t e = 0;
  for (int32_t j = std::max(0, lo); j <= hi && j < bg_points_shown; j++) {
    float v = fft3_power_avg[j * rf];
    if (rf == 2 && xy_mode) v += fft3_power_avg[j * rf + 1];
    squelch_scratch[e++] = v;
  }
  if (e < 2) return;
  const int32_t last = e - 1;
  std::sort(squelch_scratch, squelch_scratch + e, std::greater<float>());
  // The order is strongest first, so the noise is the mean of roughly the last fifth: 41 points
  // give last = 40 and f = 33, hence the eight weakest.
  const int32_t f = static_cast<int32_t>(last * 0.8) + 1;
  double g = 0;
  for (int32_t i = f; i <= last; i++) g += squelch_scratch[i];
  g /= last - f + 1;
  if (g == 0 || std::isnan(g)) return;
  // squelch_point picks the rank in steps of 1/200: with last = 40, a setting of 50 takes index 10
  // and 100 takes the median.
  const double s = squelch_scratch[last * bg_par.squelch_point / 200];
  const int32_t n = fft3_avg_count;
  // Averaging more rows steadies the noise, so the same excess counts for more. With s = 3 g and
  // level 0 (threshold 1), n = 1 gives 0.2 and stays below, while n = 100 gives about 4 and opens.
  if ((s - g) / g * std::sqrt(n - 0.75) * 0.2 > std::pow(10.0, 0.1 * bg_par.squelch_level))
    squelch_open_time = recent_time.load();
}

void make_bg_waterfall_row() {
  const double c = bg_waterfall_scale;
  const int32_t width = bg_graph_width;
  const int32_t a = std::max(1, bg_par.pixels_per_point);
  int16_t* row = bg_waterfall + bg_waterfall_line;
  if (a == 1) {
    for (int32_t i = 0; i < width && i < bg_points_shown; i++) row[i] = waterfall_pixel(c * bg_waterfall_acc[i]);
  } else {
    int32_t previous = waterfall_pixel(c * bg_waterfall_acc[0]);
    row[0] = static_cast<int16_t>(previous);
    for (int32_t i = 1; i < bg_points_shown && (i - 1) * a + 1 < width; i++) {
      const int32_t value = waterfall_pixel(c * bg_waterfall_acc[i]);
      // Point i lands on pixel i * a, with straight lines between points: for a = 4, going from
      // 100 to 200 writes 125, 150, 175 and 200.
      for (int32_t k = 1; k <= a; k++) {
        const int32_t x = (i - 1) * a + k;
        if (x >= width) break;
        row[x] = static_cast<int16_t>(previous + (value - previous) * k / a);
      }
      previous = value;
    }
  }
  std::fill(bg_waterfall_acc, bg_waterfall_acc + bg_points_shown, 0.0f);
  // Rows fill the ring from high to low offsets. Wrapping by the ring size works because it holds
  // a whole number of rows.
  int32_t next = bg_waterfall_line - width;
  if (next < 0) next += bg_waterfall_size;
  // Release order makes the finished row visible before the new position.
  bg_waterfall_line.store(next, std::memory_order_release);
  bg_waterfall_count = 0;
  if (bg_new_line_row != -1) wake_screen_thread();
}
