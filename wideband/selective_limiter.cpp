#include "wideband/selective_limiter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <vector>

#include "frame/fonts.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/screen_thread.h"
#include "wideband/back_transform.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t sellim_pos;
int32_t sellim_start;
int32_t sellim_end;
int32_t sellim_floor;
float sellim_floor_ch[2];
float sellim_noise_sum[2];
int32_t sellim_stat_calls;
int32_t sellim_stat_count;
int32_t sellim_pulse_count;
int32_t sellim_blank_count;
int32_t sellim_sample_count;
int32_t sellim_pulse_percent;
int32_t sellim_blank_percent;
float weak_fraction;
int32_t timf2_max_power;
float timf2_max_power_f;
int32_t timf2_max_ampl;
float timf2_max_ampl_f;
int32_t timf2_max_pos;
int32_t timf2_display_count;
int32_t timf2_display_period;
int32_t timf2_display_pos;
float pol_c1;
float pol_c2_re;
float pol_c2_im;

namespace {

using cfloat = std::complex<float>;

constexpr uint8_t FLAG_TOUCHED = 1;
constexpr uint8_t FLAG_EXCLUDED = 64;
constexpr uint8_t FLAG_NOT_PULSE = 65;
constexpr uint8_t FLAG_REMOVED = 66;

int32_t channels() { return ui.rx_rf_channels; }
int32_t mask() { return timf2_sample_mask; }
int32_t wrap(int32_t s) { return s & timf2_sample_mask; }
// Samples from `from` forward to `to`.
int32_t distance(int32_t from, int32_t to) { return (to - from) & timf2_sample_mask; }

// timf2 in the format it is held in: floats, or int16 values whose power
// entries are unsigned integers.
bool int16_timf2() { return !timf2_is_float; }
int64_t first_value(int32_t s) { return static_cast<int64_t>(wrap(s)) * 4 * channels(); }
float value(int32_t s, int32_t v) {
  return int16_timf2() ? timf2_int16[first_value(s) + v] : timf2_float[first_value(s) + v];
}
void set_value(int32_t s, int32_t v, float x) {
  if (int16_timf2())
    timf2_int16[first_value(s) + v] = timf2_int16_value(x);
  else
    timf2_float[first_value(s) + v] = x;
}
float power(int32_t s) { return int16_timf2() ? static_cast<float>(timf2_power_u32[wrap(s)]) : timf2_power[wrap(s)]; }
// The power entry as it is stored, to put it back exactly.
uint32_t power_bits(int32_t s) {
  return int16_timf2() ? timf2_power_u32[wrap(s)] : std::bit_cast<uint32_t>(timf2_power[wrap(s)]);
}
void set_power_bits(int32_t s, uint32_t bits) {
  if (int16_timf2())
    timf2_power_u32[wrap(s)] = bits;
  else
    timf2_power[wrap(s)] = std::bit_cast<float>(bits);
}
// The power entry from the sample's weak values, as the back transform
// writes it.
void write_power(int32_t s) {
  if (int16_timf2()) {
    timf2_power_u32[wrap(s)] = timf2_int16_power(timf2_int16 + first_value(s), channels());
    return;
  }
  const float* x = timf2_float + first_value(s);
  float p = 0;
  for (int32_t v = 0; v < 2 * channels(); v++) p += x[v] * x[v];
  timf2_power[wrap(s)] = p;
}
uint8_t& flag(int32_t s) { return blanker_flags[wrap(s)]; }
cfloat weak(int32_t s, int32_t c) { return {value(s, 2 * c), value(s, 2 * c + 1)}; }

int32_t int_of(float v) {
  if (!(v > 0)) return v < 0 && v > -2147483520.0f ? static_cast<int32_t>(v) : 0;
  return v < 2147483520.0f ? static_cast<int32_t>(v) : INT32_MAX;
}

cfloat carrier(int32_t i) { return {blanker_carrier[2 * i], blanker_carrier[2 * i + 1]}; }
cfloat pulse_point(int32_t shape, int32_t i) {
  // The window of the widest row reaches one point past the shape: nothing
  // is subtracted there.
  if (i < 0 || i >= blanker_size) return 0;
  const float* p = blanker_pulses + static_cast<int64_t>(2) * blanker_size * shape + 2 * i;
  return {p[0], p[1]};
}
// The correlation window of 2 pw + 1 points must lie inside the carrier.
bool pulse_window_fits() { return blanker_pulsewidth >= 1 && 2 * blanker_pulsewidth < blanker_size; }

cfloat& work(int32_t k) { return reinterpret_cast<cfloat*>(blanker_work)[k]; }

// The display maxima of the high-resolution graph, integers for int16
// timf2.
float display_max_power() { return int16_timf2() ? static_cast<float>(timf2_max_power) : timf2_max_power_f; }
// The power of sample s as a new display maximum when it is larger.
void note_display_power(int32_t s) {
  if (!(power(s) > display_max_power())) return;
  if (int16_timf2())
    timf2_max_power = int_of(power(s));
  else
    timf2_max_power_f = power(s);
  timf2_max_pos = s;
}
void fold_weak_amplitude(int32_t s) {
  for (int32_t v = 0; v < 2 * channels(); v++) {
    const float a = std::fabs(value(s, v));
    if (int16_timf2())
      timf2_max_ampl = std::max(timf2_max_ampl, int_of(a));
    else
      timf2_max_ampl_f = std::max(timf2_max_ampl_f, a);
  }
}

// The amplitude, phase and shape of the pulse in blanker_work (2 pw + 1
// points, already multiplied by the conjugate carrier); 0 or the failure
// code of the subtraction.
float fit_pulse(float min_g, cfloat& amplitude, int32_t& shape) {
  const int32_t pw = blanker_pulsewidth;
  cfloat g = 0;
  for (int32_t k = pw - 1; k <= pw + 1; k++) g += work(k) * std::abs(work(k));
  if (std::abs(g) < min_g) return -1;
  const cfloat u = g / std::abs(g);
  float re2 = 0, im2 = 0;
  for (int32_t k = 0; k <= 2 * pw; k++) {
    work(k) *= std::conj(u);
    re2 += work(k).real() * work(k).real();
    im2 += work(k).imag() * work(k).imag();
  }
  if (im2 > 0.25f * re2) return -1;
  const float rm = work(pw - 1).real(), r0 = work(pw).real(), rp = work(pw + 1).real();
  const float t = rm + rp - 2 * r0;
  if (2 * t == 0) return -2;
  const float x = (rm - rp) / (2 * t);
  const float y = std::copysign(std::sqrt(std::fabs(x)), x) * 0.7071067811865476f;
  const int32_t cls = std::clamp(int_of((y + 0.5f) * 256 + 0.5f), 0, 255);
  shape = blanker_index[cls];
  amplitude = u * r0 * fft1_level_factor.load(std::memory_order_relaxed);
  return 0;
}

// Subtracts weight[c] x amplitude x shape from every channel over the b + 1
// samples around a, keeping it when at least half of their power is gone;
// else the saved samples and powers are copied back, exactly.
float subtract_fitted(int32_t a, int32_t b, cfloat amplitude, int32_t shape, const cfloat* weight) {
  const int32_t ch = channels();
  const int32_t values = 4 * ch;
  const int32_t l2 = blanker_size / 2;
  // The weak values and the power entry of every sample, as stored.
  static thread_local std::vector<float> saved;
  static thread_local std::vector<uint32_t> saved_power;
  saved.resize(static_cast<size_t>(b + 1) * values);
  saved_power.resize(static_cast<size_t>(b + 1));
  float before = 0, after = 0;
  for (int32_t i = 0; i <= b; i++) {
    const int32_t s = a - b / 2 + i;
    float* keep = saved.data() + static_cast<size_t>(i) * values;
    for (int32_t v = 0; v < values; v++) keep[v] = value(s, v);
    saved_power[i] = power_bits(s);
    before += power(s);
    const cfloat p = amplitude * pulse_point(shape, l2 + (s - a));
    for (int32_t c = 0; c < ch; c++) {
      const cfloat d = weak(s, c) - weight[c] * p;
      set_value(s, 2 * c, d.real());
      set_value(s, 2 * c + 1, d.imag());
    }
    write_power(s);
    after += power(s);
  }
  if (before > 0 && after / before <= 0.5f) return after / before;
  for (int32_t i = 0; i <= b; i++) {
    const int32_t s = a - b / 2 + i;
    const float* keep = saved.data() + static_cast<size_t>(i) * values;
    for (int32_t v = 0; v < values; v++) set_value(s, v, keep[v]);
    set_power_bits(s, saved_power[i]);
  }
  return -5;
}

// The limiter's pass state.
struct Pass {
  int32_t old;
  int32_t end;
  int32_t floor;
  int32_t removed = 0;
  int32_t blanked = 0;
  int32_t scan_stop;  // where the clever scan stopped
};

// Walks forward from s over samples that do not rise above the one before
// (or are excluded); -1 when it reaches the end.
int32_t walk_down(int32_t s, int32_t end) {
  for (;;) {
    const int32_t next = wrap(s + 1);
    if (next == end) return -1;
    if (!(flag(next) > FLAG_EXCLUDED || power(next) <= power(s))) return next;
    s = next;
  }
}

// The widest row whose pulse fits the power around the peak; -1 none.
int32_t width_class(int32_t a, float peak, int32_t floor) {
  float ratio[7];
  int32_t last = -1;
  for (int32_t i = 0; i <= blanker_rows && i < 7; i++) {
    const BlankerRow& row = blanker_table[i];
    if (peak * row.edge_ratio < 0.1f * static_cast<float>(floor)) break;
    float sum = 0;
    const int32_t from = i == 0 ? 1 : row.size / 4;
    const int32_t to = i == 0 ? 1 : row.size / 2 - 1;
    for (int32_t d = from; d <= to; d++) sum += power(a - d) + power(a + d);
    ratio[i] = sum / peak;
    last = i;
  }
  while (last >= 0 && ratio[last] > static_cast<float>((last + 1) * (last + 1) << (last + 2))) last--;
  return last;
}

// One peak at a: fitted and subtracted, true when the pulse went.
bool remove_pulse(int32_t a, int32_t floor) {
  const int32_t i = width_class(a, power(a), floor);
  if (i < 0) return false;
  const int32_t b = blanker_table[i].size;
  if (channels() == 1) return subtract_pulse_1ch(a, b) >= 0;
  if (estimate_pulse_polarization(a) < 0) return false;
  combine_pulse_channels(a);
  return subtract_pulse_2ch(a, b) >= 0;
}

void clever_limiter(Pass& p) {
  const int32_t end = p.end;
  for (int32_t s = p.old;; s = wrap(s + 1)) {
    flag(s) = 0;
    if (s == end) break;
  }
  const float limit = static_cast<float>(hg_par.limit_clever);
  int32_t pos = p.old;
  for (;;) {
    p.scan_stop = pos;
    while (pos != end && !(power(pos) > limit && flag(pos) <= FLAG_EXCLUDED)) pos = wrap(pos + 1);
    p.scan_stop = pos;
    if (pos == end) return;
    // The peak: the largest sample within a span of the last larger one.
    float largest = 10;
    int32_t a = -1;
    int32_t budget = blanker_span;
    int32_t s = pos;
    for (; budget > 0 && s != end; s = wrap(s + 1), budget--) {
      if (flag(s) < FLAG_EXCLUDED && power(s) > largest) {
        largest = power(s);
        flag(s) = FLAG_TOUCHED;
        a = s;
        budget = blanker_span + 1;
      }
    }
    if (s == end) return;  // the pulse is left for the next pass
    if (a < 0) {
      pos = wrap(pos + 1);
      continue;
    }
    const uint8_t before = flag(a - 1);
    if (before == FLAG_NOT_PULSE || before == FLAG_REMOVED) {
      const int32_t next = walk_down(a, end);
      if (next < 0) return;
      pos = next;
      continue;
    }
    if (wrap(a + 1) == end) return;
    const uint8_t after = flag(a + 1);
    if (after == FLAG_NOT_PULSE || after == FLAG_REMOVED) {
      const int32_t next = walk_down(pos, end);
      if (next < 0) return;
      pos = next;
      continue;
    }
    note_display_power(a);
    fold_weak_amplitude(a);
    const bool removed = remove_pulse(a, p.floor);
    if (removed) p.removed++;
    mark_pulse_region(removed ? FLAG_REMOVED : FLAG_NOT_PULSE, a);
  }
}

void blank_sample(int32_t s, Pass& p, bool display) {
  if (display) {
    note_display_power(s);
    fold_weak_amplitude(s);
  }
  for (int32_t v = 0; v < 2 * channels(); v++) set_value(s, v, 0);
  set_power_bits(s, 0);
  p.blanked++;
}

// Blanks every sample above the limit; a run that ends within the pass is
// widened by the square root of its peak-to-floor ratio.
void dumb_limiter(Pass& p, bool display) {
  const float limit = static_cast<float>(hg_par.limit_dumb);
  const int32_t ch = channels();
  const int32_t pw = blanker_pulsewidth;
  bool in_run = false;
  int32_t run_start = 0;
  float run_max = 0;
  for (int32_t s = p.old; s != p.end; s = wrap(s + 1)) {
    if (power(s) > limit) {
      if (!in_run) {
        in_run = true;
        run_start = s;
        run_max = 0;
      }
      run_max = std::max(run_max, power(s));
      blank_sample(s, p, display);
      continue;
    }
    if (!in_run) continue;
    in_run = false;
    float q = run_max / (static_cast<float>(ch) * static_cast<float>(std::max(1, p.floor)));
    if (!(q > 4)) continue;
    q = std::min(q, 10000.0f);
    const float g = 0.01f * std::sqrt(q);
    const int32_t back = int_of(static_cast<float>((pw + 1) >> 1) * g + 0.5f);
    const int32_t ahead = int_of(static_cast<float>(pw + 1) * g + 0.5f);
    for (int32_t i = 1; i <= back; i++) blank_sample(run_start - i, p, display);
    for (int32_t i = 0; i < ahead; i++) blank_sample(s + i, p, display);
  }
}

// The display maxima from every fourth sample, when nothing was removed.
void scan_for_display(const Pass& p) {
  float threshold = display_max_power() / 3;
  for (int32_t s = wrap(p.old + 4); distance(p.old, s) < distance(p.old, p.end); s = wrap(s + 4)) {
    if (!(power(s) > threshold)) continue;
    fold_weak_amplitude(s);
    note_display_power(s);
    threshold = display_max_power() / 3;
  }
}

void display_hand_off() {
  const int32_t n = hg_par.timf2_display;
  if (n == 0) return;
  timf2_display_count++;
  if (timf2_display_count == 1 && timf2_display_pos >= 0) screen_request[SCREQ_HG_TIMF2]++;
  if (timf2_display_count < timf2_display_period / (n * n)) return;
  const int32_t pos = timf2_max_power_f > 0 || timf2_max_power > 0 ? timf2_max_pos : 0;
  if (pos == timf2_display_pos)
    timf2_display_pos = -pos;
  else if (pos + timf2_display_pos != 0)
    timf2_display_pos = pos;
  timf2_display_count = 0;
  timf2_max_power = 0;
  timf2_max_power_f = 0;
  timf2_max_ampl = 0;
  timf2_max_ampl_f = 0;
}

// The noise of the pass from every fourth sample, per channel; returns the
// sum over the channels.
float add_noise_sums(const Pass& p, int32_t n) {
  const int32_t ch = channels();
  const int32_t e = std::max(n - p.blanked - p.removed, n / 25);
  const int32_t m = std::max(1, (e + 2) / 4);
  float sums[2] = {0, 0};
  for (int32_t j = 4; j <= n; j += 4) {
    const int32_t s = p.old + j;
    if (ch == 1) {
      sums[0] += power(s);
      continue;
    }
    for (int32_t c = 0; c < 2; c++) sums[c] += std::norm(weak(s, c));
  }
  float current = 0;
  for (int32_t c = 0; c < ch; c++) {
    const float v = std::max(10.0f, sums[c] / static_cast<float>(m));
    sellim_noise_sum[c] += v;
    current += v;
  }
  return current;
}

void update_floor(float current) {
  if (sellim_stat_count + 1 < sellim_stat_calls) {
    sellim_stat_count++;
    return;
  }
  if (weak_fraction < 0.1f) {
    if (hg_window_open) write_text_px(5 * text_width + hg_par.xleft, hg_par.ybottom - text_height - 1, "SELLIM ERROR");
    return;
  }
  const int32_t ch = channels();
  const float f = 1 / (static_cast<float>(sellim_stat_calls) * weak_fraction);
  for (int32_t c = 0; c < 2; c++) sellim_floor_ch[c] = sellim_noise_sum[c] * f;
  if (sellim_sample_count > 0) {
    sellim_pulse_percent = std::min<int64_t>(99, int64_t{100} * sellim_pulse_count / sellim_sample_count);
    sellim_blank_percent = std::min<int64_t>(99, int64_t{100} * sellim_blank_count / sellim_sample_count);
  }
  int32_t floor = int_of((sellim_floor_ch[0] + sellim_floor_ch[1]) / static_cast<float>(ch));
  if (hg_par.mode_dumb == 1) {
    if (sellim_blank_percent <= 20) {
      const float t = static_cast<float>(std::max(1, transforms_per_second));
      floor = int_of(((t - 1) * static_cast<float>(floor) + current) / t);
    } else {
      const float over = 0.01f * static_cast<float>((sellim_blank_percent - 20) * (sellim_blank_percent - 20));
      floor = int_of((1 + std::min(10.0f, over)) * static_cast<float>(std::max(30, floor)));
    }
    hg_par.limit_dumb = int_of(static_cast<float>(floor) * hg_par.factor_dumb);
  }
  sellim_floor = floor;
  if (hg_par.mode_clever == 1) hg_par.limit_clever = int_of(static_cast<float>(floor) * hg_par.factor_clever);
  screen_request[SCREQ_HG_OVERLOAD]++;
  wake_screen_thread();
  sellim_noise_sum[0] = sellim_noise_sum[1] = 1.0f;
  sellim_pulse_count = 0;
  sellim_blank_count = 0;
  sellim_sample_count = 0;
  sellim_stat_count = 0;
}

bool clever_on() { return hg_par.mode_clever != 0 && blanker_pulses != nullptr && blanker_flags != nullptr; }

// The peak |I| or |Q| of the pass's int16 samples per part and channel,
// for the amplitude margins.
void fold_timf2_peaks(const Pass& p) {
  const int32_t ch = channels();
  int32_t peak[2][2] = {{0, 0}, {0, 0}};
  for (int32_t s = p.old; s != p.end; s = wrap(s + 1)) fold_int16_point_peaks(timf2_int16 + first_value(s), ch, peak);
  for (int32_t part = 0; part < 2; part++)
    for (int32_t c = 0; c < ch; c++) {
      std::atomic<int32_t>& kept = timf2_peak[2 * part + c];
      if (peak[part][c] > kept) kept = peak[part][c];
    }
}

// How far before its first sample the next pass may still change timf2:
// a subtracted pulse reaches half a pulse shape back, a widened blanking
// run half a pulse width.
int32_t next_pass_reach() {
  int32_t reach = 0;
  if (clever_on()) reach = std::max(reach, blanker_size / 2 + 1);
  if (hg_par.mode_dumb != 0) reach = std::max(reach, (blanker_pulsewidth + 1) / 2 + 1);
  return reach;
}

}  // namespace

void run_sellim() {
  const int32_t ch = channels();
  const int32_t m = mask();
  const int32_t written = timf2_wr.load(std::memory_order_acquire) / (4 * ch);
  Pass p;
  p.old = sellim_pos;
  p.end = ((written - blanker_span + m) & m) & ~3;
  p.floor = sellim_floor;
  p.scan_stop = p.end;
  sellim_start = p.old;
  sellim_end = p.end;
  const int32_t fresh = (p.end - p.old + m + 1) & m;
  // Too little new data, or less than the look-ahead written so far.
  if (static_cast<float>(fresh) < static_cast<float>(ui.rx_ad_speed) * block_time) return;
  if (distance(p.old, written) < blanker_span) return;

  if (fft2_is_mmx && amplitude_margins_on && int16_timf2()) fold_timf2_peaks(p);
  const bool clever = clever_on();
  if (clever) clever_limiter(p);
  const bool display = !(clever && p.removed > 0);
  if (hg_par.mode_dumb != 0) dumb_limiter(p, display);
  if ((hg_par.mode_dumb == 0 || p.blanked == 0) && p.removed == 0) scan_for_display(p);
  display_hand_off();

  int32_t next = p.end;
  if (clever) {
    next = ((p.scan_stop - 16 + m) & m) & ~3;
    // The rescan never goes back before the start of this pass.
    if (distance(p.old, next) > distance(p.old, p.end)) next = p.old;
  }
  sellim_pos = next;
  // Published only up to the first sample that the next pass can change.
  const int32_t limited = timf2_limited.load(std::memory_order_relaxed) / (4 * ch);
  const int32_t reach = next_pass_reach();
  if (distance(limited, next) > reach)
    timf2_limited.store(4 * ch * wrap(next - reach), std::memory_order_release);

  const int32_t n = (next - p.old + m + 1) & m;
  sellim_pulse_count += p.removed;
  sellim_blank_count += p.blanked;
  sellim_sample_count += n;
  float current = 0;
  if (sellim_sample_count != 0) current = add_noise_sums(p, n);
  update_floor(current);
}

float subtract_pulse_1ch(int32_t a, int32_t b) {
  const int32_t pw = blanker_pulsewidth;
  const int32_t l2 = blanker_size / 2;
  if (!pulse_window_fits()) return -1;
  for (int32_t k = 0; k <= 2 * pw; k++) work(k) = weak(a - pw + k, 0) * std::conj(carrier(l2 - pw + k));
  cfloat amplitude;
  int32_t shape = 0;
  const float fit = fit_pulse(std::sqrt(32.0f), amplitude, shape);
  if (fit < 0) return fit;
  const cfloat weight[2] = {1, 0};
  return subtract_fitted(a, b, amplitude, shape, weight);
}

float subtract_pulse_2ch(int32_t a, int32_t b) {
  const int32_t pw = blanker_pulsewidth;
  const int32_t l2 = blanker_size / 2;
  if (!pulse_window_fits()) return -1;
  for (int32_t k = 0; k <= 2 * pw; k++) work(k) *= std::conj(carrier(l2 - pw + k));
  cfloat amplitude;
  int32_t shape = 0;
  const float fit = fit_pulse(4, amplitude, shape);
  if (fit < 0) return fit;
  const cfloat weight[2] = {pol_c1, cfloat(pol_c2_re, -pol_c2_im)};
  return subtract_fitted(a, b, amplitude, shape, weight);
}

int32_t estimate_pulse_polarization(int32_t a) {
  const int32_t pw = blanker_pulsewidth;
  float p1 = 0, p2 = 0, sx = 0, sy = 0;
  for (int32_t s = a - pw; s <= a + pw; s++) {
    const cfloat x1 = weak(s, 0), x2 = weak(s, 1);
    p1 += std::norm(x1);
    p2 += std::norm(x2);
    sx += x1.imag() * x2.real() - x1.real() * x2.imag();
    sy += x1.imag() * x2.imag() + x1.real() * x2.real();
  }
  if (!(p1 + p2 > 0)) return -1;
  const float f = 1 / (p1 + p2);
  const float q1 = f * p1, q2 = f * p2;
  const float l = (f * sy) * (f * sy) + (f * sx) * (f * sx);
  const float m = q1 * q2 - l;
  if (m > 0.15f) return -1;
  if (q1 - m > 0 && q2 - m > 0 && l > 0) {
    const float o = std::sqrt(q1 - m);
    const float q = std::sqrt(q2 - m);
    const float g = q * f * sy / std::sqrt(l);
    const float h = q * f * sx / std::sqrt(l);
    const float norm = std::sqrt(o * o + g * g + h * h);
    pol_c1 = o / norm;
    pol_c2_re = g / norm;
    pol_c2_im = h / norm;
  } else if (q1 - m > 0 && q1 > q2) {
    pol_c1 = 1;
    pol_c2_re = pol_c2_im = 0;
  } else {
    pol_c1 = 0;
    pol_c2_re = 1;
    pol_c2_im = 0;
  }
  return 1;
}

void combine_pulse_channels(int32_t a) {
  const int32_t pw = blanker_pulsewidth;
  const cfloat c2(pol_c2_re, pol_c2_im);
  for (int32_t k = 0; k <= 2 * pw; k++) {
    const int32_t s = a - pw + k;
    work(k) = pol_c1 * weak(s, 0) + c2 * weak(s, 1);
  }
}

void mark_pulse_region(uint8_t value, int32_t a) {
  const int32_t pw = blanker_pulsewidth;
  const int32_t half = (mask() + 1) / 2;
  for (int32_t s = a - pw; s <= a + pw; s++) flag(s) = value;
  int32_t edge = wrap(a - pw);
  for (int32_t d = wrap(edge - 1); distance(sellim_start, d) < half && d != sellim_start && power(d) < power(edge);
       d = wrap(d - 1)) {
    flag(d) = value;
    edge = d;
  }
  edge = wrap(a + pw);
  for (int32_t d = wrap(edge + 1); distance(d, sellim_end) < half && d != sellim_end && power(d) < power(edge);
       d = wrap(d + 1)) {
    flag(d) = value;
    edge = d;
  }
}

void reset_limiter_state() {
  const int32_t rf = ui.rx_rf_channels;
  sellim_pos = 0;
  timf2_limited = 0;
  sellim_stat_count = 0;
  sellim_pulse_count = 0;
  sellim_blank_count = 0;
  sellim_sample_count = 0;
  sellim_pulse_percent = 0;
  sellim_blank_percent = 0;
  timf2_max_ampl = 0;
  timf2_max_ampl_f = 0;
  timf2_max_pos = 0;
  timf2_display_count = 0;
  for (int c = 0; c < rf; c++) {
    sellim_noise_sum[c] = 1;
    sellim_floor_ch[c] = 200;
  }
  sellim_floor = 200 * rf;
  weak_fraction = 0.75f;
  sellim_stat_calls = std::max(1, transforms_per_second / 8);
  timf2_display_period = std::max(15, transforms_per_second / 10);
}
