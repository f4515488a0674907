#include "wideband/iq_calibration.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/block_completion.h"
#include "wideband/calibration_files.h"
#include "wideband/calibration_menu.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t iq_clear_segments_flag;
int32_t* iq_segment_status;
int32_t* iq_meas_bin;
float* iq_meas_ampl;
float* iq_meas_phase;
float* iq_bin_data;
int32_t iq_display_columns;

namespace {

constexpr int32_t me = THREAD_C_IQ;
constexpr double PI = M_PI;

int32_t channels() { return ui.rx_rf_channels; }

// Index of a measurement in the three arrays.
int32_t meas_at(int32_t slot, int32_t segment, int32_t channel) {
  return (slot * IQ_SEGMENT_ENTRIES + segment) * channels() + channel;
}

float power_at(const float* bins, int32_t bin, int32_t channel) { return bins[bin * floats_per_bin + 2 * channel]; }
float phase_at(const float* bins, int32_t bin, int32_t channel) {
  return bins[bin * floats_per_bin + 2 * channel + 1];
}

double wrapped(double phase) {
  while (phase > PI) phase -= 2 * PI;
  while (phase < -PI) phase += 2 * PI;
  return phase;
}

int32_t level_percent(int32_t channel) { return ad_peak[channel] * 100 / 32768; }

bool some_level_weak() {
  for (int32_t i = 0; i < ui.rx_ad_channels; i++)
    if (level_percent(i) < 5) return true;
  return false;
}

int32_t largest_power_of_two_up_to(int32_t limit) {
  int32_t p = 1;
  while (2 * p <= limit) p *= 2;
  return p;
}

void set_up_screen() {
  thread_status[me] = THRSTAT_RUNNING;
  iq_corr_segments = limited_iq_segments(iq_corr_segments);
  cal_title_index = 4;
  show_calibration_title();
  write_text(0, 1, "Connect signal generator to antenna input(s).");
  write_textf(0, 2, "The frequency range is split in %d segments.", iq_corr_segments);
  write_text(0, 3, "Tune and wait for each segment to become green.");
  set_text_colour(14);
  write_text(5, 4, "+/- => Change no of segments");
  write_text(7, 5, "S => Save current RAM contents to disk");
  write_text(7, 6, "C => Clear RAM");
  write_text(7, 7, "U => Compute new calibration and store in RAM");
  set_text_colour(7);
  if (iq_clear_segments_flag != 0) std::fill(iq_segment_status, iq_segment_status + iq_corr_segments + 1, 0);
  iq_clear_segments_flag = 0;
  refresh_screen();
}

// The level lines; false when some channel is overloaded or too weak.
bool show_levels() {
  refresh_screen();
  clear_lines(8, 9);
  bool measurable = true;
  for (int32_t i = 0; i < ui.rx_ad_channels; i++) {
    const double level = ad_peak[i] * 100.0 / 32768;
    if (level > 90 || level < 5) {
      set_text_colour(12);
      write_text(10, 8, level > 90 ? "O V E R L O A D" : "Signal too weak");
      measurable = false;
    }
    write_textf(24 * i, 9, "A/D(%d) %.5f%%", i, level);
    set_text_colour(7);
  }
  refresh_screen();
  return measurable;
}

bool still_running() { return thread_command[me] == THRCMD_RUN && !kill_all_flag; }

// The transforms before `read_pos` are done with: an input held back
// behind this reader (a replay in the test mode) goes on.
void release_transforms_before(int32_t read_pos) {
  fft1_back_rd = read_pos;
  fft1_back_index.store(read_pos / fft1_transform_floats, std::memory_order_release);
}

// Waits for the transform at the read position to be corrected; false when
// the command left 2. While the levels are still building up after the
// restart of the peaks, the newest transform is taken instead, so that the
// transforms passed by are let go and the wideband thread never waits for
// this one.
bool await_newest_transform(int32_t& read_pos) {
  rx_restart_count++;
  read_pos = fft1_corr_pos.load(std::memory_order_acquire);
  release_transforms_before(read_pos);
  while (fft1_corr_pos.load(std::memory_order_acquire) == read_pos) {
    if (!still_running()) return false;
    wait_event(EVENT_FFT_DATA);
  }
  const int32_t waits = static_cast<int32_t>(0.2f * snd[RXAD].interrupt_rate);
  for (int32_t i = 0; i < waits && some_level_weak(); i++) {
    if (!still_running()) return false;
    read_pos = (fft1_corr_pos.load(std::memory_order_acquire) - fft1_transform_floats + fft1_mask + 1) & fft1_mask;
    release_transforms_before(read_pos);
    wait_event(EVENT_FFT_DATA);
  }
  return true;
}

// Power and phase of every bin into `iq_bin_data`; the bin of the largest
// power summed over the channels.
int32_t read_transform(int32_t& read_pos) {
  const float* x = fft1_buf + read_pos;
  int32_t peak = 0;
  float largest = -1;
  for (int32_t k = 0; k < fft1_size; k++) {
    float sum = 0;
    for (int32_t c = 0; c < channels(); c++) {
      const float* v = x + k * floats_per_bin + 2 * c;
      float* out = iq_bin_data + k * floats_per_bin + 2 * c;
      out[0] = v[0] * v[0] + v[1] * v[1];
      out[1] = std::atan2(v[1], v[0]);
      sum += out[0];
    }
    if (sum > largest) {
      largest = sum;
      peak = k;
    }
  }
  read_pos = (read_pos + fft1_transform_floats) & fft1_mask;
  release_transforms_before(read_pos);
  return peak;
}

void measure(int32_t peak) {
  clear_lines(10, 10);
  IqMeasurement m[2];
  for (int32_t c = 0; c < channels(); c++) {
    if (!measure_iq_image(iq_bin_data, c, peak, m[c])) {
      if (m[c].ratio < 0) write_text(0, 10, "Signal too unstable");
      return;
    }
  }
  file_iq_measurement(m);
}

uint8_t segment_colour(int32_t bin) {
  const int32_t status = iq_segment_status[std::min(
      iq_corr_segments, static_cast<int32_t>(static_cast<int64_t>(bin) * iq_corr_segments / fft1_size + 0.5))];
  if (status == 0) return 15;
  return status == IQ_MEASUREMENTS ? 10 : 13;
}

void draw_spectrum() {
  const int32_t per_column = std::max(1, fft1_size / iq_display_columns);
  for (int32_t c = 0; c < channels(); c++) {
    for (int32_t x = 0; x < iq_display_columns; x++) {
      const int32_t bin = std::min(x * per_column, fft1_size - per_column);
      const int32_t first = std::max(0, bin - per_column / 2);
      const int32_t last = std::min(fft1_size - 1, first + per_column - 1);
      double sum = 0;
      for (int32_t k = first; k <= last; k++) sum += power_at(iq_bin_data, k, c);
      double v = std::clamp(std::log10(sum / (last - first + 1)) * 0.03 - 0.05, -0.28, 0.28);
      if (c == 1) v -= 0.2;
      const int32_t y = std::clamp(static_cast<int32_t>(screen_height * (0.5 - v)), 0, screen_height - 1);
      int16_t& old = cal_trace_coords[c * screen_width + x];
      set_pixel(x, old, 0);
      set_pixel(x, y, segment_colour(bin));
      old = static_cast<int16_t>(y);
    }
  }
  refresh_screen();
}

void measuring_cycle(int32_t& read_pos) {
  const bool measurable = show_levels();
  if (!await_newest_transform(read_pos)) return;
  const int32_t peak = read_transform(read_pos);
  if (measurable) measure(peak);
  draw_spectrum();
}

// While paused the transforms go by unread.
void skip_while_paused(int32_t& read_pos) {
  thread_status[me] = THRSTAT_PAUSED;
  while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) {
    wait_event(EVENT_FFT_DATA);
    read_pos = fft1_corr_pos.load(std::memory_order_acquire);
    release_transforms_before(read_pos);
  }
}

// Step 1 of the update: the 15 measurements of each complete segment
// averaged into slot 0.
void average_complete_segments() {
  for (int32_t s = 0; s < iq_corr_segments; s++) {
    if (iq_segment_status[s] != IQ_MEASUREMENTS) continue;
    for (int32_t c = 0; c < channels(); c++) {
      double bins = 0, ratios = 0, sines = 0, cosines = 0;
      for (int32_t n = 0; n < IQ_MEASUREMENTS; n++) {
        bins += iq_meas_bin[meas_at(n, s, c)];
        ratios += iq_meas_ampl[meas_at(n, s, c)];
        sines += std::sin(iq_meas_phase[meas_at(n, s, c)]);
        cosines += std::cos(iq_meas_phase[meas_at(n, s, c)]);
      }
      iq_meas_bin[meas_at(0, s, c)] = static_cast<int32_t>(bins / IQ_MEASUREMENTS + 0.5);
      iq_meas_ampl[meas_at(0, s, c)] = static_cast<float>(ratios / IQ_MEASUREMENTS);
      iq_meas_phase[meas_at(0, s, c)] = static_cast<float>(std::atan2(sines, cosines));
    }
  }
}

// The centre segment sees the generator's own image: it is replaced by its
// neighbours. False when no segment is complete.
bool replace_middle_segment() {
  const int32_t mid = iq_corr_segments / 2;
  if (iq_segment_status[mid - 1] == IQ_MEASUREMENTS && iq_segment_status[mid + 1] == IQ_MEASUREMENTS) {
    for (int32_t c = 0; c < channels(); c++) {
      const int32_t a = meas_at(0, mid - 1, c), b = meas_at(0, mid + 1, c), m = meas_at(0, mid, c);
      iq_meas_ampl[m] = 0.5f * (iq_meas_ampl[a] + iq_meas_ampl[b]);
      iq_meas_phase[m] = 0.5f * (iq_meas_phase[a] + iq_meas_phase[b]);
      iq_meas_bin[m] = (iq_meas_bin[a] + iq_meas_bin[b]) / 2;
    }
    iq_segment_status[mid] = IQ_MEASUREMENTS;
  } else {
    iq_segment_status[mid] = 0;
  }
  for (int32_t s = 0; s < iq_corr_segments; s++)
    if (iq_segment_status[s] == IQ_MEASUREMENTS) return true;
  return false;
}

// Step 3: the segments' values interpolated over the bins of one channel.
void interpolate_increment(int32_t c) {
  auto store = [&](int32_t bin, double re, double im) {
    iq_bin_data[bin * floats_per_bin + 2 * c] = static_cast<float>(re);
    iq_bin_data[bin * floats_per_bin + 2 * c + 1] = static_cast<float>(im);
  };
  int32_t previous_bin = 0;
  double previous_re = 0, previous_im = 0;
  bool first = true;
  for (int32_t s = 0; s < iq_corr_segments; s++) {
    if (iq_segment_status[s] != IQ_MEASUREMENTS) continue;
    const int32_t at = meas_at(0, s, c);
    const int32_t bin = std::clamp(iq_meas_bin[at], 0, fft1_size - 1);
    const double re = iq_meas_ampl[at] * std::cos(iq_meas_phase[at]);
    const double im = iq_meas_ampl[at] * std::sin(iq_meas_phase[at]);
    if (first) {
      previous_re = re;
      previous_im = im;
      first = false;
    }
    for (int32_t k = previous_bin; k < bin; k++) {
      const double t = static_cast<double>(k - previous_bin) / (bin - previous_bin);
      store(k, previous_re + t * (re - previous_re), previous_im + t * (im - previous_im));
    }
    previous_bin = std::max(previous_bin, bin);
    previous_re = re;
    previous_im = im;
  }
  for (int32_t k = previous_bin; k < fft1_size; k++) store(k, previous_re, previous_im);
}

// Step 5: the increment added to the correction in force; the lower half
// takes its conjugate, since there the signal lies above the image's bin.
void add_increment_to_correction() {
  std::vector<float> table(fft1_iq_corr, fft1_iq_corr + int64_t{fft1_size} * floats_per_bin);
  for (int32_t c = 0; c < channels(); c++) {
    for (int32_t k = 0; k < fft1_size; k++) {
      if (k == fft1_size / 2) continue;
      const int32_t at = k * floats_per_bin + 2 * c;
      table[at] += iq_bin_data[at];
      table[at + 1] += k < fft1_size / 2 ? -iq_bin_data[at + 1] : iq_bin_data[at + 1];
    }
  }
  begin_iq_corr_change();
  std::copy(table.begin(), table.end(), fft1_iq_corr);
  end_iq_corr_change();
}

void draw_box_outline(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t colour) {
  draw_hline(x, y, x + width - 1, colour);
  draw_hline(x, y + height - 1, x + width - 1, colour);
  draw_line(x, y, x, y + height - 1, colour);
  draw_line(x + width - 1, y, x + width - 1, y + height - 1, colour);
}

int32_t screen_y(double part) { return std::clamp(static_cast<int32_t>(screen_height * part), 0, screen_height - 1); }

void show_increment(double scale) {
  cal_title_index = 3;
  show_calibration_title();
  const int32_t per_column = std::max(1, fft1_size / iq_display_columns);
  const double half = trace_half_height;
  for (int32_t c = 0; c < channels(); c++) {
    const int32_t pair = 2 * c;
    draw_box_outline(0, screen_y(0.16 * pair + trace_centre - half), iq_display_columns,
                     static_cast<int32_t>(2 * screen_height * half), 37);
    const double lowered = c == 1 ? 0.32 : 0;
    for (int32_t x = 0; x < iq_display_columns; x++) {
      const int32_t bin = std::min(x * per_column, fft1_size - 1);
      const float* v = iq_bin_data + bin * floats_per_bin + 2 * c;
      const double re = std::clamp(scale * v[0], -half, half) - lowered;
      const double im = std::clamp(scale * v[1], -half, half) - lowered;
      set_pixel(x, screen_y(trace_centre - re), 13);
      set_pixel(x, screen_y(trace_centre + lowered), 20);
      set_pixel(x, screen_y(0.5 - im), 10);
    }
  }
  write_text(0, 3, "Complex amplitude of spur frequency to add to signal.");
  write_text(0, 4, "If amplitudes are large, run the routine once more");
  write_text(0, 5, "to make sure second order effects are eliminated.");
  write_text(7, 7, "Press + or - to change scale, any other key to exit.)");
  write_textf(7, 8, "Scale=%f ", scale);
  refresh_screen();
}

// Step 6: the increment shown until a key other than the scale keys.
void review_increment() {
  double scale = 5;
  for (;;) {
    show_increment(scale);
    const int32_t key = wait_key_upper();
    if (kill_all_flag) return;
    if (key == '+') {
      scale *= 3.13;
    } else if (key == '-') {
      scale *= 0.3194888;
    } else if (key == '!' || key == KEY_F1) {
      show_help(312);
    } else {
      corr_flags |= 2;
      iq_corr_ram_state = 0;
      return;
    }
  }
}

// The lag of segment point p: the form holds the lags -2S .. 2S - 1 of a
// transform of `size` points, the positive ones first.
int64_t lag_of_point(int32_t p, int32_t segments, int32_t size) {
  return p < 2 * segments ? p : size - 4 * segments + p;
}

// The spreading of a segment form over the bins in double precision, its
// adjoint and the weight of each bin, for the fit of the stored form.
class SegmentSpread {
 public:
  SegmentSpread()
      : size_(fft1_size),
        segments_(iq_corr_segments),
        table_(size_ / 2),
        bitrev_(size_),
        work_(2 * static_cast<size_t>(size_)),
        weight_(size_) {
    make_fft_tables_dbl(0, fft1_n, size_, table_.data(), bitrev_.data());
    // The middle segment and the outermost segment at each end weigh
    // little: there the table steps, and no image is held to the bound.
    const int32_t per_segment = size_ / segments_;
    for (int32_t k = 0; k < size_; k++) {
      const bool steps = std::abs(k - size_ / 2) < per_segment || k < per_segment || k > size_ - per_segment;
      weight_[k] = steps ? 1e-3 : 1.0;
    }
  }
  int32_t size() const { return size_; }
  // The lags (re, im of the 4S points) spread over the bins, into the work
  // array.
  void spread(const std::vector<double>& lags) {
    std::fill(work_.begin(), work_.end(), 0.0);
    for (int32_t p = 0; p < 4 * segments_; p++) {
      const int64_t lag = lag_of_point(p, segments_, size_);
      work_[2 * lag] = lags[2 * p];
      work_[2 * lag + 1] = lags[2 * p + 1];
    }
    fft_radix2_dif_fwd_dbl(size_, fft1_n, work_.data(), table_.data(), bitrev_.data());
  }
  // The weighted bins (the work array as `spread` left it, or filled by
  // the caller) gathered onto the lags: the adjoint of `spread`.
  std::vector<double>& bins() { return work_; }
  void gather_weighted(std::vector<double>& lags) {
    for (int32_t k = 0; k < size_; k++) {
      work_[2 * k] *= weight_[k];
      work_[2 * k + 1] *= weight_[k];
    }
    fft_radix2_dif_inv_dbl(size_, fft1_n, work_.data(), table_.data(), bitrev_.data());
    for (int32_t p = 0; p < 4 * segments_; p++) {
      const int64_t lag = lag_of_point(p, segments_, size_);
      lags[2 * p] = work_[2 * lag] * size_;
      lags[2 * p + 1] = work_[2 * lag + 1] * size_;
    }
  }

 private:
  int32_t size_;
  int32_t segments_;
  std::vector<SinCosDbl> table_;
  std::vector<uint16_t> bitrev_;
  std::vector<double> work_;
  std::vector<double> weight_;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++) sum += a[i] * b[i];
  return sum;
}

// The table has steps where the conjugate of the lower half meets the upper
// half, at the centre and at the band edges, that 4S lags cannot carry: the
// plain conversion smears them over the bins where the correction is used,
// and the table read back rejects images some 10 dB less than the one in
// memory. So channel c's segment form, from the plain conversion, is fitted
// by weighted least squares to the table (conjugate gradients on the normal
// equations), which puts the steps where the table weighs little.
void fit_segment_form(const float* values, int32_t c, SegmentSpread& s) {
  const int32_t points = 4 * iq_corr_segments;
  std::vector<double> lags(2 * static_cast<size_t>(points)), rhs(lags.size()), product(lags.size());
  for (int32_t p = 0; p < points; p++) {
    lags[2 * p] = iq_corr_segment_data[p * floats_per_bin + 2 * c];
    lags[2 * p + 1] = iq_corr_segment_data[p * floats_per_bin + 2 * c + 1];
  }
  for (int32_t k = 0; k < s.size(); k++) {
    s.bins()[2 * k] = values[k * floats_per_bin + 2 * c];
    s.bins()[2 * k + 1] = values[k * floats_per_bin + 2 * c + 1];
  }
  s.gather_weighted(rhs);
  auto normal = [&](const std::vector<double>& x, std::vector<double>& out) {
    s.spread(x);
    s.gather_weighted(out);
  };
  normal(lags, product);
  std::vector<double> residual(lags.size());
  for (size_t j = 0; j < lags.size(); j++) residual[j] = rhs[j] - product[j];
  std::vector<double> direction = residual;
  double rr = dot(residual, residual);
  const double enough = dot(rhs, rhs) * 1e-16;
  for (int32_t i = 0; i < 2 * points && rr > enough; i++) {
    normal(direction, product);
    const double along = dot(direction, product);
    if (!(along > 0)) break;
    const double step = rr / along;
    for (size_t j = 0; j < lags.size(); j++) {
      lags[j] += step * direction[j];
      residual[j] -= step * product[j];
    }
    const double next = dot(residual, residual);
    for (size_t j = 0; j < lags.size(); j++) direction[j] = residual[j] + next / rr * direction[j];
    rr = next;
  }
  for (int32_t p = 0; p < points; p++) {
    iq_corr_segment_data[p * floats_per_bin + 2 * c] = static_cast<float>(lags[2 * p]);
    iq_corr_segment_data[p * floats_per_bin + 2 * c + 1] = static_cast<float>(lags[2 * p + 1]);
  }
}

}  // namespace

void iq_corr_to_stored_form(const float* values) {
  iq_corr_segments_to_time(values);
  SegmentSpread s;
  for (int32_t c = 0; c < channels(); c++) fit_segment_form(values, c, s);
}

int32_t limited_iq_segments(int32_t segments) { return std::max(8, std::min({segments, 256, fft1_size / 4})); }

void file_iq_measurement(const IqMeasurement* m) {
  const int32_t s = std::min(iq_corr_segments,
                             static_cast<int32_t>(iq_corr_segments * m[0].centre / fft1_size + 0.5f));
  for (int32_t c = 1; c < channels(); c++) {
    const int32_t other = std::min(iq_corr_segments,
                                   static_cast<int32_t>(iq_corr_segments * m[c].centre / fft1_size + 0.5f));
    if (other != s) {
      write_text(0, 10, "Channels differ");
      return;
    }
  }
  if (iq_segment_status[s] == IQ_MEASUREMENTS) {
    write_textf(0, 10, "Segment %d ok", s);
  } else {
    const int32_t n = iq_segment_status[s];
    for (int32_t c = 0; c < channels(); c++) {
      iq_meas_bin[meas_at(n, s, c)] = static_cast<int32_t>(m[c].centre + 0.5f);
      iq_meas_ampl[meas_at(n, s, c)] = m[c].ratio;
      iq_meas_phase[meas_at(n, s, c)] = m[c].phase;
    }
    iq_segment_status[s]++;
  }
  for (int32_t c = 0; c < channels(); c++) write_textf(30 * c, 11, "Ch(%d) A=%f ph=%f", c, m[c].ratio, m[c].phase);
}


bool measure_iq_image(const float* bins, int32_t channel, int32_t peak, IqMeasurement& m) {
  const int32_t n = fft1_size;
  const int32_t k = std::clamp(peak, 2, n - 3);
  double sum_w = 0, sum_ratio = 0, sum_phase = 0, sum_bin = 0;
  // Bin 0 is its own mirror: it has no image bin to compare with.
  for (int32_t j = std::max(1, k - 2); j <= k + 2; j++) {
    const double w = power_at(bins, j, channel);
    if (!(w > 0)) continue;
    const int32_t image = n - j;
    sum_w += w;
    sum_ratio += w * std::sqrt(power_at(bins, image, channel) / w);
    sum_phase += w * wrapped(double{phase_at(bins, j, channel)} + phase_at(bins, image, channel));
    sum_bin += w * j;
  }
  m = {0, 0, 0};
  if (sum_w == 0) return false;
  m = {static_cast<float>(sum_bin / sum_w), static_cast<float>(sum_ratio / sum_w),
       static_cast<float>(sum_phase / sum_w)};
  const int32_t c = static_cast<int32_t>(m.centre + 0.5f);
  const double neighbours =
      power_at(bins, std::min(n - 1, c + 4), channel) + power_at(bins, std::max(0, c - 4), channel);
  if (power_at(bins, k, channel) * 0.02 < neighbours) {
    // A negative ratio tells the caller that the signal drifted.
    m.ratio = -1;
    return false;
  }
  return true;
}

void iq_corr_segments_to_time(const float* values) {
  const int32_t n = fft1_size;
  const int32_t s = iq_corr_segments;
  const int32_t b = n / s;
  const int32_t per_bin = floats_per_bin;
  float* w = cal_work;
  for (int32_t c = 0; c < per_bin / 2; c++) {
    for (int32_t k = 0; k < n; k++) {
      w[2 * k] = values[k * per_bin + 2 * c] / n;
      w[2 * k + 1] = values[k * per_bin + 2 * c + 1] / n;
    }
    // The band edges meet in the transform: cross-faded, they make no step.
    for (int32_t l = 0; l < b; l++) {
      for (int32_t part = 0; part < 2; part++) {
        float& u = w[2 * l + part];
        float& v = w[2 * (n - 1 - l) + part];
        const double nu = (u * double(b + l) + v * double(b - l)) / (2.0 * b);
        const double nv = (v * double(b + l) + u * double(b - l)) / (2.0 * b);
        u = static_cast<float>(nu);
        v = static_cast<float>(nv);
      }
    }
    fft_radix2_dif_inv(n, fft1_n, w, cal_fft1_sincos, cal_fft1_bitrev, 0);
    double base_re = 0, base_im = 0;
    for (int32_t j = 3 * s / 2; j < 2 * s; j++) {
      base_re += w[2 * j] + w[2 * (n - 1 - j)];
      base_im += w[2 * j + 1] + w[2 * (n - 1 - j) + 1];
    }
    base_re /= s;
    base_im /= s;
    for (int32_t j = 0; j < 4 * s; j++) {
      w[2 * j] = static_cast<float>(w[2 * j] - base_re);
      w[2 * j + 1] = static_cast<float>(w[2 * j + 1] - base_im);
    }
    for (int32_t j = s; j < 2 * s; j++) {
      const double a = (j - s) * PI / (2 * s);
      const double taper = std::cos(a) * std::cos(a);
      for (int32_t part = 0; part < 2; part++) {
        w[2 * j + part] = static_cast<float>(w[2 * j + part] * taper);
        w[2 * (n - 1 - j) + part] = static_cast<float>(w[2 * (n - 1 - j) + part] * taper);
      }
    }
    for (int32_t p = 0; p < 2 * s; p++) {
      iq_corr_segment_data[p * per_bin + 2 * c] = w[2 * p];
      iq_corr_segment_data[p * per_bin + 2 * c + 1] = w[2 * p + 1];
      const int32_t q = 4 * s - 1 - p;
      iq_corr_segment_data[q * per_bin + 2 * c] = w[2 * (n - 1 - p)];
      iq_corr_segment_data[q * per_bin + 2 * c + 1] = w[2 * (n - 1 - p) + 1];
    }
  }
}

void calibrate_iq_from_spur() {
  average_complete_segments();
  if (!replace_middle_segment()) return;
  for (int32_t c = 0; c < channels(); c++) interpolate_increment(c);
  iq_corr_segments_to_time(iq_bin_data);
  spread_iq_corr_segments(iq_bin_data, cal_work, cal_fft1_sincos, cal_fft1_bitrev);
  add_increment_to_correction();
  review_increment();
}

void save_iq_corr() {
  if (iq_corr_ram_state != 0) {
    cal_title_index = 2;
    show_calibration_title();
    if (iq_corr_ram_state == -1) {
      write_text(0, 5, "Nothing to write to disk.");
      write_text(0, 6, "Update RAM first");
      write_text(0, 8, "Press any key");
      refresh_wait_key();
      return;
    }
    write_text(0, 5, "RAM cleared.");
    write_text(0, 6, "Do you really want to write cleared data to file to");
    write_text(0, 7, "use as I/Q balancing (Y/N)");
    for (;;) {
      const int32_t key = wait_key_upper();
      if (kill_all_flag || key == 'N') return;
      if (key == 'Y') break;
    }
  }
  iq_corr_to_stored_form(fft1_iq_corr);
  if (kill_all_flag) return;
  write_iq_corr_file();
}

void run_iq_calibration_thread() {
  thread_status[me] = THRSTAT_RUNNING;
  iq_clear_segments_flag = 1;
  // The image is measured on the receiver as it is: no filter correction.
  begin_filter_corr_change();
  set_default_filter_corr();
  end_filter_corr_change();
  iq_corr_ram_state = -1;
  iq_corr_segments = 32;
  iq_display_columns = largest_power_of_two_up_to(screen_width);
  int32_t read_pos = fft1_corr_pos.load(std::memory_order_acquire);
  set_up_screen();
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_PAUSE) {
      skip_while_paused(read_pos);
      if (thread_command[me] == THRCMD_RUN && !kill_all_flag) set_up_screen();
      continue;
    }
    if (command != THRCMD_RUN) break;
    measuring_cycle(read_pos);
  }
  thread_body_end(me);
}
