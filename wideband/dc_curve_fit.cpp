// The polynomial fit of one part of the split correction and the screen on
// which the user judges it.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "wideband/calibration.h"
#include "wideband/calibration_menu.h"
#include "wideband/center_discontinuity.h"
#include "wideband/least_squares.h"
#include "wideband/rx_sizing.h"

// Both limits and the four pointers are set by remove_center_discontinuity before the first fit;
// the pointers lead into the calibration block.
int32_t fit_start;
int32_t center_limit;
float* bin_weight;
float* antisym_corr;
float* sym_corr;
float* fitted_curve;

namespace {

// The zero lies midway between the two middle bins, so mirrored bins get opposite signs. With 8
// bins, bin 0 gives 1, bin 3 gives 0.143 and bin 4 gives -0.143.
double bin_position(int32_t bin) { return 1 - bin / ((fft1_size - 1) * 0.5); }

int32_t screen_y(double part) { return std::clamp(static_cast<int32_t>(screen_height * part), 0, screen_height - 1); }

void draw_vertical_at(double part_of_width, uint8_t colour) {
  const int32_t x = std::clamp(static_cast<int32_t>(screen_width * part_of_width), 0, screen_width - 1);
  draw_line(x, screen_y(trace_centre + 0.29), x, screen_y(trace_centre - 0.29), colour);
}

void write_coefficients() {
  for (int32_t c = 0; c < ui.rx_rf_channels; c++) {
    write_textf(0, 3 + c, "Ch%d", c);
    for (int32_t j = 0; j < lsq_terms; j++) {
      // Coefficients are interleaved by channel: term j of channel c is at 2 * j + c.
      const float v = lsq_coef[2 * j + c];
      write_textf(4 + 11 * j, 3 + c, v < 1000 ? "%.4f" : "%.0f", v);
    }
  }
}

void write_fit_screen(const char* title) {
  cal_title_index = 9;
  show_calibration_title();
  write_text(0, 1, "Curve fitting to response of direct conversion receiver.");
  write_text(0, 2, title);
  write_coefficients();
  write_text(2, 6, " +- => Change Y-scale");
  write_text(2, 7, "  0 => Use raw data without curve fit");
  write_text(2, 8, "1-9 => Fit with new number of terms");
  write_text(2, 9, "  C => Enter a larger number than 9 and fit");
  write_text(50, 6, "  A => Use curve fitted with current no of terms");
  write_text(50, 8, "  B => Back, change freq limits");
  write_text(50, 9, "L,R => Border left, right");
  set_text_colour(14);
  write_text(0, 10, "Raw data.");
  set_text_colour(12);
  write_text(16, 10, "Difference raw to fitted.");
  set_text_colour(7);
}

void draw_trace_pixel(int32_t row, int32_t x, int32_t y, uint8_t colour) {
  int16_t& old = cal_trace_coords[row * screen_width + x];
  // The old pixel is blackened before the new one is set; in the other order a trace that did not
  // move would vanish.
  set_pixel(x, old, 0);
  set_pixel(x, y, colour);
  old = static_cast<int16_t>(y);
}

void draw_fit(const float* values, float offset, double border) {
  // The screen spans the bins from a quarter to half of the transform, so a fraction f of the size
  // lies at 4f - 1 of the width: 0.4 lands at 0.6.
  draw_vertical_at(4 * border - 1, 1);
  draw_center_limit_line();
  write_textf(0, 5, "Y-gain = %f     No of terms = %d    ", cal_yscale, lsq_terms);
  draw_hline(0, screen_y(trace_centre), screen_width - 1, 1);
  draw_hline(0, screen_y(trace_centre + 0.29), screen_width - 1, 1);
  const double half = trace_half_height;
  for (int32_t x = 0; x < screen_width; x++) {
    // 64-bit arithmetic, since pixel times transform size can exceed 32 bits. x = 0 gives a
    // quarter of the size, and the last pixel stays below half.
    const int32_t bin = static_cast<int32_t>(int64_t{x} * fft1_size / (int64_t{screen_width} * 4) + fft1_size / 4);
    for (int32_t c = 0; c < ui.rx_rf_channels; c++) {
      const double value = values[bin * floats_per_bin + 2 * c];
      const double fitted = fitted_curve[bin * floats_per_bin + 2 * c];
      const double lowered = c == 1 ? 0.29 : 0;
      const double d = std::clamp((value - offset) * cal_yscale * 0.1, -half, half) - lowered;
      // The fitted curve already contains the offset, so none is subtracted; a perfect fit is a
      // flat line. Clamping comes before the second channel is lowered, which keeps each trace in
      // its own band.
      const double f = std::clamp((fitted - value) * cal_yscale * 0.1, -half, half) - lowered;
      draw_trace_pixel(4 * c, x, screen_y(trace_centre - d), 14);
      draw_trace_pixel(4 * c + 1, x, screen_y(trace_centre - f), 12);
    }
  }
  refresh_screen();
}

int32_t enter_term_count() {
  char prompt[64];
  std::snprintf(prompt, sizeof prompt, "Enter number of terms (10 to %d)  =>", LSQ_MAX_TERMS);
  write_text(10, 12, prompt);
  const int32_t terms = input_integer(11 + static_cast<int32_t>(std::strlen(prompt)), 12, 3, 10, LSQ_MAX_TERMS);
  clear_lines(12, 12);
  // The upper bound matters for memory: the matrix was allocated for LSQ_MAX_TERMS columns.
  return std::clamp(terms, 10, LSQ_MAX_TERMS);
}

}  // namespace

void draw_center_limit_line() { draw_vertical_at(4.0 * center_limit / fft1_size - 1, 2); }

// Needs `lsq_points` and `lsq_terms` set by the caller. The matrix is stored column by column, and
// both sides of each equation are multiplied by the bin's weight. With a constant, even powers and
// 3 terms, the columns are w, w*x^2 and w*x^4.
void fit_dc_response(int32_t constant, int32_t even, const float* values, float offset) {
  const int32_t points = lsq_points;
  const int32_t first_power = even != 0 ? 2 : 1;
  const bool two = ui.rx_rf_channels == 2;
  for (int32_t r = 0; r < points; r++) {
    const int32_t i = fit_start + r;
    const double w = bin_weight[i];
    const double x = bin_position(i);
    int32_t column = 0;
    if (constant != 0) lsq_matrix[column++ * points + r] = static_cast<float>(w);
    for (int32_t power = first_power; column < lsq_terms; column++, power += 2)
      lsq_matrix[column * points + r] = static_cast<float>(w * std::pow(x, power));
    lsq_rhs[2 * r] = static_cast<float>(w * (values[i * floats_per_bin] - offset));
    // The solver takes two right-hand sides, so a single channel fills the second with zeros.
    lsq_rhs[2 * r + 1] = two ? static_cast<float>(w * (values[i * floats_per_bin + 2] - offset)) : 0.0f;
  }
  if (solve_least_squares_pair() != 0) {
    tmverr(1050);
    return;
  }
  // Evaluated beyond the fitted range, up to the centre: this is where the curve supplies values
  // for the excluded bins.
  for (int32_t i = 0; i <= fft1_size / 2; i++) {
    const double x = bin_position(i);
    for (int32_t c = 0; c < ui.rx_rf_channels; c++) {
      int32_t term = 0;
      double sum = offset;
      if (constant != 0) sum += lsq_coef[2 * term++ + c];
      for (int32_t power = first_power; term < lsq_terms; term++, power += 2)
        sum += lsq_coef[2 * term + c] * std::pow(x, power);
      fitted_curve[i * floats_per_bin + 2 * c] = static_cast<float>(sum);
    }
  }
}

int32_t show_dc_curve_fit(float* values, float offset, const char* title) {
  // A fraction of the transform size. Key A replaces the data from here to the centre and leaves
  // the bins below it raw: with 1024 bins, 409 to 511.
  double border = 0.4;
  write_fit_screen(title);
  for (;;) {
    if (kill_all_flag) return -1;
    draw_fit(values, offset, border);
    const int32_t key = get_command_key();
    if (kill_all_flag) return -1;
    if (key >= '0' && key <= '9') return key - '0';
    const double old_border = border;
    switch (key) {
      case 'X': return -1;
      case '!':
      case KEY_F1:
        show_help(300);
        write_fit_screen(title);
        // Skips the erasing below, as the screen has just been rewritten.
        continue;
      case 'C': return enter_term_count();
      case 'A':
        for (int32_t b = static_cast<int32_t>(fft1_size * border); b < fft1_size / 2; b++)
          for (int32_t c = 0; c < ui.rx_rf_channels; c++)
            values[b * floats_per_bin + 2 * c] = fitted_curve[b * floats_per_bin + 2 * c];
        return -2;
      case 'B': return -3;
      // The scale carries over to the next stage, because run_fits resets it only once, before the
      // first.
      case '+': cal_yscale *= 2; break;
      case '-': cal_yscale /= 2; break;
      case 'L': border -= 0.003; break;
      case 'R': border += 0.0025; break;
      default: break;
    }
    draw_vertical_at(4 * old_border - 1, 0);
    // Keeps the border within the displayed quarter and short of the centre, so that A has bins to
    // copy.
    border = std::clamp(border, 0.3, 0.4975);
  }
}
