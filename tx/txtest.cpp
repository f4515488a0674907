/*
 * Measures the power in segments of about 600 Hz across the span of the wide graph, one fft1
 * transform at a time. The setup lays out the segments, sets the mixer's window and sizes the
 * arrays, so it has to come before any measuring. The thread then waits for fft1 data and mixes
 * the same transform once for each segment. Peaks go into a running average, while means go into a
 * ring of rows that is averaged after each transform. The results are shared through global
 * pointers into the arrays held here.
 */
#include "tx/txtest.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/status_line.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

float* txtest_peak;
float* txtest_peak_avg;
float* txtest_mean;
int32_t txtest_segments;
int32_t txtest_first_x;
int32_t txtest_seg_pixels;
int32_t txtest_seg_bins;
int32_t txtest_first_bin;

namespace {

constexpr float SEGMENT_HZ = 600;
constexpr float WINDOW_HZ = 2400;
constexpr float NO_MARGIN_YET = 3e38f;

// The results and the ring of mean rows, one value per segment each.
struct TxtestState {
  std::vector<float> peak, peak_avg, mean, rows;
  int32_t row_count = 0;  // rows in the ring
  int32_t row = 0;        // the row being filled
  // Share of the newest peak in the running average, from 0 to 1.
  float weight = 0;
  float norm = 1;
} tt;

// A setting of zero or less counts as one row, which keeps the modulo and the row allocation
// valid.
int32_t avg_rows() { return std::max(1, wg_par.spek_avgnum); }

// The index is wrapped again here because the number of rows may have been lowered since the last
// transform. Rows lie one segment count apart, so rows written under another count cannot be mixed
// with new ones.
float* current_row() {
  tt.row %= avg_rows();
  return tt.rows.data() + static_cast<int64_t>(tt.row) * std::max(1, txtest_segments);
}

// Only the bins within 1200 Hz of the centre pass the mixer.
void set_mix1_weights(int32_t f) {
  const int32_t s = static_cast<int32_t>(mix1.size);
  // The weights are stored for one half, rising to the centre at s / 2. With s = 1024 and f = 100
  // the first 462 are zero and 462 to 512 pass; a window as wide as the mixer lets everything
  // through.
  const int32_t zeros = f >= s ? 0 : (s - f) / 2;
  for (int32_t i = 0; i <= s / 2; i++) mix1_freq_window[i] = i < zeros ? 0.0f : 1.0f;
}

void set_segment_geometry(int32_t first, int32_t last, int32_t f) {
  const int32_t s = static_cast<int32_t>(mix1.size);
  const int32_t m = wg_par.xpoints_per_pixel;
  const int32_t p = wg_par.pixels_per_xpoint;
  txtest_segments = std::max(1, txtest_segments);
  txtest_seg_bins = (last - first) / txtest_segments;
  // Either `m` bins share a pixel or, when `m` is 0, each bin is `p` pixels wide.
  txtest_seg_pixels = m > 0 ? txtest_seg_bins / m : txtest_seg_bins * p;
  // A segment narrower than a pixel (or than a bin) has no place, and the
  // search below for the first one would not move.
  if (txtest_seg_bins <= 0 || txtest_seg_pixels < 1) {
    tmverr(1160);
    txtest_segments = 0;
    return;
  }
  const int32_t offset = f / 2 + 1;
  int32_t t = first + offset;
  float x = wg_first_px + (m > 0 ? static_cast<float>(offset) / m : static_cast<float>(offset * p));
  // Moves the first centre up by whole segments until the mixer's lower half no longer reaches
  // below `first`. With first 100, s 64, 20 bins per segment and a start at 111, the centre goes
  // to 131 and then 151. The column moves along with it.
  while (t - s / 2 < first) {
    t += txtest_seg_bins;
    x += txtest_seg_pixels;
  }
  txtest_first_bin = t;
  txtest_first_x = static_cast<int32_t>(std::lround(x));
  int32_t n = txtest_segments;
  // Drops segments until the upper end fits. With s / 2 = 32, t = 151, 20 bins and n = 10 the end
  // is 383; for last = 350 it falls to 363 and then 343, leaving n = 8. The decrement before the
  // loop and the increment after it cancel out.
  int64_t end = s / 2 + int64_t{n} * txtest_seg_bins + t;
  if (end > last) {
    n--;
    while (end > last && n >= 0) {
      end -= txtest_seg_bins;
      n--;
    }
    n++;
  }
  if (n < 1) {
    // A span narrower than the mixer's reach is measured as one segment
    // in its middle.
    n = 1;
    txtest_seg_bins = last - first;
    txtest_first_bin = first + txtest_seg_bins / 2;
    txtest_seg_pixels = std::max(1, m > 0 ? txtest_seg_bins / m : txtest_seg_bins * p);
    txtest_first_x = wg_first_px;
  }
  // When the last segment would start at or beyond the right edge, the count becomes 0, and
  // measure_txtest_transform() then only passes the data on.
  if (txtest_first_x + txtest_seg_pixels * (n - 1) >= wg_par.xright) n = 0;
  txtest_segments = n;
}

float power_norm() {
  float norm = static_cast<float>(avg_rows()) * wg_spek_factor;
  if (genparm[GENPARM_FIRST_FFT_WINDOW] != 0 && fft1_window != nullptr && fft1_size > 0) {
    double sum = 0;
    for (int32_t i = 0; i < fft1_size / 2; i++) sum += fft1_window[i];
    const double mean = sum / fft1_size;
    // Power goes with the square of the amplitude, hence the squared mean. A mean of zero leaves
    // the norm as it is instead of dividing by it.
    if (mean > 0) norm = static_cast<float>(norm / (mean * mean));
  }
  return norm;
}

void grow(std::vector<float>& values, size_t size) {
  if (values.size() < size) values.resize(size);
}

void clear_rows() {
  std::fill(tt.rows.begin(), tt.rows.end(), 0.0f);
  tt.row_count = 0;
  tt.row = 0;
}

// Power of the mixer's output points in [from, to).
void measure_points(int32_t from, int32_t to, float& mean, float& peak) {
  double sum = 0;
  float largest = 0;
  for (int32_t k = from; k < to; k++) {
    const float* v = mix1_work + 2 * static_cast<int64_t>(k);
    const float power = v[0] * v[0] + v[1] * v[1];
    sum += power;
    largest = std::max(largest, power);
  }
  mean = to > from ? static_cast<float>(sum / (to - from)) : 0.0f;
  peak = largest;
}

// The window's taper taken off the middle of the output, which is then the
// part measured.
void measure_segment(float& mean, float& peak) {
  const int32_t s = static_cast<int32_t>(mix1.size);
  const int32_t overlap = static_cast<int32_t>(mix1.overlap_points);
  const int32_t span = static_cast<int32_t>(mix1.new_points);
  if (span == overlap && mix1.window != nullptr) {
    // The two points lying symmetrically about the centre share one window value. The loop stops
    // before s / 2 so that the centre is not scaled twice. With s = 1000 it treats 200 to 499 and
    // 501 to 800, which covers the measured 250 to 749.
    for (int32_t k = s / 5; k < s / 2; k++) {
      for (int32_t point : {k, s - k}) {
        float* v = mix1_work + 2 * static_cast<int64_t>(point);
        v[0] *= mix1.window[k];
        v[1] *= mix1.window[k];
      }
    }
    measure_points(s / 4, 3 * s / 4, mean, peak);
  } else {
    measure_points(0, overlap > 0 ? overlap : s, mean, peak);
  }
}

// Adding the ring size before masking handles a write position that has wrapped; equal positions
// count as empty.
int32_t fft1_floats_waiting() { return (fft1_corr_pos - fft1_back_rd + fft1_mask + 1) & fft1_mask; }

bool screen_thread_up() {
  const int32_t status = thread_status[THREAD_SCRE];
  return status == THRSTAT_RUNNING || status == THRSTAT_PAUSED || status == THRSTAT_WAITING;
}

// The Z key: the averaged peaks restart from the newest, the graph anew.
void restart_averages() {
  if (lowest_ad_margin < 0.1f) lowest_ad_margin = NO_MARGIN_YET;
  for (int32_t i = 0; i < txtest_segments; i++) {
    tt.peak_avg[i] = tt.peak[i];
    tt.peak[i] = 0;
  }
  make_wg_window(1);
}

// Holds the wideband thread, and lets the fft1 data pass meanwhile.
void hold_paused(int32_t me) {
  pause_thread(THREAD_WDSP);
  thread_status[me] = THRSTAT_PAUSED;
  while (thread_command[me] == THRCMD_PAUSE && !kill_all_flag) {
    place_mix1_fft1_read(fft1_corr_index);
    sleep_us(10000);
  }
  resume_thread(THREAD_WDSP);
  sleep_us(1000);
  if (thread_command[me] == THRCMD_RUN) {
    thread_status[me] = THRSTAT_RUNNING;
    make_wg_window(1);
  }
}

}  // namespace

void setup_txtest_analysis() {
  const float H = fft1_hz_per_bin;
  const int32_t first = wg_par.first_xpoint;
  const int32_t last = std::min(wg_par.first_xpoint + wg_par.xpoints, fft1_size - 1);
  tt.weight = std::clamp(fft1_seconds, 0.0f, 1.0f);
  // With 50 Hz per bin and 1920 bins the span is 96000 Hz, which makes 160 segments. The count
  // must stay below the screen width, because the arrays are sized by that.
  txtest_segments = static_cast<int32_t>(H * (last - first) / SEGMENT_HZ);
  if (txtest_segments >= screen_width) {
    tmverr(1159);
    txtest_segments = 0;
    return;
  }
  mix1_channel_freq[0] = WINDOW_HZ;
  const int32_t f = H > 0 ? static_cast<int32_t>(WINDOW_HZ / H) : 0;
  set_mix1_weights(f);
  timf3_mask = timf3_size - 1;
  mix1_block_floats = floats_per_bin * static_cast<int32_t>(mix1.new_points);
  timf3_wr = 0;
  set_segment_geometry(first, last, f);
  // The wide graph may be made again on another thread while this one
  // measures: the arrays only grow, and hold a segment per screen column.
  const size_t n = static_cast<size_t>(std::max(1, screen_width));
  grow(tt.peak, n);
  grow(tt.peak_avg, n);
  grow(tt.mean, n);
  grow(tt.rows, n * static_cast<size_t>(avg_rows()));
  txtest_peak = tt.peak.data();
  txtest_peak_avg = tt.peak_avg.data();
  txtest_mean = tt.mean.data();
  tt.norm = power_norm();
  // The segment count sets the distance between rows, so rows from the former layout would be read
  // at wrong places.
  clear_rows();
  lowest_ad_margin = NO_MARGIN_YET;
}

void average_txtest_rows() {
  // Only rows filled so far are averaged, so the mean is not pulled down after a restart. Before
  // the first transform the one cleared row gives zeros.
  const int32_t rows = std::max(1, tt.row_count);
  for (int32_t i = 0; i < txtest_segments; i++) {
    double sum = 0;
    for (int32_t r = 0; r < rows; r++) sum += tt.rows[static_cast<size_t>(r) * txtest_segments + i];
    tt.mean[i] = static_cast<float>(sum / rows);
  }
}

void measure_txtest_transform() {
  const int32_t batch_slot = fft1_back_index;
  if (txtest_segments <= 0) {
    place_mix1_fft1_read((batch_slot + 1) & fft1_slot_mask);
    return;
  }
  float* row = current_row();
  for (int32_t i = 0; i < txtest_segments && !kill_all_flag; i++) {
    // Every segment needs the same transform, so the read position is put back before each mix.
    // Channel 0 serves all segments in turn and is cleared so that nothing of the previous one
    // remains in it.
    place_mix1_fft1_read(batch_slot);
    mix1_clear_channel(0);
    mix1_channel_bin[0] = txtest_first_bin + i * txtest_seg_bins;
    mix1_fft1_fixed();
    float mean = 0, peak = 0;
    measure_segment(mean, peak);
    row[i] = mean * tt.norm;
    tt.peak[i] = peak * tt.norm;
    // With weight 0.25, a new peak of 8 and an average of 4 give 5.
    tt.peak_avg[i] = tt.peak[i] * tt.weight + (1 - tt.weight) * tt.peak_avg[i];
    yield_thread();
  }
  tt.row = (tt.row + 1) % avg_rows();
  // The count has to include the new row before the averaging below uses it.
  tt.row_count = std::min(tt.row_count + 1, avg_rows());
  average_txtest_rows();
}

void run_txtest_thread() {
  constexpr int32_t me = THREAD_TXTE;
  clear_rows();
  for (std::vector<float>* values : {&tt.peak, &tt.peak_avg, &tt.mean}) std::fill(values->begin(), values->end(), 0.0f);
  // Waits for the screen thread, unless that one has no command to run at all. A command other
  // than run ends the wait early and is handled in the main loop.
  while (thread_command[THREAD_SCRE] != THRCMD_NONE && !screen_thread_up() && !kill_all_flag) {
    if (thread_command[me] != THRCMD_RUN) break;
    sleep_us(10000);
  }
  thread_body_begin(me);
  int32_t restart_copy = rx_restart_count;
  bool measured = false;
  while (!kill_all_flag) {
    const int32_t command = thread_command[me];
    if (command == THRCMD_PAUSE) {
      hold_paused(me);
      continue;
    }
    if (command != THRCMD_RUN) break;
    if (rx_restart_count != restart_copy) {
      restart_copy = rx_restart_count;
      restart_averages();
    }
    // After a measured transform the loop looks for more data without waiting, so a backlog is
    // worked off before the thread sleeps on the event again.
    if (!measured) wait_event(EVENT_FFT_DATA);
    measured = false;
    if (fft1_buf != nullptr && fft1_floats_waiting() > 2 * static_cast<int32_t>(mix1.size)) {
      measure_txtest_transform();
      measured = true;
    }
    serve_mouse_command(MOUSE_SERVER_NARROWBAND);
  }
  sleep_us(10000);
  thread_body_end(me);
}
