#include "wideband/strong_signals.h"

#include <algorithm>
#include <cmath>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/wide_graph.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t strong_avg_count;
int32_t strong_protect_first = 0;
int32_t strong_protect_last = -1;
float strong_noise_level;

namespace {

// The switch "Sellim par<k>" of the high-resolution graph.
int32_t sellim_par(int32_t k) { return hg_par.sellim_par[k - 1]; }

bool is_protected(int32_t b) {
  return sellim_par(7) != 0 && b >= strong_protect_first && b <= strong_protect_last;
}

// A marked bin is strong as a whole (-1) and keeps its mark for `hold`
// further updates after the signal has gone.
void mark_bin(int32_t b, uint8_t hold) {
  if (is_protected(b)) return;
  if (fft1_strong_mark[b] == 0) fft1_strong_mark[b] = -1;
  fft1_strong_hold[b] = hold;
}

uint8_t hold_count(double seconds_of_input) {
  double h = std::trunc(seconds_of_input / (wg_par.avg1num * fft1_seconds) + 1);
  return static_cast<uint8_t>(std::clamp(h, 0.0, 255.0));
}

// Peak runs of the newest power row above the threshold get the amplitude
// factor that brings them down to it, their skirts a softer factor.
void mark_peak_runs(const float* row, float threshold) {
  const int32_t first = fft1_first_bin;
  const int32_t scan_end = fft1_last_bin - 2;
  int32_t spread_until = -1;  // bins up to here carry a skirt mark of this pass
  int32_t b = first;
  while (b <= scan_end) {
    if (row[b] <= threshold) {
      if (b > spread_until && !is_protected(b)) fft1_strong_mark[b] = 0;
      b++;
      continue;
    }
    int32_t lo = b;
    int32_t hi = b;
    float peak = row[b];
    while (hi + 1 <= scan_end && row[hi + 1] > threshold) peak = std::max(peak, row[++hi]);
    while (lo > first && row[lo - 1] < 0.3f * row[lo]) lo--;
    while (hi < fft1_last_bin && row[hi + 1] < 0.3f * row[hi]) hi++;
    float n = std::sqrt(threshold / peak);
    float m = 0;
    for (int32_t k = lo; k <= hi; k++)
      if (fft1_strong_mark[k] > 0 && (m <= 0 || fft1_strong_mark[k] < m)) m = fft1_strong_mark[k];
    if (m <= 0) m = fft1_strong_mark[lo];
    float ratio = m / n;
    if (ratio > 0.1f && ratio < 10) n = 0.8f * m + 0.2f * n;
    for (int32_t k = lo; k <= hi; k++)
      if (!is_protected(k)) fft1_strong_mark[k] = n;
    const int32_t reach = (hi - lo + 1) / 4 + 1;
    auto spread = [&](int32_t start, int32_t step) {
      float v = n;
      int32_t k = start;
      for (int32_t i = 0; i < reach && k >= 0 && k < fft1_size; i++, k += step) {
        v = std::pow(v, 0.9f);
        if (fft1_strong_mark[k] > 0 && fft1_strong_mark[k] <= v) break;
        if (!is_protected(k)) fft1_strong_mark[k] = v;
        if (step > 0) spread_until = k;
      }
    };
    spread(lo - 1, -1);
    spread(hi + 1, 1);
    b = hi + 1;
  }
}

// Noise floor from the averaged spectrum; returns the limit above which a
// bin is strong, or a negative value when no floor could be found.
float fft1_strong_limit() {
  const int32_t w = strong_seg_width;
  const int32_t spek = wg_par.spek_avgnum;
  const float spread_factor = 1 + 2.0f / spek;
  for (int32_t b = 0; b <= fft1_last_bin; b++) strong_power_fft1[b] = fft1_power_sum[b] * wg_wf_weight[b];
  const int32_t s_first = fft1_pass_first / w;
  const int32_t s_last = std::min(fft1_pass_last / w, strong_seg_count - 1);
  if (s_last < s_first) return -1;
  double floor_sum = 0;
  for (int32_t s = s_first; s <= s_last; s++) {
    int32_t b0 = s * w;
    int32_t b1 = b0 + w - 1;
    if (sellim_par(2) != 0) {
      if (s == s_first) b0 = fft1_pass_first;
      if (s == s_last) b1 = fft1_pass_last;
    }
    float smallest[3];
    int32_t count = 0;
    for (int32_t b = b0; b <= b1; b++) {
      float v = strong_power_fft1[b];
      if (count < 3) {
        smallest[count++] = v;
      } else {
        float* largest = std::max_element(smallest, smallest + 3);
        if (v < *largest) *largest = v;
      }
    }
    float sum = 0;
    for (int32_t i = 0; i < count; i++) sum += smallest[i];
    strong_floor[s] = count > 0 ? sum / count : 0;
    floor_sum += strong_floor[s];
  }
  const float limit = 2 * spread_factor * static_cast<float>(floor_sum / (s_last - s_first + 1));
  auto count_below = [&](int32_t from, int32_t to, int32_t& c, float& e) {
    c = 0;
    e = 0;
    for (int32_t s = from; s <= to; s++)
      if (strong_floor[s] < limit) {
        c++;
        e += strong_floor[s];
      }
  };
  int32_t c;
  float e;
  count_below(s_first, s_last, c, e);
  if (sellim_par(3) == 1 && c > 0) {
    const float low = 0.05f * e / c;
    int32_t from = s_first;
    int32_t to = s_last;
    while (from < to && strong_floor[from] < low) from++;
    while (to > from && strong_floor[to] < low) to--;
    count_below(from, to, c, e);
  }
  if (c <= 0) return -1;
  const float noise = std::max(e, 0.0001f) * spread_factor / c;
  strong_noise_level = noise / (spek * wg_wf_weight[0] * ui.rx_rf_channels * 2);
  return noise * hg_par.sellim_fft1_sn;
}

// Bins above the limit and the slopes down from them are marked whole.
void mark_above_limit(float limit, uint8_t hold) {
  const float* p = strong_power_fft1;
  const int32_t last = fft1_last_bin;
  const int32_t first = fft1_first_bin;
  auto unmarked_to_strong = [](int32_t b) {
    if (fft1_strong_mark[b] == 0 && !is_protected(b)) fft1_strong_mark[b] = -1;
  };
  int32_t b = 0;
  for (; b < std::max(2, first); b++) unmarked_to_strong(b);
  while (b <= last && p[b] > limit) unmarked_to_strong(b++);
  const float edge_ratio = sellim_par(4) != 0 ? 3.0f : 4.0f;
  while (b < last && p[b] > edge_ratio * p[b + 1]) unmarked_to_strong(b++);
  for (; b <= last; b++) {
    if (p[b] <= limit) continue;
    mark_bin(b, hold);
    for (int32_t j = b; j > first;) {
      if (fft1_strong_mark[j - 1] != 0) {
        j--;
        continue;
      }
      bool steep = p[j] > 2 * p[j - 1] || (j >= 2 && p[j] > 4 * p[j - 2]);
      if (!steep) break;
      mark_bin(--j, hold);
    }
    while (b < last && p[b + 1] > limit) mark_bin(++b, hold);
    while (b < last && (p[b] > 2 * p[b + 1] || (b + 2 <= last && p[b] > 4 * p[b + 2]))) mark_bin(++b, hold);
  }
  const bool only_unmarked = sellim_par(8) != 0;
  for (int32_t k = std::min(fft1_size - 2, b); k < fft1_size; k++) {
    if (only_unmarked) {
      unmarked_to_strong(k);
    } else if (!is_protected(k)) {
      fft1_strong_mark[k] = -1;
    }
  }
}

// Hold counts keep vanished signals marked for a while; an amplitude factor
// may rise by at most 15 % per update.
void apply_hold_and_rate_limit(uint8_t hold) {
  const int32_t w = fft1_size;
  float* previous = fft1_strong_mark + w;
  for (int32_t b = 0; b < w; b++) {
    float& m = fft1_strong_mark[b];
    if (m != 0) {
      fft1_strong_hold[b] = hold;
    } else if (fft1_strong_hold[b] != 0) {
      fft1_strong_hold[b]--;
      if (fft1_strong_hold[b] != 0) m = -1;
    }
    float raised = 1.15f * previous[b];
    if (previous[b] > 0 && raised < 1 && m > raised) m = raised;
  }
}

// The newest complete power row: the correction step moves `fft1_power_wr`
// on to the next row as soon as one is complete.
const float* newest_power_row() {
  return fft1_power + ((fft1_power_wr - fft1_size + fft1_power_floats) & fft1_power_mask);
}

int32_t fft2_points_per_bin() { return std::max(1, fft2_size / fft1_size); }

// fft2 power of point i: with two channels the sum of both channels' power.
float fft2_point_power(int32_t i) {
  if (ui.rx_rf_channels == 2) return fft2_power2_sum[4 * i] + fft2_power2_sum[4 * i + 1];
  return fft2_power_sum[i];
}

float fft2_bin_power_sum(int32_t b) {
  const int32_t p = fft2_points_per_bin();
  float s = 0;
  for (int32_t i = b * p; i < (b + 1) * p; i++) s += fft2_point_power(i);
  return s;
}

struct SegmentList {
  int32_t count = 0;
  void add(int32_t first, float level, int32_t length) {
    if (count >= strong_seg_count) return;
    strong_seg_first[count] = first;
    strong_seg_level[count] = level;
    strong_seg_len[count] = length;
    count++;
  }
  float weighted_mean() const {
    double sum = 0;
    double length = 0;
    for (int32_t i = 0; i < count; i++) {
      sum += static_cast<double>(strong_seg_level[i]) * strong_seg_len[i];
      length += strong_seg_len[i];
    }
    return length > 0 ? static_cast<float>(sum / length) : 0;
  }
  // Segments whose level lies above the limit are strong as a whole.
  void mark_and_drop_above(float limit, uint8_t hold) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
      if (strong_seg_level[i] > limit) {
        for (int32_t b = strong_seg_first[i]; b < strong_seg_first[i] + strong_seg_len[i]; b++)
          mark_bin(b, hold);
        continue;
      }
      strong_seg_first[kept] = strong_seg_first[i];
      strong_seg_level[kept] = strong_seg_level[i];
      strong_seg_len[kept] = strong_seg_len[i];
      kept++;
    }
    count = kept;
  }
};

// Method 1: a fine search inside the stretches between marked bins.
void fft2_search_between_marks(uint8_t hold) {
  const float sn = hg_par.sellim_fft2_sn;
  const float spread_factor = 1 + 2.0f / wg_par.waterfall_avgnum;
  float* p = strong_power_fft2;
  SegmentList list;
  int32_t b = fft1_first_bin;
  while (b <= fft1_last_bin) {
    if (fft1_strong_mark[b] > 0) {
      b++;
      continue;
    }
    const int32_t e = b;
    while (b <= fft1_last_bin && !(fft1_strong_mark[b] > 0)) b++;
    const int32_t k = b;  // the run is [e, k)
    if (k - e <= 5) continue;
    for (int32_t i = e + 1; i < k - 1; i++) p[i] = fft2_bin_power_sum(i) * wg_wf_weight[i];
    p[e] = p[e + 1];
    p[k - 1] = p[k - 2];
    const int32_t pass_lo = std::max(e, fft1_pass_first);
    const int32_t pass_hi = std::min(k - 1, fft1_pass_last);
    if (pass_hi < pass_lo) continue;
    const float f = *std::min_element(p + pass_lo, p + pass_hi + 1);
    float y = 2 * spread_factor * f;
    int32_t count = 0;
    float sum = 0;
    auto gather_below = [&](float low, float high) {
      for (int32_t i = e; i < k; i++)
        if (p[i] >= low && p[i] < high) {
          count++;
          sum += p[i];
        }
    };
    gather_below(-INFINITY, y);
    while (count > 0 && count < (k - e) / 4) {
      float previous = y;
      y *= 3;
      gather_below(previous, y);
    }
    if (count == 0) continue;
    const float level = sum / count;
    int32_t last_marked = -1;
    for (int32_t i = e + 1; i < k - 1; i++)
      if (p[i] > level * sn) {
        mark_bin(i, hold);
        last_marked = i;
      }
    if (list.count + 2 > strong_seg_count - 2) {
      list.mark_and_drop_above(list.weighted_mean() * sn, hold);
      list.count = std::min(list.count, 3 * strong_seg_count / 4);
    }
    if (last_marked >= 0 && k - 1 - last_marked > 4) {
      list.add(e, level, last_marked + 1 - e);
      list.add(last_marked + 1, level, k - last_marked - 1);
    } else {
      list.add(e, level, k - e);
    }
  }
  float limit = list.weighted_mean() * sn;
  list.mark_and_drop_above(limit, hold);
  limit = list.weighted_mean() * sn;
  for (int32_t i = 0; i < list.count; i++)
    for (int32_t j = strong_seg_first[i]; j < strong_seg_first[i] + strong_seg_len[i]; j++)
      if (p[j] > limit) mark_bin(j, hold);
}

// Method 0: everything well above the median of the fft2 power is strong.
void fft2_search_median(uint8_t hold) {
  const int32_t n = fft2_size;
  const int32_t w = fft1_size;
  const int32_t p = fft2_points_per_bin();
  float* power = strong_power_fft2;
  for (int32_t i = 0; i < n; i++) power[i] = fft2_point_power(i) * wg_wf_weight[i / p];
  // The fft1 array serves as scratch for the ranking.
  float* sorted = strong_power_fft1;
  std::copy(power, power + n, sorted);
  std::nth_element(sorted, sorted + n / 2, sorted + n);
  const float median = sorted[n / 2];
  const float s = 0.02f * median;
  int32_t j = 5;
  for (int32_t i = p * fft1_first_bin; i < n; i++)
    if (power[i] >= s) {
      j = std::max(5, (i + p / 2) / p);
      break;
    }
  int32_t v = w - 6;
  const int32_t end = std::min(n, fft1_last_bin * (p + 1));
  for (int32_t i = end - 1; i >= 0; i--)
    if (power[i] >= s) {
      v = std::min(w - 6, (i + p / 2) / p);
      break;
    }
  const float limit = median * hg_par.sellim_fft2_sn;
  for (int32_t b = 0; b < w; b++) {
    bool strong = b < j || b >= v;
    for (int32_t i = b * p; !strong && i < (b + 1) * p; i++) strong = power[i] > limit;
    if (strong) mark_bin(b, hold);
  }
}

// How many of the segments' values lie between low and high, with their sum.
int32_t sum_segments_between(const float* values, double low, double high, double& sum) {
  sum = 0;
  int32_t count = 0;
  for (int32_t s = 0; s < strong_seg_count; s++)
    if (values[s] >= low && values[s] <= high) {
      sum += values[s];
      count++;
    }
  return count;
}

// Method 2: a level from the statistics of the segments. Returns false when
// no segment gives a usable minimum (nothing is marked then).
bool fft2_search_segments(uint8_t hold) {
  const int32_t w = fft1_size;
  const int32_t width = strong_seg_width;
  const int32_t p = fft2_points_per_bin();
  float* power = strong_power_fft2;
  for (int32_t b = fft1_first_bin; b <= fft1_last_bin; b++)
    power[b] = fft2_bin_power_sum(b) / p * wg_wf_weight[b];
  auto segment_bins = [&](int32_t s, int32_t& b0, int32_t& b1) {
    b0 = std::max(s * width, fft1_first_bin);
    b1 = std::min(s * width + width - 1, fft1_last_bin);
  };
  double min_sum = 0;
  int32_t min_count = 0;
  for (int32_t s = 0; s < strong_seg_count; s++) {
    int32_t b0, b1;
    segment_bins(s, b0, b1);
    strong_seg_min[s] = -1;
    strong_seg_ratio[s] = 0;
    if (b1 < b0) continue;
    double mean = 0;
    for (int32_t b = b0; b <= b1; b++) mean += power[b];
    mean /= b1 - b0 + 1;
    float lo = INFINITY;
    float hi = 0;
    int32_t used = 0;
    for (int32_t b = b0; b <= b1; b++)
      if (power[b] > 0.001 * mean) {
        lo = std::min(lo, power[b]);
        hi = std::max(hi, power[b]);
        used++;
      }
    if (used < 2) continue;
    strong_seg_min[s] = lo;
    strong_seg_ratio[s] = hi / lo;
    if (strong_seg_ratio[s] < 2000) {
      min_sum += lo;
      min_count++;
    }
  }
  if (min_count == 0) return false;
  const double base = min_sum / min_count;
  double y;
  const int32_t x = sum_segments_between(strong_seg_min, 0.03 * base, 30 * base, y);
  if (x < 3) return true;
  const double below = 5 * y / x;
  double level_sum = 0;
  int32_t level_count = 0;
  for (int32_t s = 0; s < strong_seg_count; s++) {
    int32_t b0, b1;
    segment_bins(s, b0, b1);
    double sum = 0;
    int32_t used = 0;
    for (int32_t b = b0; b <= b1; b++)
      if (power[b] < below) {
        sum += power[b];
        used++;
      }
    strong_seg_level[s] = used >= 3 ? static_cast<float>(sum / used) : -1;
    if (strong_seg_level[s] > 0) {
      level_sum += strong_seg_level[s];
      level_count++;
    }
  }
  if (level_count < 3) return true;
  const double lm = level_sum / level_count;
  double y2;
  const int32_t d = sum_segments_between(strong_seg_level, 0.1 * lm, 10 * lm, y2);
  if (d < 3) return true;
  const float limit = static_cast<float>(0.5 * (y2 / d) * hg_par.sellim_fft2_sn);
  // Bins on the edge of a marked stretch take the lower of their own power
  // and that of the bin beyond, so that a skirt does not look like a signal.
  const int32_t lo = std::max(2, fft1_first_bin);
  const int32_t hi = std::min(fft1_last_bin, w - 3);
  for (int32_t b = lo; b <= hi; b++) {
    if (fft1_strong_mark[b] != 0) continue;
    if (fft1_strong_mark[b + 1] != 0) power[b] = std::min(power[b], power[b - 1]);
    if (fft1_strong_mark[b - 1] != 0) power[b] = std::min(power[b], power[b + 1]);
  }
  const int32_t bins = fft1_last_bin - fft1_first_bin + 1;
  auto marked_count = [&] {
    int32_t c = 0;
    for (int32_t b = fft1_first_bin; b <= fft1_last_bin; b++) c += fft1_strong_mark[b] != 0;
    return c;
  };
  auto unmark_below = [&](float level) {
    for (int32_t b = fft1_first_bin; b <= fft1_last_bin; b++)
      if (fft1_strong_mark[b] == -1 && power[b] < level && !is_protected(b)) {
        fft1_strong_mark[b] = 0;
        fft1_strong_hold[b] = 0;
      }
  };
  if (marked_count() > bins / 4) {
    unmark_below(limit);
    if (marked_count() > bins / 4) unmark_below(10 * limit);
  }
  for (int32_t b = lo; b <= hi; b++) {
    float v = std::max({2 * power[b - 2], power[b - 1], power[b], power[b + 1], 2 * power[b + 2]});
    if (v > limit) mark_bin(b, hold);
  }
  return true;
}

}  // namespace

void find_strong_signals_fft1() {
  const int32_t w = fft1_size;
  strong_avg_count = std::min(strong_avg_count + wg_par.avg1num, wg_par.spek_avgnum);
  const double maxlevel = genparm[GENPARM_SELLIM_MAXLEVEL];
  const float threshold = static_cast<float>(wg_par.avg1num * maxlevel * maxlevel * ui.rx_rf_channels *
                                             w / static_cast<double>(fft2_size));
  const uint8_t hold = hold_count(1.0);
  mark_peak_runs(newest_power_row(), threshold);
  if (strong_avg_count >= wg_par.spek_avgnum) {
    float limit = fft1_strong_limit();
    if (limit >= 0) mark_above_limit(limit, hold);
  }
  apply_hold_and_rate_limit(hold);
  adjust_strong_marks();
  for (int32_t b : {0, 1, w - 2, w - 1}) fft1_strong_mark[b] = 0;
}

void find_strong_signals_fft2() {
  const uint8_t hold = hold_count(1 + wg_par.waterfall_avgnum * fft2_transform_time);
  switch (sellim_par(1)) {
    case 0:
      fft2_search_median(hold);
      break;
    case 1:
      fft2_search_between_marks(hold);
      break;
    default:
      if (!fft2_search_segments(hold)) return;
      break;
  }
  adjust_strong_marks();
}

void adjust_strong_marks() {
  const int32_t w = fft1_size;
  const bool second_fft = genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
  const int32_t ratio = second_fft ? fft2_points_per_bin() : 1;
  const float f = mix1_channel_freq[0];
  if (f >= 0) {
    const double points_per_hz = ratio / fft1_hz_per_bin;
    int32_t half = static_cast<int32_t>(std::trunc(0.7 * baseb_filter_hz * points_per_hz));
    if (sellim_par(6) == 0) half += 3;
    int32_t centre = static_cast<int32_t>(std::clamp(f * points_per_hz, 0.0, 2147483647.0));
    half = std::max(3, half / ratio);
    centre /= ratio;
    strong_protect_first = std::max(0, centre - half);
    strong_protect_last = std::min(centre + half, w - 1);
  }
  const int32_t first = strong_protect_first;
  const int32_t last = strong_protect_last;
  if (mg_par.scale_type == 4) {
    for (int32_t b = first; b <= last; b++) fft1_strong_mark[b] = -1;
  } else if (last >= first) {
    float o = 2;
    bool any_positive = false;
    bool any_negative = false;
    for (int32_t b = first; b <= last; b++) {
      float m = fft1_strong_mark[b];
      if (m > 0 && (!any_positive || m < o)) {
        o = m;
        any_positive = true;
      }
      any_negative |= m < 0;
    }
    if (any_positive || any_negative) {
      if (!any_positive) o = 1;
      const float u = (1 / o) * std::sqrt(static_cast<float>(ratio));
      const float maxlevel = static_cast<float>(genparm[GENPARM_SELLIM_MAXLEVEL]);
      if (timf2_is_float) {
        if (sellim_par(5) == 2) {
          o = -1;
        } else if (sellim_par(5) == 1 && u < 32767 / maxlevel) {
          o = 0;
        } else if (sellim_par(5) == 0 && u < 524287 / maxlevel) {
          o = 0;
        }
      } else if (u < 32767 / maxlevel) {
        o = 0;
      }
      for (int32_t b = first; b <= last; b++) fft1_strong_mark[b] = o;
    }
  }
  if (!second_fft) {
    fft1_level_factor = 1;
  } else {
    // The weak part loses the power of the marked bins; a loss of more than
    // half (or of everything) is not corrected.
    double whole;
    double left;
    if (corr_flags & 1) {
      double marked = 0;
      for (int32_t b = fft1_first_bin; b <= fft1_last_bin; b++)
        if (fft1_strong_mark[b] != 0) marked += static_cast<double>(fft1_filter_ampl[b]) * fft1_filter_ampl[b];
      whole = fft1_ampl_sumsq;
      left = whole - marked;
    } else {
      int32_t marked = 0;
      for (int32_t b = fft1_pass_first; b <= fft1_pass_last; b++) marked += fft1_strong_mark[b] != 0;
      whole = fft1_pass_last - fft1_pass_first + 1;
      left = whole - marked;
    }
    const double factor = left > 0 ? whole / left : 3;
    fft1_level_factor = factor > 2 ? 0 : static_cast<float>(factor);
  }
  std::copy(fft1_strong_mark, fft1_strong_mark + w, fft1_strong_mark + w);
}
