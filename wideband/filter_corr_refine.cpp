/*
 * Removes narrow spikes from the magnitude of the stored filter correction and offers to save it
 * in fewer points. refine_filter_corr_size works at the size of the file: when that is smaller
 * than the running transform, it switches fft1_size and fft1_n meanwhile, and the helpers read
 * those globals. The polar form lives in cal_work, which the time response later overwrites, so
 * spikes are bridged and the rectangular form rebuilt before the loss table. The table weighs the
 * energy away from both ends of the time response, and saving resamples that response in
 * pulse_time.
 */
#include "wideband/filter_corr_refine.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/calibration_menu.h"
#include "wideband/center_discontinuity.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

using Complex = std::complex<double>;

// Both levels are in units of a channel's mean roughness, summed over the channels. A spike must
// reach 100 somewhere, and is then followed outwards until the roughness is down to 20.
constexpr float SPIKE_LEVEL = 100;
constexpr float QUIET_LEVEL = 20;

int32_t channels() { return ui.rx_rf_channels; }

Complex corr(int32_t bin, int32_t c) {
  const float* v = fft1_filter_corr + bin * floats_per_bin + 2 * c;
  return {v[0], v[1]};
}

struct Passband {
  int32_t first;
  int32_t last;
};

// The search starts five bins in from each end. If no amplitude reaches 0.5, first ends above
// last, and the loops over the passband then do nothing.
Passband statistics_passband() {
  const int32_t n = fft1_size;
  Passband p{5, n - 6};
  while (p.first < n - 1 && fft1_filter_ampl[p.first] < 0.5f) p.first++;
  while (p.last > 0 && fft1_filter_ampl[p.last] < 0.5f) p.last--;
  return p;
}

// Scratch: the polar form (magnitude, phase per bin and channel), each
// channel's five-sums of roughness and the combined roughness.
struct Scratch {
  float* polar = cal_work;
  float* five = pulse_cut_power;
  float* roughness = cal_sums;
};

float& magnitude(const Scratch& s, int32_t bin, int32_t c) { return s.polar[bin * floats_per_bin + 2 * c]; }

// Scales the channel to unit peak in the passband, keeps its polar form
// and adds its roughness, relative to its mean in the passband, to the
// combined roughness.
void add_channel_roughness(const Scratch& s, const Passband& p, int32_t c) {
  const int32_t n = fft1_size;
  double peak = 0;
  // The peak is |re| + |im|, not the modulus: a largest bin of 3+4i counts as 7 and ends up with
  // magnitude 5/7.
  for (int32_t b = p.first; b < p.last; b++) peak = std::max(peak, std::fabs(corr(b, c).real()) + std::fabs(corr(b, c).imag()));
  if (peak > 0)
    for (int32_t b = 0; b < n; b++)
      for (int32_t part = 0; part < 2; part++) fft1_filter_corr[b * floats_per_bin + 2 * c + part] /= static_cast<float>(peak);
  for (int32_t b = 0; b < n; b++) {
    const Complex v = corr(b, c);
    magnitude(s, b, c) = static_cast<float>(std::abs(v));
    s.polar[b * floats_per_bin + 2 * c + 1] = std::abs(v) > 0 ? static_cast<float>(std::arg(v)) : 0.0f;
  }
  auto step = [&](int32_t b) { return b < n - 1 ? corr(b + 1, c) - corr(b, c) : Complex(0); };
  // Squared second difference, centred on bin b + 1. It is zero where the response runs in a
  // straight line, while a lone spike of height h gives h², 4h² and h² in three neighbouring bins.
  auto q = [&](int32_t b) { return b < n - 1 ? std::norm(step(b + 1) - step(b)) : 0.0; };
  float* five = s.five + static_cast<int64_t>(c) * n;
  std::fill(five, five + n, 0.0f);
  // The five terms are centred on b - 2 to b + 2, so a lone spike at bin k gives the full 6h² at k
  // - 1, k and k + 1.
  for (int32_t b = 3; b <= n - 3; b++) five[b] = static_cast<float>(q(b - 3) + q(b - 2) + q(b - 1) + q(b) + q(b + 1));
  double reference = 0;
  for (int32_t b = p.first; b < p.last; b++) reference += five[b];
  // An empty passband leaves the sum at zero, and the test below then returns; written as a
  // negation, it also catches NaN.
  reference /= p.last - p.first + 1;
  // A channel without any roughness has no spike either.
  if (!(reference > 0)) return;
  for (int32_t b = 0; b < n; b++) s.roughness[b] += static_cast<float>(five[b] / reference);
}

// The magnitudes of bins v .. i-1 replaced by the mean of the F bins
// below and the F bins above them.
void bridge(const Scratch& s, int32_t v, int32_t i, int32_t f) {
  const int32_t n = fft1_size;
  for (int32_t c = 0; c < channels(); c++) {
    double sum = 0;
    // The lower values start at v itself and the upper ones at i; indices past an end repeat the
    // end bin. The sum is complete before the first bin is overwritten, and the phases stay as
    // they were.
    for (int32_t k = 0; k < f; k++) sum += magnitude(s, std::max(0, v - k), c) + magnitude(s, std::min(n - 1, i + k), c);
    const float mean = static_cast<float>(sum / (2 * f));
    for (int32_t b = v; b < i; b++) magnitude(s, b, c) = mean;
  }
}

// Finds one spike after another, widens it on both sides and bridges it. The roughness is not
// recomputed after a bridge; progress is certain because the next search starts at i, which lies
// above the old start.
void smooth_spikes(const Scratch& s, const Passband& p) {
  const float* r = s.roughness;
  int32_t b = p.first;
  while (b < p.last) {
    int32_t v = b;
    while (v < p.last && r[v] < SPIKE_LEVEL) v++;
    if (v >= p.last) return;
    int32_t i = v + 1;
    while (v > p.first && r[v] > QUIET_LEVEL) v--;
    while (i < p.last && r[i] > QUIET_LEVEL) i++;
    // A spike that runs into the upper end of the passband is left alone, as it has no quiet bins
    // above it there.
    if (i >= p.last) return;
    // A quarter of the width plus 4: a spike from 100 to 120 gives 9. The same distance serves to
    // widen the spike while the roughness still falls more than fourfold over it, and as the
    // number of bins averaged on each side.
    const int32_t f = (i - v) / 4 + 4;
    while (v > p.first + f && r[v] / r[v - f] > 4) v--;
    while (i < p.last - f && r[i] / r[i + f] > 4) i++;
    bridge(s, v, i, f);
    b = i;
  }
}

void rebuild_from_polar(const Scratch& s) {
  // Bin 0 can be left out: bridges stay inside the passband search range, which starts at bin 5.
  for (int32_t b = 1; b < fft1_size; b++)
    for (int32_t c = 0; c < channels(); c++) {
      const float m = magnitude(s, b, c);
      const float phase = s.polar[b * floats_per_bin + 2 * c + 1];
      fft1_filter_corr[b * floats_per_bin + 2 * c] = m * std::cos(phase);
      fft1_filter_corr[b * floats_per_bin + 2 * c + 1] = m * std::sin(phase);
    }
}

// The correction's time response into `pulse_time`; the cumulative energy
// relative to the middle of the response.
void make_time_response(double* energy) {
  const int32_t n = fft1_size;
  const int32_t floats = n * floats_per_bin;
  double total = 0;
  for (int32_t i = 0; i < floats; i++) total += std::fabs(fft1_filter_corr[i]);
  // Brings the sum of absolute values to n; a correction that is all zero is left unscaled rather
  // than divided by zero.
  const double scale = total > 0 ? n / total : 1;
  float* work = cal_work;
  for (int32_t c = 0; c < channels(); c++) {
    for (int32_t k = 0; k < n; k++) {
      work[2 * k] = static_cast<float>(fft1_filter_corr[k * floats_per_bin + 2 * c] * scale);
      work[2 * k + 1] = static_cast<float>(fft1_filter_corr[k * floats_per_bin + 2 * c + 1] * scale);
    }
    fft_radix2_dif_inv(n, fft1_n, work, cal_sincos, cal_bitrev, 0);
    for (int32_t k = 0; k < n; k++) {
      pulse_time[k * floats_per_bin + 2 * c] = work[2 * k] / n;
      pulse_time[k * floats_per_bin + 2 * c + 1] = work[2 * k + 1] / n;
    }
  }
  double sum = 0;
  for (int32_t k = 0; k < n; k++) {
    for (int32_t i = 0; i < floats_per_bin; i++) sum += double{pulse_time[k * floats_per_bin + i]} * pulse_time[k * floats_per_bin + i];
    energy[k] = sum;
  }
  // Moves the zero of the running sum only. The loss table uses differences of these values, in
  // which the offset cancels.
  const double middle = (energy[n / 2 + 8] + energy[n / 2 - 8]) / 2;
  for (int32_t k = 0; k < n; k++) energy[k] -= middle;
}

int32_t power_of_two_at_least(int32_t v) {
  int32_t p = 1;
  while (p < v) p *= 2;
  return p;
}

// The loss table; the suggested size. `line` is left below the texts.
int32_t show_loss_table(int32_t& line) {
  const int32_t n = fft1_size;
  cal_title_index = 0;
  show_calibration_title();
  // The storage of pulse_power is borrowed for n doubles.
  double* energy = reinterpret_cast<double*>(pulse_power);
  make_time_response(energy);
  const double e_total = energy[n - 1] - energy[0];
  write_text(10, 1, "Part of pulse energy lost outside range.");
  int32_t lines = 0;
  int32_t chosen = -1;
  for (int32_t r = 2; r <= n / 2; r *= 2, lines++) {
    // Energy per sample in the middle part, r to n - r, relative to the mean over the whole
    // response. At r = n/2 the divisor would be zero, so the full size is given a loss of 0, which
    // also guarantees a choice in a table of two rows or more.
    const double lost = r == n / 2 ? 0 : n * (energy[n - r] - energy[r - 1]) / ((n - 2.0 * r) * e_total);
    write_textf(12, 2 + lines, "Range=%d", 2 * r);
    write_textf(25, 2 + lines, "Lost=%.25f%%", lost);
    if (chosen < 0 && lines >= 1 && lost <= 0.0001) chosen = lines;
  }
  if (chosen < 0) chosen = lines - 1;
  line = 3 + lines;
  // True when the choice is one of the last two rows, the full size or half of it, and is at least
  // 128 points.
  if (chosen > 4 && lines - chosen < 3) {
    set_text_colour(14);
    write_text(5, line++, "The calibration function seems noisy.");
    write_text(5, line++, "It could also need all the points.");
    write_text(5, line++, "Make your own judgement!");
    set_text_colour(7);
  }
  // Row k shows range 2^(k+2), so row 3 stands for 32 points.
  const int32_t size = 1 << (chosen + 2);
  write_textf(5, line++, "Suggested new size for calibration function %d  (old = %d)", size, n);
  return size;
}

// The answer to Y: the reduced block saved when its size is usable.
bool save_reduced(int32_t size, int32_t line) {
  const int32_t n = fft1_size;
  bool saved = false;
  if (size < 16) {
    write_text(5, line, "Calibration data seems incorrect");
    write_text(5, line + 1, "Nothing changed");
  } else if (size >= n) {
    write_text(5, line, "Filter response needs current number of data points");
    write_text(5, line + 1, "Data will be used without change");
  } else {
    // Works in place on the response left by the last show_loss_table; size must be a power of
    // two.
    resample_response_fft(0, n, pulse_time, log2_of_power_of_two(size), size, pulse_time);
    save_filter_corr(size);
    if (kill_all_flag) return false;
    const int32_t per_point = 4 * floats_per_bin + 4;
    write_textf(5, line, "Filter correction function saved in %d points", size);
    write_textf(5, line + 1, "File size reduced from %d to %d bytes", per_point * n + 80, per_point * size + 80);
    saved = true;
  }
  write_text(5, line + 3, "Press any key");
  refresh_wait_key();
  return saved;
}

// The table and the question until Y, N with 0, or a kill; true after a
// save.
bool ask_and_save() {
  for (;;) {
    // Each pass of this outer loop redraws the table after the help screen and returns to the
    // suggested size. The inner loop only repeats the question, so a typed size stays: 100 becomes
    // 128.
    int32_t line = 0;
    int32_t size = show_loss_table(line);
    for (;;) {
      write_textf(5, line, "Save modified calibration function in %d points? (Y/N,F1)", size);
      const int32_t key = wait_key_upper();
      if (kill_all_flag) return false;
      if (key == 'Y') return save_reduced(size, line + 2);
      if (key == '!' || key == KEY_F1) {
        show_help(310);
        break;
      }
      if (key != 'N') continue;
      write_text(5, line + 1, "Enter size to save calibration. 0 to skip.");
      const int32_t entered = input_integer(49, line + 1, 5, 0, fft1_size);
      if (kill_all_flag || entered == 0) return false;
      size = power_of_two_at_least(entered);
      clear_lines(line, line + 1);
    }
  }
}

}  // namespace

void refine_filter_corr_size() {
  if (!check_filter_corr_exists()) return;
  // Keeps the running size, to be put back after the work at the size of the file.
  cal_size = fft1_size;
  cal_n = fft1_n;
  const bool reduced = filter_corr_file_points < fft1_size;
  if (reduced) {
    fft1_size = filter_corr_file_points;
    fft1_n = filter_corr_file_n;
    load_filter_corr();
  }
  // The tables must match fft1_size as it now stands, since make_time_response transforms with
  // them.
  make_fft_tables(0, fft1_n, fft1_size, cal_sincos, cal_bitrev);
  const Passband p = statistics_passband();
  const Scratch s;
  std::fill(s.roughness, s.roughness + fft1_size, 0.0f);
  for (int32_t c = 0; c < channels(); c++) add_channel_roughness(s, p, c);
  smooth_spikes(s, p);
  rebuild_from_polar(s);
  const bool saved = ask_and_save();
  // The running size has to be back before the reload, so that the saved function is loaded for
  // the transform in use.
  if (reduced) {
    fft1_size = cal_size;
    fft1_n = cal_n;
  }
  if (saved && !kill_all_flag) load_filter_corr();
}
