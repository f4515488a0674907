#include "narrowband/morse_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "frame/genparm.h"
#include "frame/numeric.h"
#include "graphs/coherent_graph.h"
#include "graphs/smeter_graph.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/baseband_levels.h"
#include "wideband/least_squares.h"

int32_t cw_region_start;
int32_t cw_spectrum_count;
float cw_spectrum_decay;
int32_t cw_estimate_interval;
float cwbit_pts;
int32_t cw_runs_pos;
int32_t cw_oldest_pos;

namespace {

// With fewer bins the search would read past the end of the spectrum: the
// element length then stays.
constexpr int32_t FEWEST_KEYING_BINS = 5;

int32_t key_up_run(int32_t before) { return before - 1 < 0 ? before - 1 : -1; }
int32_t key_down_run(int32_t before) { return before + 1 > 0 ? before + 1 : 1; }

// Every ring from `start` over `length` points, split where it wraps.
void clear_ring_span(int32_t start, int32_t length) {
  const int32_t first = std::min(length, baseb_size - start);
  clear_baseband_range(start, first);
  if (length > first) clear_baseband_range(0, length - first);
}

// B spectra take the weight of a spectrum down to a quarter; an estimate
// comes about three times within them.
void set_estimate_pace() {
  const int32_t b = cw_spectrum_points > 0 ? 600 / cw_spectrum_points : 0;
  cw_estimate_interval = static_cast<int32_t>(b * (1.0 / 3) + 0.5);
  cw_spectrum_decay = b > 0 ? static_cast<float>(std::pow(0.25, 1.0 / b)) : 0.0f;
}

// The RX output's baseband position for the bytes its ring holds.
void align_rx_output(int32_t w) {
  const double frame_points = static_cast<double>(rx_output_channels) * rx_output_bytes * output_baseband_ratio;
  const int32_t r = clamp_to_int(rxda_write_pos / frame_points + 0.5, 0, baseb_size);
  da_baseb_pos = static_cast<float>((w - r + baseb_size - 2) & baseb_mask);
}

// The per-transform levels restart at the write position, their newest
// averaging span empty.
void align_block_levels(int32_t w) {
  const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(w) * 2 / static_cast<uint32_t>(baseb_fft_size));
  baseb_block_index = index;
  for (int32_t k = 1; k <= cg_average_blocks; k++) {
    const int32_t b = (index - k) & baseb_block_mask;
    baseb_block_peak[b] = 0;
    baseb_block_power[b] = 0;
  }
}

}  // namespace

float estimate_keying_speed() {
  const float* p = cw_keying_spectrum;
  const int32_t n = cw_spectrum_points;
  const int32_t half = n / 2;
  // Above the low-frequency part, and out of the slope that falls from it.
  int32_t i = n / 6 + 3;
  while (p[i] + p[i + 1] < p[i - 1] + p[i] && i < half) i++;
  int32_t h = i;
  for (int32_t k = i + 1; k < half; k++)
    if (p[k] > p[h]) h = k;
  // A peak near twice the frequency with more than half the power wins.
  const float g = p[h];
  const int32_t hi = std::min(5 * h / 2 + 1, half);
  int32_t m = 0;
  float best = 0;
  for (int32_t k = 3 * h / 2; k < hi; k++) {
    if (p[k] > best) {
      best = p[k];
      m = k;
    }
  }
  if (2 * best > g) h = m;
  if (h >= n - 1) return static_cast<float>(h);
  float peak, offset;
  fit_parabolic_peak(peak, offset, std::sqrt(p[h - 1]), std::sqrt(p[h]), std::sqrt(p[h + 1]));
  return static_cast<float>(h) + offset;
}

void update_cw_runs() {
  const int32_t mask = baseb_mask;
  const int32_t e = clamp_to_int(2.5 * cwbit_pts, 0, INT32_MAX);
  int32_t prev = (cw_runs_pos - 1) & mask;
  for (int32_t p = cw_runs_pos; p != agc_rd; p = (p + 1) & mask) {
    const int32_t before = cw_runs[prev];
    // Unordered counts as key down.
    const bool up = baseb_threshold[p] >= baseb_power[p];
    cw_runs[p] = static_cast<int16_t>(up ? key_up_run(before) : key_down_run(before));
    prev = p;
  }
  // Back to the last key-up run of at least 2.5 elements: the runs after it
  // stay provisional until the threshold has settled over them.
  int32_t pos = prev;
  for (;;) {
    const int32_t v = cw_runs[pos];
    if ((v < 0 && -v >= e) || v == 0) break;
    pos = (pos - std::abs(v)) & mask;
    if (((pos - cw_oldest_pos) & mask) > baseb_seven_eighths) {
      pos = cw_oldest_pos;
      break;
    }
  }
  cw_runs_pos = pos;
}

void run_cw_decoder() {
  if (cw_spectrum_count < cw_estimate_interval) return;
  cw_spectrum_count = 0;
  // A regular train of dots and gaps repeats every two elements.
  if (cw_spectrum_points >= FEWEST_KEYING_BINS) cwbit_pts = baseb_fft_size * 0.5f / estimate_keying_speed();
  update_cw_runs();
}

void reset_cw_decoder() {
  // Without rings (no set-up made yet, or none fitted) nothing is in line.
  if (!baseb_memory) return;
  // The screen thread fades the cells meanwhile.
  for (int32_t i = 0; i < cg_picture_side * cg_picture_side; i++)
    std::atomic_ref<float>(cg_picture[i]).store(0, std::memory_order_relaxed);
  if (genparm[GENPARM_ENABLE_MORSE_DECODING] != 0) {
    reset_cg_oscilloscope();
    std::fill(cw_keying_spectrum, cw_keying_spectrum + cw_spectrum_points, 0.0f);
    set_estimate_pace();
    cw_spectrum_count = 0;
  }
  const int32_t w = baseb_write_index;
  const int32_t start = (cg_scope_position - cg_scope_lag + cg_scope_new_columns - cg_scope_width) & baseb_mask;
  clear_ring_span(start, (w - start) & baseb_mask);
  agc_rd = w;
  cw_runs_pos = w;
  cw_oldest_pos = w;
  cg_scope_position = w;
  smeter_baseb_rd = w;
  cw_region_start = w;
  baseb_points_made = 2.0f;
  align_rx_output(w);
  align_block_levels(w);
  if (cg_average_count > 0) {
    cg_average_count = 0;
    cg_level_avg_sum = 0;
  }
}
