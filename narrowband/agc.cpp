#include "narrowband/agc.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "graphs/baseband_graph.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/fm_detector.h"
#include "wideband/rx_sizing.h"

namespace {

bool morse_on() { return genparm[GENPARM_ENABLE_MORSE_DECODING] != 0; }

// Threshold of the components of the new points and of those before them
// whose threshold a later, stronger point still raises; returns the first
// point it processed.
int32_t backward_threshold_pass(int32_t w, int32_t count) {
  const int32_t mask = baseb_mask;
  const float decay = baseb_peak_decay;
  const bool two = bg_par.agc_flag == 2 && !morse_on();
  const int32_t last_new = (w + count - 1) & mask;
  const int32_t walk = ((last_new - agc_rd) & mask) + 1;
  float b = 0, bx = 0, by = 0;
  int32_t first = last_new;
  for (int32_t step = 0; step < walk; step++) {
    const int32_t j = (last_new - step) & mask;
    first = j;
    bool reached;
    if (two) {
      const float* c = baseb_coherent + 2 * j;
      bx = std::max(bx * decay, c[0] * c[0]);
      by = std::max(by * decay, c[1] * c[1]);
      const float peak_x = baseb_peak_power[2 * j];
      const float peak_y = baseb_peak_power[2 * j + 1];
      baseb_threshold[2 * j] = 0.25f * std::max(peak_x, bx);
      baseb_threshold[2 * j + 1] = 0.25f * std::max(peak_y, by);
      reached = bx >= peak_x || by >= peak_y;
    } else {
      b = std::max(b * decay, baseb_power[j]);
      reached = b >= baseb_peak_power[j];
      baseb_threshold[j] = 0.25f * (reached ? b : baseb_peak_power[j]);
    }
    // The new points and the one before them are always done; further back
    // the walk ends at the first point the new ones no longer raise.
    if (step > count && reached) break;
  }
  return first;
}

// The largest aux value among the g points before `end` (exclusive),
// newest first, and how far back it lies.
void scan_hang(const float* aux, int32_t stride, int32_t end, int32_t g, float& value, int32_t& age) {
  value = 0;
  age = 0;
  for (int32_t k = 0; k < g; k++) {
    const float v = aux[stride * ((end - 1 - k) & baseb_mask)];
    if (v > value) {
      value = v;
      age = k;
    }
  }
}

void forward_gain_pass(int32_t from, int32_t w, int32_t count) {
  const int32_t mask = baseb_mask;
  const int32_t components = bg_par.agc_flag == 2 ? 2 : 1;
  const int32_t end = (w + count) & mask;
  const int32_t g = agc_hang_points;
  const bool hang = bg_par.agc_hang != 0 && g > 0;
  for (int32_t c = 0; c < components; c++) {
    float a1 = agc_slow[c], a2 = agc_attack1[c], a3 = agc_attack2[c], level = agc_level[c];
    float held = 0;
    int32_t age = 0;
    const float* aux = baseb_agc_aux + c;
    if (hang) scan_hang(aux, components, from, g, held, age);
    for (int32_t j = from; j != end; j = (j + 1) & mask) {
      const float t = baseb_threshold[components * j + c];
      a1 = agc_fixed_factor * a1 + agc_fixed_rest * t;
      a2 = agc_attack_factor * a2 + agc_attack_rest * std::min(t, 4 * level);
      a2 = std::min(a2, a1);
      a3 = agc_attack_factor * a3 + agc_attack_rest * a2;
      a3 = std::min(a3, a1);
      level = std::max(agc_release_factor * level, a3);
      baseb_agc_aux[components * j + c] = level;
      float gain = level;
      if (hang) {
        if (held < level) {
          held = level;
          age = 0;
        }
        if (++age > g) scan_hang(aux, components, j, g, held, age);
        gain = std::max(level, held);
      }
      gain = std::max({gain, 0.5f * a1, 0.3f * t});
      // The output thread may be reading this point's earlier gain: a new
      // strong signal raises the gain of points already handed on.
      std::atomic_ref<float>(baseb_agc[components * j + c]).store(std::sqrt(gain), std::memory_order_relaxed);
    }
    agc_slow[c] = a1;
    agc_attack1[c] = a2;
    agc_attack2[c] = a3;
    agc_level[c] = level;
  }
}

// The running mean update, before the mean is subtracted.
inline float remove_mean(float& mean, float v) {
  mean = am_smooth_rest * v + am_smooth_factor * mean;
  return v - mean;
}

inline void put(int32_t j, int32_t channel, float re, float im) {
  if (channel >= baseb_out_channels) return;
  float* o = baseb_output + 2 * (baseb_out_channels * j + channel);
  o[0] = re;
  o[1] = im;
}

void detector_output(int32_t w, int32_t count) {
  const int32_t mask = baseb_mask;
  const bool two_rf = floats_per_bin == 4;
  const bool am = rx_mode == MODE_AM;
  const bool fm = rx_mode == MODE_FM;
  if (!delay_mode && !bfo_in_use && !am && (coherent_mode == 0 || coherent_mode == 1)) {
    run_fm_detector();
    return;
  }
  if (coherent_mode < 0 || coherent_mode > 3) {
    tmverr(82615);
    return;
  }
  for (int32_t i = 0; i < count; i++) {
    const int32_t j = (w + i) & mask;
    const float* x = baseb_raw + 2 * j;
    const float* c = baseb_coherent + 2 * j;
    if (delay_mode) {
      put((j + bg_par.delay_points) & mask, 0, x[0], x[1]);
      put(j, 1, x[0], x[1]);
      continue;
    }
    switch (coherent_mode) {
      case 1:
        if (bfo_in_use) {
          const float level = baseb_carrier_level[j];
          put(j, 0, x[0], x[1]);
          put(j, 1, level * baseb_carrier[2 * j], level * baseb_carrier[2 * j + 1]);
        } else {
          put(j, 0, remove_mean(am_dc1, std::sqrt(baseb_power[j])), 0);
          put(j, 1, remove_mean(am_dc2, std::sqrt(baseb_carrier_level[j])), 0);
        }
        break;
      case 0:
        if (bfo_in_use) {
          put(j, 0, x[0], x[1]);
          if (two_rf && xy_mode) put(j, 1, baseb_raw2[2 * j], baseb_raw2[2 * j + 1]);
        } else {
          put(j, 0, remove_mean(am_dc1, std::sqrt(baseb_power[j])), 0);
          if (two_rf && xy_mode) {
            const float* y = baseb_raw2 + 2 * j;
            put(j, 1, remove_mean(am_dc2, std::sqrt(y[0] * y[0] + y[1] * y[1])), 0);
          }
        }
        break;
      case 2:
        if (fm || am) {
          put(j, 0, remove_mean(am_dc1, c[0]), 0);
          remove_mean(am_dc2, c[1]);
          put(j, 1, c[1], 0);
        } else {
          put(j, 0, c[0], 0);
          put(j, 1, c[1], 0);
        }
        break;
      default:
        if (am) {
          put(j, 0, remove_mean(am_dc1, c[0]), 0);
        } else if (fm) {
          remove_mean(am_dc2, c[1]);
          put(j, 0, c[1], c[1]);
        } else {
          put(j, 0, c[0] > 0 ? c[0] : 0, 0);
        }
        break;
    }
  }
}

}  // namespace

void run_baseband_agc(int32_t w, int32_t count) {
  if (morse_on() || bg_par.agc_flag == 1 || bg_par.agc_flag == 2) {
    const int32_t from = backward_threshold_pass(w, count);
    // The gain rings exist only with the AGC on; with Morse decoding alone
    // the thresholds are all that is needed.
    if (baseb_agc && bg_par.agc_flag != 0) forward_gain_pass(from, w, count);
  }
  detector_output(w, count);
}
