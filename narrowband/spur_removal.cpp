#include <algorithm>
#include <cmath>
#include <mutex>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "graphs/hires_graph.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

float spur_fit_dphi;
float spur_fit_domega;
float spur_fit_dalpha;
float* spur_fit_amp;

namespace {

constexpr float PI = static_cast<float>(M_PI);
constexpr float TWO_PI = static_cast<float>(2 * M_PI);

struct Cplx {
  float re;
  float im;
};

Cplx rotate(Cplx a, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {a.re * c - a.im * s, a.re * s + a.im * c};
}

float wrap_pi(float x) {
  if (x > PI) x -= TWO_PI;
  if (x < -PI) x += TWO_PI;
  return x;
}

// The end index of the windows a fit works on (transforms end-n .. end-1).
int32_t fit_end;

int32_t navg() { return spur_navg; }
float hop() { return mix1_source_new_fraction; }

// The tone position that a phase step gives, the one nearest the old one.
float position_from_step(float omega, float old) {
  const float h = hop();
  const float turns = omega / TWO_PI;
  return (-turns + static_cast<float>(static_cast<int32_t>(h * old + turns + 0.5f))) / h;
}

int32_t window_offset(float p, int32_t bin) { return static_cast<int32_t>(p) - bin - 2; }

int32_t template_index(float p, int32_t bin) {
  const int32_t q = window_offset(p, bin) <= 0 ? 1 : 0;
  const float f = p - static_cast<float>(static_cast<int32_t>(p));
  return q + 8 * std::min(static_cast<int32_t>(256 * f), 255);
}

// The template alternates in sign with the bin.
float parity(int32_t bin, int32_t tidx) { return ((bin & 1) ^ (tidx & 7)) ? -1.0f : 1.0f; }

int64_t camp_at(int32_t s, int32_t slot) { return (int64_t{s} * spur_src.slots + slot) * spur_src.values; }
int64_t tmpl_at(int32_t s, int32_t slot) { return int64_t{s} * spur_src.slots + slot; }

// The projection of spur s's stored window at a transform on a template:
// with two channels along the polarization (into `along`) and orthogonal.
void project(int32_t s, int32_t slot, int32_t tidx, Cplx& along, Cplx& across) {
  const float* t = spur_templates + tidx;
  const float sign = parity(spur_bin[s], tidx);
  float x[4] = {};
  for (int32_t l = 0; l < 7; l++)
    for (int32_t c = 0; c < spur_src.values; c++) x[c] += t[l] * spur_store_value(s, slot, l, c);
  if (spur_src.values == 2) {
    along = {sign * x[0], sign * x[1]};
    across = {0, 0};
    return;
  }
  const float c1 = spur_cur_pol[0], c2 = spur_cur_pol[1], c3 = spur_cur_pol[2];
  along = {sign * (c1 * x[0] + c2 * x[2] + c3 * x[3]), sign * (c1 * x[1] + c2 * x[3] - c3 * x[2])};
  across = {sign * (c1 * x[2] - c2 * x[0] + c3 * x[1]), sign * (c1 * x[3] - c2 * x[1] - c3 * x[0])};
}

void record_projection(int32_t s, int32_t slot, int32_t tidx) {
  Cplx a, b;
  project(s, slot, tidx, a, b);
  float* camp = spur_camp + camp_at(s, slot);
  camp[0] = a.re;
  camp[1] = a.im;
  if (spur_src.values == 4) {
    camp[2] = b.re;
    camp[3] = b.im;
  }
}

// The model tone m shaped by the template, per point and value.
void model_values(int32_t s, int32_t tidx, Cplx m, int32_t l, float* out) {
  const float t = spur_templates[tidx + l] * parity(spur_bin[s], tidx);
  const float mr = t * m.re, mi = t * m.im;
  out[0] = mr;
  out[1] = mi;
  if (spur_src.values == 4) {
    const float c1 = spur_cur_pol[0], c2 = spur_cur_pol[1], c3 = spur_cur_pol[2];
    out[0] = c1 * mr;
    out[1] = c1 * mi;
    out[2] = c2 * mr - c3 * mi;
    out[3] = c3 * mr + c2 * mi;
  }
}

float window_power(int32_t slot, int32_t bin) {
  float p = 0;
  for (int32_t l = 0; l < 7; l++)
    for (int32_t c = 0; c < spur_src.values; c++) {
      const float v = spur_bin_value(slot, bin + l, c);
      p += v * v;
    }
  return p;
}

// Subtracts (direction 1) or adds back (-1) the model from a transform's
// window.
void apply_model(int32_t s, int32_t slot, int32_t tidx, Cplx m, float direction) {
  for (int32_t l = 0; l < 7; l++) {
    float v[4];
    model_values(s, tidx, m, l, v);
    for (int32_t c = 0; c < spur_src.values; c++) {
      const float x = spur_bin_value(slot, spur_bin[s] + l, c);
      set_spur_bin_value(slot, spur_bin[s] + l, c, x - direction * v[c]);
    }
  }
}

// A transform the narrowband side may be reading is changed under the
// stored-transform lock, its power rows with it.
void cancel_published(int32_t s, int32_t slot, int32_t tidx, Cplx m) {
  std::lock_guard<platform::CriticalSection> hold(stored_transform_lock);
  apply_model(s, slot, tidx, m, 1);
  update_spur_window_power(slot, spur_bin[s]);
}

Cplx model_at(int32_t s, float phase) { return {spur_amp[s] * std::cos(phase), spur_amp[s] * std::sin(phase)}; }

void load_polarization(int32_t s) {
  for (int32_t i = 0; i < 3; i++) spur_cur_pol[i] = spur_src.values == 4 ? spur_pol[3 * s + i] : (i == 0 ? 1.0f : 0.0f);
}

// Moves the window toward the tone while the offset is -1 or 2; false when
// the spur cannot follow (its state is then 1).
bool follow_tone(int32_t s, float p) {
  int32_t d = window_offset(p, spur_bin[s]);
  if (d == -1 || d == 2) {
    shift_spur_window(d < 0 ? -1 : 1);
    if (spur_state[s] != 0) return false;
    d = window_offset(p, spur_bin[s]);
  }
  if (d != 0 && d != 1) {
    spur_state[s] = 1;
    return false;
  }
  return true;
}

// The template indices of the last n transforms for the current model;
// windows whose index changed are projected again. Returns the largest
// change on the circle of 2048 indices, -1 for none.
int32_t reproject_window(int32_t s) {
  const int32_t newest = spur_newest;
  float w = spur_pstep[s];
  float p = spur_pos[s];
  int32_t largest = -1;
  for (int32_t j = 0; j < navg(); j++) {
    if (j > 0) w -= spur_pacc[s];
    p = position_from_step(w, p);
    const int32_t d = window_offset(p, spur_bin[s]);
    if (d != 0 && d != 1) break;
    const int32_t slot = spur_slot(newest - j);
    const int32_t tidx = template_index(p, spur_bin[s]);
    int32_t& old = spur_tmpl[tmpl_at(s, slot)];
    if (tidx == old) continue;
    int32_t change = std::abs(tidx - old) & 2047;
    if (change > 1024) change = 2048 - change;
    largest = std::max(largest, change);
    old = tidx;
    record_projection(s, slot, tidx);
  }
  return largest;
}

// A learning spur: its window is kept and a fit is tried at intervals;
// true when it was dropped.
bool learn_spur(int32_t s) {
  const int32_t n = navg();
  store_spur_window(s, spur_slot(spur_newest));
  const int32_t was = spur_state[s];
  spur_state[s] = was + 1;
  if (spur_state[s] > 1000000) spur_state[s] -= 210 * n;
  const bool due = was <= 5 ? (2 * was) % n == 0 : (20 * was) % n == 0;
  if (!due || relearn_spur() != 0) return false;
  if (genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] != 2 || spur_state[s] == 0) return false;
  spur_count -= 1;
  remove_spur_slot(s);
  return true;
}

void track_locked_spur(int32_t s) {
  const int32_t slot = spur_slot(spur_newest);
  // The model moves on to the new transform.
  spur_pstep[s] = wrap_pi(spur_pstep[s] + spur_pacc[s]);
  spur_phase[s] = wrap_pi(spur_phase[s] + spur_pstep[s]);
  float p = position_from_step(spur_pstep[s], spur_pos[s]);
  if (!follow_tone(s, p)) return;
  spur_pos[s] = p;
  const int32_t tidx = template_index(p, spur_bin[s]);
  spur_tmpl[tmpl_at(s, slot)] = tidx;
  store_spur_window(s, slot);
  record_projection(s, slot, tidx);
  int32_t change = 0;
  for (int32_t pass = 0; pass < 5; pass++) {
    refit_spur_phase();
    change = reproject_window(s);
    if (change <= 20) break;
  }
  if (change >= 0) refit_spur_phase();
  if (spur_min_snr * spur_noise[s] > std::fabs(spur_amp[s])) {
    spur_state[s] = 1;
    return;
  }
  if (spur_src.values == 4 && update_spur_polarization() != 0) refit_spur_phase();
  spur_pacc_avg[s] = spur_keep * spur_pacc_avg[s] + spur_gain * spur_pacc[s];
  p = position_from_step(spur_pstep[s], spur_pos[s]);
  if (!follow_tone(s, p)) return;
  spur_pos[s] = p;
  const int32_t final_tidx = template_index(p, spur_bin[s]);
  spur_tmpl[tmpl_at(s, slot)] = final_tidx;
  apply_model(s, slot, final_tidx, model_at(s, spur_phase[s]), 1);
}

// Transforms that users downstream may still read: the graphs' pending
// sums and the narrowband side's unread transforms.
int32_t pending_transforms() {
  int32_t graphs;
  if (spur_src.fft2) {
    graphs = std::max(hg_par.spek_avgnum, wg_waterfall_count);
  } else {
    const int32_t rows = fft1_size > 0 ? ((fft1_power_wr - wg_waterfall_rd) & fft1_power_mask) / fft1_size : 0;
    graphs = fft1_power_count + rows * wg_par.avg1num + wg_waterfall_count + 1;
  }
  int32_t unread = 0;
  if (narrowband_state != NB_NO_SIGNAL) {
    const int32_t read = spur_src.fft2 ? mix1_fft2_slot.load() : mix1_fft1_slot.load();
    unread = spur_slot(spur_newest - read);
    if (unread != spur_src.slots - 1) unread += 1;
  }
  return std::max(graphs, unread);
}

// The change of one transform's total window power (all channels) per
// bin goes into the graphs' sums that still hold the transform.
void add_to_graph_sums(int32_t back, int32_t bin, const float* before, const float* after) {
  if (spur_src.fft2) {
    if (back < 1 || back > wg_waterfall_count || fft2_power_sum == nullptr) return;
    for (int32_t l = 0; l < 7; l++) {
      const int32_t k = spur_src.power_values * (bin + l);
      for (int32_t i = 0; i < spur_src.power_values; i++)
        fft2_power_sum[k + i] += after[spur_src.power_values * l + i] - before[spur_src.power_values * l + i];
    }
    return;
  }
  if (back < 1 || fft1_power == nullptr || wg_par.avg1num < 1) return;
  const int32_t rows_back = back <= fft1_power_count ? 0 : 1 + (back - 1 - fft1_power_count) / wg_par.avg1num;
  if (rows_back > wg_avg_groups) return;
  const int32_t row = (fft1_power_wr - rows_back * fft1_size + fft1_power_floats) & fft1_power_mask;
  for (int32_t l = 0; l < 7; l++) {
    float d = 0;
    const int32_t per = spur_src.power_values;
    d = after[per * l] - before[per * l];
    if (per == 4) d += after[per * l + 1] - before[per * l + 1];
    fft1_power[row + bin + l] += d;
  }
}

void window_powers(int32_t slot, int32_t bin, float* out) {
  const int32_t per = spur_src.power_values;
  if (spur_src.power == nullptr) {
    std::fill(out, out + 7 * per, 0.0f);
    return;
  }
  const float* row = spur_src.power + int64_t{slot} * spur_src.size * per;
  std::copy(row + int64_t{per} * bin, row + int64_t{per} * (bin + 7), out);
}

void rebuild_graph_sums(int32_t bin) {
  if (spur_src.fft2) {
    rebuild_hg_average_bins(bin + 1, bin + 6);
    return;
  }
  if (fft1_power == nullptr || fft1_power_sum == nullptr) return;
  const int32_t first = std::max(bin + 1, 0), last = std::min(bin + 6, fft1_size - 1);
  enter_critical(1);
  const int32_t newest_row = (fft1_power_wr - fft1_size + fft1_power_floats) & fft1_power_mask;
  sum_wg_spectra(newest_row, first, last);
  leave_critical(1);
}

}  // namespace

void remove_spurs() {
  std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
  if (spur_state == nullptr) return;
  load_spur_source();
  for (int32_t i = 0; i < spur_count; i++) {
    spur_cur = i;
    if ((i & 0x2B67) == 0) yield_thread();
    load_polarization(i);
    if (spur_state[i] == 1) {
      const int32_t d = window_offset(spur_pos[i], spur_bin[i]);
      if (d != 0 && d != 1) shift_spur_window(d < 0 ? -1 : 1);
    }
    if (spur_state[i] >= 1) {
      if (learn_spur(i)) i--;
      continue;
    }
    track_locked_spur(i);
  }
}

int32_t relearn_spur() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  const int32_t newest = spur_newest;
  sum_spur_shape(n, 0);
  spur_pos[s] = static_cast<float>(spur_bin[s] + 4);
  if (locate_spur_peak() != 0) return 0;
  // A tone that left the middle of the window: the window moves toward it
  // and the next try fits it there.
  const float offset = spur_pos[s] - static_cast<float>(spur_bin[s]);
  if (offset > 4.5f || offset < 1.5f) {
    shift_spur_window(offset > 4.5f ? 1 : -1);
    return 0;
  }
  if (estimate_new_spur(newest + 1) != 0) return 0;
  const int32_t learned = spur_state[s];
  spur_state[s] = 0;
  const int32_t count = std::min({pending_transforms(), spur_src.slots - 1, learned});
  float phase = spur_phase[s], w = spur_pstep[s], p = spur_pos[s];
  bool corrected = false;
  int32_t result = 1;
  for (int32_t j = 0; j < count; j++) {
    if (j > 0) {
      phase -= w;
      w -= spur_pacc[s];
    }
    p = position_from_step(w, p);
    const int32_t d = static_cast<int32_t>(p) - spur_bin[s];
    if (d < 1 || d > 4) {
      result = 0;
      break;
    }
    const int32_t slot = spur_slot(newest - j);
    const int32_t tidx = template_index(p, spur_bin[s]);
    spur_tmpl[tmpl_at(s, slot)] = tidx;
    float before[28], after[28];
    std::lock_guard<platform::CriticalSection> hold(stored_transform_lock);
    window_powers(slot, spur_bin[s], before);
    const float old_total = window_power(slot, spur_bin[s]);
    const Cplx m = model_at(s, phase);
    apply_model(s, slot, tidx, m, 1);
    // Older than the fit, the model is kept only where it lowers the power.
    if (j >= n && window_power(slot, spur_bin[s]) > old_total) {
      apply_model(s, slot, tidx, m, -1);
      continue;
    }
    if (j == 0 && !spur_src.fft2) continue;  // its power is taken after the pass
    update_spur_window_power(slot, spur_bin[s]);
    window_powers(slot, spur_bin[s], after);
    add_to_graph_sums(j, spur_bin[s], before, after);
    corrected = true;
  }
  if (corrected) rebuild_graph_sums(spur_bin[s]);
  return result;
}

int32_t estimate_new_spur(int32_t end) {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  fit_end = end;
  spur_phase[s] = spur_pstep[s] = spur_pacc[s] = 0;
  const float sign = (spur_bin[s] & 1) ? -1.0f : 1.0f;
  for (int32_t k = 0; k < n; k++) {
    const int32_t slot = spur_slot(end - n + k);
    float x[4] = {};
    for (int32_t j = 0; j <= 4; j += 2)
      for (int32_t c = 0; c < spur_src.values; c++)
        x[c] += spur_store_value(s, slot, j, c) * spur_shape[j] - spur_store_value(s, slot, j + 1, c) * spur_shape[j + 1];
    Cplx a{x[0], x[1]};
    if (spur_src.values == 4) {
      const float c1 = spur_cur_pol[0], c2 = spur_cur_pol[1], c3 = spur_cur_pol[2];
      a = {c1 * x[0] + c2 * x[2] + c3 * x[3], c1 * x[1] + c2 * x[3] - c3 * x[2]};
    }
    a = {sign * a.re, sign * a.im};
    float* camp = spur_camp + camp_at(s, slot);
    std::fill(camp, camp + spur_src.values, 0.0f);
    camp[0] = a.re;
    camp[1] = a.im;
    spur_fit_amp[2 * k] = a.re;
    spur_fit_amp[2 * k + 1] = a.im;
  }
  fit_spur_phase();
  if (3 * spur_noise[s] / std::sqrt(static_cast<float>(n)) > spur_amp[s]) return -1;
  spur_phase[s] = wrap_pi(spur_fit_dphi);
  spur_pstep[s] = wrap_pi(spur_fit_domega);
  spur_pacc[s] = wrap_pi(spur_fit_dalpha);
  spur_pos[s] = position_from_step(spur_pstep[s], spur_pos[s]);
  const int32_t result = fit_spur_model();
  spur_pacc_avg[s] = spur_pacc[s];
  return result;
}

int32_t fit_spur_model() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  const int32_t newest = fit_end - 1;
  float previous[3] = {1e9f, 1e9f, 1e9f};
  bool converged = false;
  for (int32_t it = 1; it <= 5 && !converged; it++) {
    float phase = spur_phase[s], w = spur_pstep[s], p = spur_pos[s];
    for (int32_t j = 0; j < n; j++) {
      if (j > 0) {
        phase -= w;
        w -= spur_pacc[s];
      }
      p = position_from_step(w, p);
      const int32_t slot = spur_slot(newest - j);
      const int32_t tidx = template_index(p, spur_bin[s]);
      spur_tmpl[tmpl_at(s, slot)] = tidx;
      record_projection(s, slot, tidx);
      const float* camp = spur_camp + camp_at(s, slot);
      const Cplx a = rotate({camp[0], camp[1]}, -phase);
      spur_fit_amp[2 * (n - 1 - j)] = a.re;
      spur_fit_amp[2 * (n - 1 - j) + 1] = a.im;
    }
    fit_spur_phase();
    if (3 * spur_noise[s] / std::sqrt(static_cast<float>(n)) > spur_amp[s]) return -1;
    const float old = spur_pos[s];
    spur_phase[s] = wrap_pi(spur_phase[s] + spur_fit_dphi);
    spur_pstep[s] = wrap_pi(spur_pstep[s] + spur_fit_domega);
    spur_pacc[s] = wrap_pi(spur_pacc[s] + spur_fit_dalpha);
    spur_pos[s] = position_from_step(spur_pstep[s], old);
    const float now[3] = {std::fabs(spur_fit_dphi), std::fabs(spur_fit_domega), std::fabs(spur_fit_dalpha)};
    converged = it >= 2 && now[0] < 0.1f && now[1] < 0.01f && now[2] < 0.001f && previous[0] < 0.3f &&
                previous[1] < 0.03f && previous[2] < 0.003f;
    std::copy(now, now + 3, previous);
  }
  if (!converged) return -1;
  // The residual of the model must be even over the window and beside it.
  double mean_power[9] = {};
  float phase = spur_phase[s], w = spur_pstep[s];
  for (int32_t j = 0; j < n; j++) {
    if (j > 0) {
      phase -= w;
      w -= spur_pacc[s];
    }
    const int32_t slot = spur_slot(newest - j);
    const int32_t tidx = spur_tmpl[tmpl_at(s, slot)];
    const int32_t q = tidx & 7;
    const Cplx m = model_at(s, phase);
    for (int32_t pos = -1; pos <= 7; pos++) {
      const int32_t bin = spur_bin[s] + pos;
      float model[4] = {};
      // The template has 8 points: one beside the window on the side of q.
      if (q + pos >= 0 && q + pos <= 7) model_values(s, tidx, m, pos, model);
      double power = 0;
      for (int32_t c = 0; c < spur_src.values; c++) {
        float x = 0;
        if (pos >= 0 && pos <= 6)
          x = spur_store_value(s, slot, pos, c);
        else if (bin >= 0 && bin < spur_src.size)
          x = spur_bin_value(slot, bin, c);
        const float r = x - model[c];
        power += r * r;
      }
      mean_power[pos + 1] += power / n;
    }
  }
  double mean = 0;
  for (double v : mean_power) mean += v / 9;
  const double m = std::sqrt(mean);
  double spread = 0;
  for (double v : mean_power) spread += (std::sqrt(v) - m) * (std::sqrt(v) - m);
  spread = std::sqrt(spread / 9);
  return spread > 0.02 * spur_amp[s] + 0.5 * m / std::sqrt(double(n)) ? -1 : 0;
}

void fit_spur_phase() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  const int32_t sl = spur_smooth_len;
  float* amp = spur_fit_amp;
  float* steps = spur_fit_amp + 2 * n;
  float* smooth = spur_fit_amp + 4 * n;
  for (int32_t k = 1; k < n; k++) {
    const float re = amp[2 * k] * amp[2 * k - 2] + amp[2 * k + 1] * amp[2 * k - 1];
    const float im = amp[2 * k + 1] * amp[2 * k - 2] - amp[2 * k] * amp[2 * k - 1];
    const float len = std::sqrt(re * re + im * im);
    steps[2 * (k - 1)] = len > 1e-9f ? re / len : 0;
    steps[2 * (k - 1) + 1] = len > 1e-9f ? im / len : 0;
  }
  running_mean_pairs(steps, smooth, std::max(sl, 1), n - 1);
  float sx = 0, sy = 0;
  for (int32_t k = sl / 2 + 1; k < (n - 1) - sl / 2; k++) {
    const float len = std::hypot(smooth[2 * k], smooth[2 * k + 1]);
    if (len < 1e-5f) continue;
    sx += smooth[2 * k] / len;
    sy += smooth[2 * k + 1] / len;
  }
  const float d1 = std::atan2(sy, sx);
  const float alpha = spur_pacc[s];
  const float a_abs = std::fabs(spur_amp[s]);
  float dalpha;
  if (std::fabs(d1 + alpha) > spur_max_pstep && std::fabs(d1) > spur_max_pstep) {
    dalpha = -alpha / n;
  } else {
    const float u = spur_noise[s] <= 1e-6f || a_abs <= 1e-6f ? 1.0f : 1 / (1 + 0.1f * a_abs / spur_noise[s]);
    dalpha = u * ((d1 + alpha) * spur_gain + spur_keep * spur_pacc_avg[s] - alpha) + (1 - u) * d1;
  }
  // Phase per transform, oldest first, the newest at 0.
  float* phase = steps;
  float* step_phase = smooth;
  for (int32_t k = 0; k < n - 1; k++) step_phase[k] = std::atan2(smooth[2 * k + 1], smooth[2 * k]);
  unwrap_phases(step_phase, n - 1);
  phase[n - 1] = 0;
  for (int32_t k = n - 2; k >= 0; k--) phase[k] = phase[k + 1] - step_phase[k];
  for (int32_t k = 0; k < n; k++) {
    const int32_t back = n - 1 - k;
    if (back >= 2) phase[k] -= dalpha * back * (back - 1) / 2;
  }
  int32_t length = n - sl;
  if (length <= 9) length = n - sl / 2;
  if (length < 3) length = n;
  float domega = spur_slope(phase + (n - length), length);
  // The amplitudes turned by the corrections, the newest unturned.
  float theta = 0, w = domega;
  sx = sy = 0;
  for (int32_t k = n - 1; k >= 0; k--) {
    const Cplx a = rotate({amp[2 * k], amp[2 * k + 1]}, -theta);
    amp[2 * k] = a.re;
    amp[2 * k + 1] = a.im;
    const float len = std::hypot(a.re, a.im);
    if (len > 0) {
      sx += a.re / len;
      sy += a.im / len;
    }
    theta -= w;
    w -= dalpha;
  }
  float dphi = std::atan2(sy, sx);
  const float mid = (n - 1) / 2.0f;
  float s2 = 0;
  for (int32_t k = 0; k < n; k++) {
    const Cplx a = rotate({amp[2 * k], amp[2 * k + 1]}, -dphi);
    amp[2 * k] = a.re;
    amp[2 * k + 1] = a.im;
    const float t = a.re > 0 && std::fabs(a.re) > std::fabs(a.im) ? a.im / a.re : std::atan2(a.im, a.re);
    s2 += (k - mid) * t;
  }
  s2 /= spur_sumsq;
  domega += s2;
  // The newest transform's phase moves with the second slope.
  dphi += s2 * mid;
  float sum_re = 0;
  for (int32_t k = 0; k < n; k++) {
    const Cplx a = rotate({amp[2 * k], amp[2 * k + 1]}, -s2 * (k - mid));
    amp[2 * k] = a.re;
    amp[2 * k + 1] = a.im;
    sum_re += a.re;
  }
  const float mean = sum_re / n;
  float dev = 0;
  for (int32_t k = 0; k < n; k++) {
    const float e = amp[2 * k] - mean;
    dev += amp[2 * k + 1] * amp[2 * k + 1] + e * e;
  }
  spur_amp[s] = mean;
  spur_noise[s] = std::sqrt(dev / n);
  spur_fit_dphi = dphi;
  spur_fit_domega = domega;
  spur_fit_dalpha = dalpha;
}

void refit_spur_phase() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  float phase = spur_phase[s], w = spur_pstep[s];
  for (int32_t j = 0; j < n; j++) {
    if (j > 0) {
      phase -= w;
      w -= spur_pacc[s];
    }
    const float* camp = spur_camp + camp_at(s, spur_slot(spur_newest - j));
    const Cplx a = rotate({camp[0], camp[1]}, -phase);
    spur_fit_amp[2 * (n - 1 - j)] = a.re;
    spur_fit_amp[2 * (n - 1 - j) + 1] = a.im;
  }
  fit_spur_phase();
  spur_phase[s] = wrap_pi(spur_phase[s] + spur_fit_dphi);
  spur_pstep[s] = wrap_pi(spur_pstep[s] + spur_fit_domega);
  spur_pacc[s] = wrap_pi(spur_pacc[s] + spur_fit_dalpha);
}

int32_t update_spur_polarization() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  double pa = 0, po = 0, cr = 0, ci = 0;
  for (int32_t j = 0; j < n; j++) {
    const float* v = spur_camp + camp_at(s, spur_slot(spur_newest - j));
    pa += v[0] * v[0] + v[1] * v[1];
    po += v[2] * v[2] + v[3] * v[3];
    // conj(along) x across
    cr += v[0] * v[2] + v[1] * v[3];
    ci += v[0] * v[3] - v[1] * v[2];
  }
  const double t = pa + po;
  if (!(t > 0)) return 0;
  const double a = pa / t, o = po / t, c_re = cr / t, c_im = ci / t;
  const double c_abs = std::hypot(c_re, c_im);
  const double det = a * o - c_abs * c_abs;
  if (o - det <= 0.0001 || c_abs == 0) return 0;
  double d1, d2r, d2i;
  if (a - det <= 0) {
    d1 = o < a ? 1 : 0;
    d2r = o < a ? 0 : 1;
    d2i = 0;
  } else {
    d1 = std::sqrt(a - det);
    const double r = std::sqrt(o - det) / c_abs;
    d2r = r * c_re;
    d2i = r * c_im;
    const double len = std::sqrt(d1 * d1 + d2r * d2r + d2i * d2i);
    d1 /= len;
    d2r /= len;
    d2i /= len;
    if (d2r < 0) {
      d1 = -d1;
      d2r = -d2r;
      d2i = -d2i;
    }
  }
  const double c1 = spur_cur_pol[0], c2 = spur_cur_pol[1], c3 = spur_cur_pol[2];
  // (z1, z2) = d1 (c1, c2 + i c3) + d2 (-(c2 - i c3), c1)
  const double z1r = d1 * c1 - (d2r * c2 + d2i * c3);
  const double z1i = -(d2i * c2 - d2r * c3);
  const double z2r = d1 * c2 + d2r * c1;
  const double z2i = d1 * c3 + d2i * c1;
  const double z1 = std::hypot(z1r, z1i);
  double m[3] = {z1, 0, 0};
  if (z1 > 0) {
    m[1] = (z2r * z1r + z2i * z1i) / z1;
    m[2] = (z2i * z1r - z2r * z1i) / z1;
  }
  if (m[0] * c1 + m[1] * c2 + m[2] * c3 < 0)
    for (double& v : m) v = -v;
  const double old[3] = {c1, c2, c3};
  double fresh[3], len = 0, moved = 0;
  for (int32_t i = 0; i < 3; i++) {
    fresh[i] = ((n - 1) * old[i] + m[i]) / n;
    len += fresh[i] * fresh[i];
    moved += (m[i] - old[i]) * (m[i] - old[i]);
  }
  len = std::sqrt(len);
  const double sign = fresh[1] < 0 ? -1 : 1;
  for (int32_t i = 0; i < 3; i++) {
    spur_cur_pol[i] = static_cast<float>(sign * fresh[i] / len);
    spur_pol[3 * s + i] = spur_cur_pol[i];
  }
  return std::sqrt(moved) / n > 0.05 ? 1 : 0;
}

void cancel_new_spur() {
  const int32_t s = spur_cur;
  const int32_t n = navg();
  float phase = spur_phase[s], w = spur_pstep[s];
  for (int32_t j = 0; j < n; j++) {
    if (j > 0) {
      phase -= w;
      w -= spur_pacc[s];
    }
    const int32_t slot = spur_slot(spur_newest - 1 - j);
    cancel_published(s, slot, spur_tmpl[tmpl_at(s, slot)], model_at(s, phase));
  }
  // The model moves on to the newest transform, which is published already:
  // it is recorded and cancelled too, so that the next pass starts from it.
  spur_pstep[s] = wrap_pi(spur_pstep[s] + spur_pacc[s]);
  spur_phase[s] = wrap_pi(spur_phase[s] + spur_pstep[s]);
  const float p = position_from_step(spur_pstep[s], spur_pos[s]);
  const int32_t d = window_offset(p, spur_bin[s]);
  if (d != 0 && d != 1) return;
  spur_pos[s] = p;
  const int32_t slot = spur_slot(spur_newest);
  const int32_t tidx = template_index(p, spur_bin[s]);
  spur_tmpl[tmpl_at(s, slot)] = tidx;
  store_spur_window(s, slot);
  record_projection(s, slot, tidx);
  cancel_published(s, slot, tidx, model_at(s, spur_phase[s]));
}

void shift_spur_window(int32_t direction) {
  const int32_t s = spur_cur;
  spur_bin[s] += direction >= 0 ? 1 : -1;
  if (spur_bin[s] > spur_src.size - 7) {
    spur_state[s] = 1;
    spur_bin[s] = spur_src.size - 14;
    return;
  }
  if (spur_bin[s] <= 6) {
    spur_state[s] = 1;
    spur_bin[s] = 14;
    return;
  }
  for (int32_t j = 0; j <= navg(); j++) {
    const int32_t slot = spur_slot(spur_newest - j);
    for (int32_t c = 0; c < spur_src.values; c++) {
      if (direction >= 0) {
        for (int32_t l = 0; l < 6; l++) set_spur_store_value(s, slot, l, c, spur_store_value(s, slot, l + 1, c));
        set_spur_store_value(s, slot, 6, c, 0);
      } else {
        for (int32_t l = 6; l > 0; l--) set_spur_store_value(s, slot, l, c, spur_store_value(s, slot, l - 1, c));
        set_spur_store_value(s, slot, 0, c, 0);
      }
    }
  }
}

float spur_slope(const float* v, int32_t length) {
  const int32_t h = length / 2;
  if (h < 1) return 0;
  float low = 0, high = 0;
  for (int32_t i = 0; i < h; i++) {
    low += v[i];
    high += v[h + i];
  }
  return (high - low) / (static_cast<float>(h) * h);
}

void unwrap_phases(float* v, int32_t count) {
  float offset = 0;
  for (int32_t i = 1; i < count; i++) {
    const float raw = v[i];
    float x = raw + offset;
    while (x - v[i - 1] > PI) {
      x -= TWO_PI;
      offset -= TWO_PI;
    }
    while (x - v[i - 1] < -PI) {
      x += TWO_PI;
      offset += TWO_PI;
    }
    v[i] = x;
  }
}

void running_mean_pairs(const float* src, float* dst, int32_t width, int32_t count) {
  if (width < 1) {
    tmverr(1105);
    return;
  }
  if (count <= 0) return;
  int32_t w = width | 1;
  if (width % 2 == 0 && count / 4 < w) w = width - 1;
  w = std::max(1, std::min(w, count | 1));
  if (w > count) w = count % 2 == 1 ? count : count - 1;
  const int32_t h = w / 2;
  for (int32_t i = 0; i < count; i++) {
    const int32_t centre = std::clamp(i, h, count - 1 - h);
    float re = 0, im = 0;
    for (int32_t k = centre - h; k <= centre + h; k++) {
      re += src[2 * k];
      im += src[2 * k + 1];
    }
    dst[2 * i] = re / w;
    dst[2 * i + 1] = im / w;
  }
}
