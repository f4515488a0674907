/*
 * Lets the user smooth the middle of the filter correction, with remove_center_discontinuity
 * choosing the transform size, allocating the solver arrays and running the limits screen. Key C
 * splits the correction into mirrored parts, takes four of them in turn through fit_dc_response
 * and show_dc_curve_fit, and recombines them in `sym_corr` for the results screen. The edits stay
 * in the work arrays until S writes them to `fft1_filter_corr` and saves. The fit range, the work
 * arrays and the lsq_ variables are globals shared with the fitting code, so the order is fixed:
 * limits, split, `lsq_points`, `lsq_terms`, fit.
 */
#include "wideband/center_discontinuity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "wideband/calibration.h"
#include "wideband/calibration_files.h"
#include "wideband/calibration_menu.h"
#include "wideband/least_squares.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// The negative results of show_dc_curve_fit. Its 0 (raw data kept) and FIT_CURVE_COPIED both let
// run_fits go on to the next stage; the other two end it.
enum FitResult : int32_t { FIT_LEAVE = -1, FIT_CURVE_COPIED = -2, FIT_BACK = -3 };

struct Removal {
  // Lower bound for `fit_start` when the user changes a limit.
  int32_t minimum_start = 0;
  // Scale put on the symmetric amplitudes before fitting; save_new_correction divides by it again.
  float max_weight = 1;
};

int32_t channels() { return ui.rx_rf_channels; }
int32_t half_size() { return fft1_size / 2; }

// Each bin holds an amplitude and phase pair per channel. With 4 floats per bin, bin 3 of channel
// 1 has its amplitude at index 14 and its phase at 15.
float& amplitude(float* part, int32_t bin, int32_t c) { return part[bin * floats_per_bin + 2 * c]; }
float& phase(float* part, int32_t bin, int32_t c) { return part[bin * floats_per_bin + 2 * c + 1]; }

bool allocate_fit_arrays() {
  // The fit lies below the centre, so half the transform size bounds the rows, with LSQ_MAX_TERMS
  // columns. The right-hand side needs two floats per row, one per channel.
  lsq_matrix = static_cast<float*>(std::malloc(sizeof(float) * fft1_size * LSQ_MAX_TERMS / 2));
  lsq_rhs = static_cast<float*>(std::malloc(sizeof(float) * fft1_size));
  if (lsq_matrix != nullptr && lsq_rhs != nullptr) return true;
  std::free(lsq_matrix);
  std::free(lsq_rhs);
  lsq_matrix = lsq_rhs = nullptr;
  tmverr(1048);
  return false;
}

void free_fit_arrays() {
  std::free(lsq_matrix);
  std::free(lsq_rhs);
  lsq_matrix = lsq_rhs = nullptr;
}

// The work arrays share the calibration block with the pulse collection.
void place_work_arrays() {
  // Only pointers are set: the calibration block keeps ownership, and free_fit_arrays releases
  // just the two solver arrays.
  antisym_corr = pulse_cut;
  sym_corr = pulse_spectrum_smooth;
  bin_weight = cal_sums;
  fitted_curve = pulse_spectrum_stats;
}

void set_fft1_size(int32_t size, int32_t n) {
  // Must come first, as it needs the old `fft1_size`. The total bandwidth stays the same: 16384
  // bins of 5 Hz become 4096 bins of 20 Hz.
  fft1_hz_per_bin = fft1_hz_per_bin * fft1_size / size;
  fft1_size = size;
  fft1_n = n;
}

// Every pair of bins mirrored about the centre split into its
// antisymmetric and symmetric part, from the correction in force.
void split_correction() {
  const int32_t n = fft1_size;
  for (int32_t j = 0; j < half_size(); j++) {
    float largest = 0;
    for (int32_t c = 0; c < channels(); c++) {
      const float* cj = fft1_filter_corr + j * floats_per_bin + 2 * c;
      const float* cm = fft1_filter_corr + (n - 1 - j) * floats_per_bin + 2 * c;
      const double h = std::hypot(cj[0], cj[1]);
      const double g = std::hypot(cm[0], cm[1]);
      const double arg_c = std::atan2(cj[1], cj[0]);
      const double arg_m = std::atan2(cm[1], cm[0]);
      double anti_a = 0, anti_p = 0, sym_a = 0, sym_p = 0;
      if (h > 0 && g > 0) {
        // Ratio and geometric mean can be undone exactly. Amplitudes 4 and 1 give ratio 4 and mean
        // 2; recombine takes the root 2 and gets 2 * 2 = 4 and 2 / 2 = 1. Phases 0.6 and 0.2 give
        // 0.2 and 0.4, whose sum and difference restore them.
        anti_a = h / g, anti_p = 0.5 * (arg_c - arg_m);
        sym_a = std::sqrt(h * g), sym_p = 0.5 * (arg_c + arg_m);
        largest = std::max(largest, static_cast<float>(sym_a));
      } else if (g > 0) {
        anti_p = -0.5 * arg_m;
        sym_a = std::sqrt(g), sym_p = 0.5 * arg_m;
      } else if (h > 0) {
        // The mirror bin is zero, so a large finite ratio replaces a division by zero. The mean is
        // scaled to match: recombining gives h again for this bin and h * 0.00001 for the mirror.
        anti_a = 100000, anti_p = 0.5 * arg_c;
        sym_a = std::sqrt(h * h * 0.00001), sym_p = 0.5 * arg_c;
      }
      amplitude(antisym_corr, j, c) = static_cast<float>(anti_a);
      phase(antisym_corr, j, c) = static_cast<float>(anti_p);
      amplitude(sym_corr, j, c) = static_cast<float>(sym_a);
      phase(sym_corr, j, c) = static_cast<float>(sym_p);
    }
    // Weighting by the inverse amplitude makes the fit judge relative errors. A bin where no
    // channel has both halves nonzero gets weight 0 and does not influence the fit.
    bin_weight[j] = largest > 0 ? 1 / largest : 0;
  }
}

// At least 1/32 of the transform between the start and the centre limit,
// and never below the start that the correction allows.
void clamp_fit_start(const Removal& r) {
  fit_start = std::max(fit_start, r.minimum_start);
  // Applied last, so the minimum span wins over the minimum start. With 1024 bins and a centre
  // limit of 400, a start of 390 becomes 368.
  if (center_limit - fit_start < fft1_size / 32) fit_start = center_limit - fft1_size / 32;
}

// Distance 0 is the last bin below the centre. With 1024 bins of 10 Hz, 500 Hz gives 511 - 50 =
// 461, and hz_of_distance(461) gives 500 back.
int32_t bin_at_distance(int32_t hz) { return static_cast<int32_t>(half_size() - 1 - hz / fft1_hz_per_bin); }
int32_t hz_of_distance(int32_t bin) { return static_cast<int32_t>((half_size() - bin - 1) * fft1_hz_per_bin); }

void show_limits_screen() {
  cal_title_index = 7;
  show_calibration_title();
  write_text(5, 5, "Remove center discontinuity");
  write_textf(5, 6, "%d Hz is excluded from polynomial fit on both", hz_of_distance(center_limit));
  write_text(5, 7, "sides of the center as indicated by the green line.");
  write_textf(5, 8, "%d Hz away from the center is included in the polynomial fit", hz_of_distance(fit_start));
  write_text(5, 10, "L=Change center limit");
  write_text(5, 11, "R=Change range to fit");
  write_text(5, 13, "C=Continue with current value");
  draw_center_limit_line();
  refresh_screen();
}

struct Stage {
  float* part;
  bool phase;
  int32_t constant;
  int32_t even;
  float offset;
  int32_t terms;
  const char* title;
};

// One stage: fit, show and decide until the data is kept or replaced.
int32_t run_stage(const Stage& s) {
  // Only the starting value: each positive answer from the screen replaces it and the same data is
  // fitted again.
  lsq_terms = s.terms;
  float* values = s.part + (s.phase ? 1 : 0);
  for (;;) {
    fit_dc_response(s.constant, s.even, values, s.offset);
    if (kill_all_flag) return FIT_LEAVE;
    const int32_t result = show_dc_curve_fit(values, s.offset, s.title);
    if (result >= 1) {
      lsq_terms = result;
      continue;
    }
    return result;
  }
}

// The split parts recombined into an amplitude and a phase for every bin,
// in `sym_corr`. Bin 0 keeps its symmetric values; its mirror, the highest
// bin, is recombined like every other.
void recombine() {
  const int32_t n = fft1_size;
  for (int32_t j = 0; j < half_size(); j++) {
    for (int32_t c = 0; c < channels(); c++) {
      // All inputs are read before anything is stored, because the result overwrites `sym_corr` in
      // place. The mirror bins lie in the upper half, which the split leaves unused.
      const double s = amplitude(sym_corr, j, c);
      const double ratio = amplitude(antisym_corr, j, c);
      const double r = ratio > 0 ? std::sqrt(ratio) : 0;
      const double ps = phase(sym_corr, j, c), pa = phase(antisym_corr, j, c);
      const bool usable = s > 0 && r > 0;
      const int32_t mirror = n - 1 - j;
      amplitude(sym_corr, mirror, c) = usable ? static_cast<float>(s / r) : 0.0f;
      phase(sym_corr, mirror, c) = usable ? static_cast<float>(ps - pa) : 0.0f;
      if (j == 0) continue;
      amplitude(sym_corr, j, c) = usable ? static_cast<float>(s * r) : 0.0f;
      phase(sym_corr, j, c) = usable ? static_cast<float>(ps + pa) : 0.0f;
    }
  }
}

// Key C: the four fits on a fresh split of the correction, so that going
// back to the limits and fitting again starts from the same data.
int32_t run_fits(Removal& r) {
  split_correction();
  lsq_points = center_limit - fit_start;
  if (lsq_points < fft1_size / 32) {
    tmverr(1137);
    return FIT_LEAVE;
  }
  // Taken over the fitted bins only. For one channel with amplitudes 2 and 4 the weights are 0.5
  // and 0.25, so the amplitudes are scaled by 0.5 to 1 and 2.
  r.max_weight = *std::max_element(bin_weight + fit_start, bin_weight + center_limit);
  for (int32_t j = 0; j < half_size(); j++)
    for (int32_t c = 0; c < channels(); c++) amplitude(sym_corr, j, c) *= r.max_weight;
  cal_yscale = 1;
  // The amplitude ratio is fitted as 1 plus odd powers, so its curve is exactly 1 at the centre,
  // where the halves meet. The symmetric parts use a constant and even powers, which take equal
  // values on both sides.
  const Stage stages[] = {
      {antisym_corr, false, 0, 0, 1.0f, 3, "Antisymmetric power (RF)"},
      {antisym_corr, true, 1, 0, 0.0f, 5, "Antisymmetric phase (AF)"},
      {sym_corr, false, 1, 1, 0.0f, 6, "Symmetric power (AF)"},
      {sym_corr, true, 1, 1, 0.0f, 3, "Symmetric phase (RF)"},
  };
  for (int32_t k = 0; k < 4; k++) {
    const int32_t result = run_stage(stages[k]);
    if (result == FIT_LEAVE || result == FIT_BACK) return result;
    if (k == 1) {
      // The antisymmetric phase's constant is a delay between the halves,
      // not a part of the filter.
      for (int32_t c = 0; c < channels(); c++) {
        // Read before the next stage's fit replaces `lsq_coef`. It is subtracted from all bins
        // below the centre, whether the raw data was kept or the curve copied.
        const float constant = lsq_coef[c];
        for (int32_t j = 0; j < half_size(); j++) phase(antisym_corr, j, c) -= constant;
      }
    }
  }
  recombine();
  return 0;
}

struct ResultsView {
  float pixels_per_bin;
  float centre_bin;
  std::vector<int32_t> drawn;  // x, y per point, per trace
};

void draw_results(ResultsView& v, bool erase) {
  const int32_t traces = 2 * channels();
  const int32_t step = std::max(1, static_cast<int32_t>(v.pixels_per_bin));
  std::vector<int32_t> points;
  const double half = trace_half_height;
  for (int32_t x = 0; x < screen_width; x += step) {
    int32_t bin = static_cast<int32_t>((x - screen_width / 2) / v.pixels_per_bin + v.centre_bin);
    // Scrolling can move past either end of the spectrum, so bins wrap around; adding the size
    // handles negative remainders, such as -3 of 8 becoming 5.
    bin = ((bin % fft1_size) + fft1_size) % fft1_size;
    for (int32_t c = 0; c < channels(); c++) {
      const double lowered = c == 1 ? 0.29 : 0;
      const double a = std::clamp(amplitude(sym_corr, bin, c) * cal_yscale * 0.1, -half, half) - lowered;
      const double p = std::clamp(phase(sym_corr, bin, c) * cal_yscale * 0.03, -half, half) - lowered;
      for (double value : {a, p}) {
        points.push_back(x);
        points.push_back(std::clamp(static_cast<int32_t>(screen_height * (trace_centre - value)), 0, screen_height - 1));
      }
    }
  }
  auto lines = [&](const std::vector<int32_t>& pts, bool black) {
    // One x position takes an x, y pair per trace: 8 integers for two channels. Even traces are
    // amplitudes, odd ones phases.
    const size_t stride = 2 * static_cast<size_t>(traces);
    for (size_t i = stride; i + stride <= pts.size(); i += stride)
      for (int32_t t = 0; t < traces; t++) {
        const uint8_t colour = black ? 0 : (t % 2 == 0 ? 13 : 10);
        draw_line(pts[i - stride + 2 * t], pts[i - stride + 2 * t + 1], pts[i + 2 * t], pts[i + 2 * t + 1], colour);
      }
  };
  if (erase) lines(v.drawn, true);
  lines(points, false);
  v.drawn = std::move(points);
  refresh_screen();
}

void write_results_screen() {
  cal_title_index = 8;
  show_calibration_title();
  write_text(4, 2, "+/- => Y-scale");
  write_text(4, 3, "E,C => Expand,Contract x-scale");
  write_text(4, 4, "R,L => Right/Left x-scale");
  write_text(4, 5, "X  => Exit without saving");
  write_text(4, 6, "S  => Update RAM and save to disk");
}

// The new correction installed from the recombined parts and saved at the
// size worked at; then installed again at the full size.
void save_new_correction(const Removal& r, int32_t full_size, int32_t full_n) {
  for (int32_t k = 0; k < fft1_size; k++)
    for (int32_t c = 0; c < channels(); c++) {
      const double a = amplitude(sym_corr, k, c) / r.max_weight;
      const double p = phase(sym_corr, k, c);
      fft1_filter_corr[k * floats_per_bin + 2 * c] = static_cast<float>(a * std::cos(p));
      fft1_filter_corr[k * floats_per_bin + 2 * c + 1] = static_cast<float>(a * std::sin(p));
    }
  // Saving comes before the size change, while the array still holds `fft1_size` bins at the
  // working size.
  save_filter_corr(0);
  if (full_size == fft1_size) return;
  set_fft1_size(full_size, full_n);
  load_filter_corr();
}

// 1 after S, 0 after X or a kill.
int32_t show_results(const Removal& r, int32_t full_size, int32_t full_n) {
  cal_yscale = 1;
  ResultsView v{static_cast<float>(screen_width) / fft1_size, static_cast<float>(half_size()), {}};
  write_results_screen();
  bool erase = false;
  for (;;) {
    draw_results(v, erase);
    erase = true;
    const int32_t key = get_command_key();
    if (kill_all_flag) return 0;
    switch (key) {
      case 'E': v.pixels_per_bin *= 2; break;
      case 'C': v.pixels_per_bin /= 2; break;
      // Moves the view by a quarter of the screen, converted to bins: at 1024 pixels and 0.25
      // pixels per bin, 1024 bins.
      case 'L': v.centre_bin += screen_width * 0.25f / v.pixels_per_bin; break;
      case 'R': v.centre_bin -= screen_width * 0.25f / v.pixels_per_bin; break;
      case '+': cal_yscale *= 2; break;
      case '-': cal_yscale /= 2; break;
      case '!':
      case KEY_F1:
        show_help(309);
        write_results_screen();
        // The screen has just been cleared, so there are no old traces to paint over.
        erase = false;
        break;
      case 'X': return 0;
      case 'S': save_new_correction(r, full_size, full_n); return 1;
      default: break;
    }
  }
}

int32_t first_flat_bin() {
  // Searches upwards from the lowest bin for an amplitude of exactly 1; without one the result is
  // half the size.
  for (int32_t b = 0; b < half_size(); b++)
    if (fft1_filter_ampl[b] == 1.0f) return b;
  return half_size();
}

// The limits screen and what its keys lead to.
int32_t run_removal(Removal& r, int32_t full_size, int32_t full_n) {
  for (;;) {
    show_limits_screen();
    const int32_t key = wait_key_upper();
    if (kill_all_flag) return 0;
    switch (key) {
      case '!':
      case KEY_F1: show_help(308); break;
      case 'L': {
        write_text(5, 15, "New limit (Hz):");
        const int32_t hz = input_integer(22, 15, 6, 0, 99999);
        if (hz != 0) center_limit = bin_at_distance(hz);
        // Keeps the centre limit in the upper part of the half spectrum. With 1024 bins, 261 is
        // below 307.2 and becomes 317.
        if (center_limit < 0.3 * fft1_size) center_limit = static_cast<int32_t>(0.31 * fft1_size);
        clamp_fit_start(r);
        break;
      }
      case 'R': {
        write_text(5, 15, "New limit (Hz):");
        const int32_t hz = input_integer(22, 15, 7, 0, 999999);
        if (hz != 0) fit_start = bin_at_distance(hz);
        clamp_fit_start(r);
        break;
      }
      case 'X': return 0;
      case 'C': {
        const int32_t result = run_fits(r);
        // Back to the limits screen with the limits unchanged; the next C splits the correction
        // afresh.
        if (result == FIT_BACK) break;
        if (result == FIT_LEAVE || kill_all_flag) return 0;
        return show_results(r, full_size, full_n);
      }
      default: break;
    }
  }
}

}  // namespace

bool check_filter_corr_exists() {
  if (filter_corr_file_points != 0) return true;
  clear_screen();
  write_text(5, 5, "There is no calibration function.");
  write_text(5, 7, "Run B first for amplitude and phase calibration");
  write_text(8, 9, "Press any key");
  refresh_wait_key();
  return false;
}

int32_t remove_center_discontinuity() {
  if (!check_filter_corr_exists()) return 1;
  cal_size = fft1_size;
  cal_n = fft1_n;
  const int32_t full_size = fft1_size, full_n = fft1_n;
  // A file with fewer points than the transform is worked on at its own size, and the correction
  // is reloaded to match.
  if (filter_corr_file_points < fft1_size) {
    set_fft1_size(filter_corr_file_points, filter_corr_file_n);
    load_filter_corr();
  }
  int32_t result = 0;
  if (allocate_fit_arrays()) {
    place_work_arrays();
    center_limit = bin_at_distance(500);
    Removal r;
    fit_start = std::max(first_flat_bin(), fft1_size / 4);
    // The start is at least a quarter of the size, which is also the lowest bin the fit screen
    // shows.
    r.minimum_start = fit_start;
    result = run_removal(r, full_size, full_n);
    free_fit_arrays();
  }
  // The chain was made for the full size: whatever the exit, it is the
  // size in force again.
  if (fft1_size != full_size) set_fft1_size(full_size, full_n);
  return result;
}
