/*
 * Takes one raw transform at a time from the fft1 ring, multiplies it by the filter table and
 * turns it into power for the averaged spectrum, the waterfall and the spur search. Transforms are
 * summed into a ring of power rows; a complete row updates the running sums, and only then does
 * the write offset move on. The waterfall follows that offset separately, adding up complete rows
 * until one line is due. Calibration code may replace a correction table meanwhile, provided it
 * wraps the change in the begin and end calls.
 */
#include "wideband/fft1_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/events.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/popups.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"
#include "graphs/wg_spectrum.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc_graph.h"
#include "narrowband/spurs.h"
#include "wideband/block_completion.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

int32_t fft1_power_count;
std::atomic<int32_t> fft1_new_power_rows;
std::atomic<int32_t> fft1_sums_dirty;
int32_t fft1_cross_count;
std::atomic<int32_t> fft1_cross_reset_req;
int32_t fft1_cross_reset_done;
std::atomic<int32_t> wg_waterfall_line;
int32_t wg_waterfall_rd;
int32_t wg_waterfall_count;

namespace {

// The smallest value a running power sum may take: its logarithm is drawn.
constexpr float SUM_FLOOR = 1e-7f;

struct Complex {
  float re;
  float im;
};

inline Complex times(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Storing the first value of a sum instead of adding it means that a reused row or sum needs no
// clearing.
inline void store_or_add(float& to, float v, bool store) { to = store ? v : to + v; }

// A table read by the correction while another thread rewrites it: during
// the change readers take a copy of the old table, so that every transform
// is corrected by one whole table. Writers wait for the readers that may
// still hold the table being replaced.
struct GuardedTable {
  std::atomic<const float*> copy_in_use{nullptr};
  std::atomic<int32_t> readers{0};
  std::vector<float> copy;

  // The count is raised before the pointer is read. A writer that has switched the pointer and
  // then finds the count at 0 therefore knows that later readers get the new choice.
  const float* acquire(const float* live) {
    readers.fetch_add(1);
    const float* table = copy_in_use.load();
    return table == nullptr ? live : table;
  }
  void release() { readers.fetch_sub(1); }
  // A thread that still holds this table must not call this: its own count would keep the loop
  // going forever.
  void wait_for_readers() {
    while (readers.load() != 0) yield_thread();
  }
  // No reader can still hold the previous copy here, because end_change waited for them, so the
  // vector may be refilled. Changes of one table must not overlap.
  void begin_change(const float* live) {
    copy.assign(live, live + int64_t{fft1_size} * floats_per_bin);
    copy_in_use.store(copy.data());
    wait_for_readers();
  }
  // To be called once the live table is completely written: new readers go to it at once, and the
  // wait lets the last users of the copy finish.
  void end_change() {
    copy_in_use.store(nullptr);
    wait_for_readers();
  }
};

GuardedTable filter_table;
GuardedTable iq_table;

// Multiplies the bins of the corrected range by the filter table.
void correct_bins(float* slot) {
  const int32_t n = floats_per_bin;
  const float* table = filter_table.acquire(fft1_filter_corr);
  for (int32_t k = fft1_first_bin; k <= fft1_last_bin; k++) {
    float* x = slot + n * k;
    const float* c = table + n * k;
    for (int32_t ch = 0; ch < n; ch += 2) {
      Complex y = times({x[ch], x[ch + 1]}, {c[ch], c[ch + 1]});
      x[ch] = y.re;
      x[ch + 1] = y.im;
    }
  }
  filter_table.release();
}

// Power of every bin into the row being summed; with two channels also the
// cross products for the correlation spectrum, and, with a stored row given,
// the per-transform values that AFC and spurs work on.
void power_of_bins(const float* slot, float* stored_row) {
  const int32_t n = floats_per_bin;
  const bool store = fft1_power_count == 0;
  // This is an offset in floats into the power ring, not a row number, so bin k of the row lies at
  // row + k.
  const int32_t row = fft1_power_wr;
  float* power = fft1_power + row;
  for (int32_t k = fft1_first_bin; k <= fft1_last_bin; k++) {
    const float* x = slot + n * k;
    float p1 = x[0] * x[0] + x[1] * x[1];
    if (n == 2) {
      store_or_add(power[k], p1, store);
      if (stored_row) stored_row[k] = p1;
      continue;
    }
    float p2 = x[2] * x[2] + x[3] * x[3];
    // X1 conj X2
    float cross_re = x[0] * x[2] + x[1] * x[3];
    float cross_im = x[1] * x[2] - x[0] * x[3];
    store_or_add(power[k], p1 + p2, store);
    // The cross ring holds two floats per bin, so its offsets are twice those of the power ring.
    if (correlation_on) {
      float* cross = fft1_cross + 2 * (row + k);
      store_or_add(cross[0], 2 * cross_re, store);
      store_or_add(cross[1], 2 * cross_im, store);
    }
    if (stored_row) {
      // two_channel_power reads the four values in this order, the imaginary part before the real
      // one.
      float* s = stored_row + 4 * k;
      s[0] = p1;
      s[1] = p2;
      s[2] = cross_im;
      s[3] = cross_re;
    }
  }
}

float scaled_waterfall_power(int32_t k) { return wg_wf_weight[k] * wg_waterfall_acc[k]; }

// One waterfall row from the accumulator, in the mapping of the wide graph.
void make_waterfall_row(int16_t* row) {
  const int32_t pixels = wg_pixels;
  const int32_t n = fft1_size;
  const int32_t f0 = wg_par.first_xpoint;
  const int32_t per_pixel = wg_par.xpoints_per_pixel;
  const int32_t per_point = wg_par.pixels_per_xpoint;
  // Several bins share a pixel and the strongest one is drawn, so a narrow signal is not averaged
  // away. With first_xpoint 100 and 4 bins per pixel, pixel 2 shows the largest of bins 108 to
  // 111. Pixels wholly beyond the last bin get -32767.
  if (per_pixel > 1) {
    for (int32_t j = 0; j < pixels; j++) {
      float largest = 0;
      for (int32_t k = f0 + j * per_pixel; k < f0 + (j + 1) * per_pixel && k < n; k++)
        largest = std::max(largest, scaled_waterfall_power(k));
      row[j] = waterfall_value(waterfall_log(largest));
    }
    return;
  }
  // Several pixels per bin: the logarithms, not the powers, are joined by straight lines. With 4
  // pixels per bin, going from 1000 to 2000 gives 1250, 1500, 1750 and 2000.
  if (per_pixel == 0 && per_point > 1) {
    if (pixels <= 0 || f0 >= n) return;
    float previous = waterfall_log(scaled_waterfall_power(f0));
    row[0] = waterfall_value(previous);
    int32_t pos = 0;
    for (int32_t k = f0 + 1; k < n && pos < pixels - 1; k++) {
      const float next = waterfall_log(scaled_waterfall_power(k));
      for (int32_t i = 1; i <= per_point && pos + i < pixels; i++) {
        float v = i == per_point ? next : previous + i * (next - previous) / per_point;
        row[pos + i] = waterfall_value(v);
      }
      pos += per_point;
      previous = next;
    }
    return;
  }
  for (int32_t j = 0; j < pixels && f0 + j < n; j++) row[j] = waterfall_value(waterfall_log(scaled_waterfall_power(f0 + j)));
}

// Running sum of one bin range moved on by one row: the new row comes in,
// the oldest goes out.
void step_power_sum(int32_t from, int32_t to, const float* new_row, const float* old_row) {
  for (int32_t k = from; k <= to; k++) {
    // Rounding in the repeated adding and subtracting can push a small sum to zero or below, hence
    // the floor.
    float s = fft1_power_sum[k] + new_row[k] - old_row[k];
    fft1_power_sum[k] = s < SUM_FLOOR ? SUM_FLOOR : s;
  }
}

// Cross products may be negative, so these sums have no floor.
void step_cross_sum(int32_t from, int32_t to, int32_t row, int32_t old) {
  for (int32_t k = from; k <= to; k++)
    for (int i = 0; i < 2; i++)
      fft1_cross_sum[2 * k + i] += fft1_cross[2 * (row + k) + i] - fft1_cross[2 * (old + k) + i];
}

}  // namespace

// An average takes 3 * spur_navg + 2 transforms. With spur_navg 5, the counts 0 to 15 add 16 rows
// to the sum, and the 17th row finds the count at 16 and completes it.
void add_to_spur_average(const float* stored_row, int32_t first2, int32_t last2) {
  const bool one_channel = ui.rx_rf_channels == 1;
  if (spur_avg_count > 3 * spur_navg) {
    // The search reads the detection spectrum under this lock.
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    // With the count at 0 the next row overwrites the old sum, which is why the sums are not
    // cleared here.
    spur_avg_count = 0;
    if (one_channel) {
      for (int32_t k = spur_search_lo; k <= spur_search_hi; k++) spur_detect[k] = stored_row[k] + spur_avg_sum[k];
    } else {
      for (int32_t k = first2; k <= last2; k++) {
        float* s = spur_avg_sum2 + 4 * k;
        for (int i = 0; i < 4; i++) s[i] += stored_row[4 * k + i];
        spur_detect[k] = two_channel_power(s);
      }
    }
    // Still inside the lock, so the detection spectrum cannot be replaced while it is searched.
    detect_spurs();
    return;
  }
  const bool copy = spur_avg_count == 0;
  if (one_channel) {
    for (int32_t k = spur_search_lo; k <= spur_search_hi; k++) store_or_add(spur_avg_sum[k], stored_row[k], copy);
  } else {
    for (int32_t k = first2; k <= last2; k++)
      for (int i = 0; i < 4; i++) store_or_add(spur_avg_sum2[4 * k + i], stored_row[4 * k + i], copy);
  }
  spur_avg_count++;
}

float two_channel_power(const float* s) {
  const float l = s[0], m = s[1], h = s[2], g = s[3];
  const float sum = l + m;
  // Both channels silent: no power, not a division by zero.
  if (!(sum > 0)) return 0;
  // With l and m both 1 and no correlation (g and h 0) this gives 2 + 2 * (0 - 1) / 2 = 1, the
  // power of one channel. With full correlation, g = 1, it gives the whole 2.
  return sum + 2 * (g * g + h * h - l * m) / sum;
}

// A power of 0.01 gives -2000. The logarithm of 0 is minus infinity and that of a negative power
// is not a number; the finite test catches both.
float waterfall_log(float scaled) {
  float l = std::log10(scaled);
  if (!std::isfinite(l)) return -32767;
  return 1000 * l;
}

int16_t waterfall_value(float v) {
  // Written as a negated comparison so that a NaN also ends here; converting one to an integer is
  // undefined.
  if (!(v > -32767)) return -32767;
  if (v > 32767) return 32767;
  return static_cast<int16_t>(v);
}

void begin_filter_corr_change() { filter_table.begin_change(fft1_filter_corr); }

void end_filter_corr_change() { filter_table.end_change(); }

void begin_iq_corr_change() { iq_table.begin_change(fft1_iq_corr); }

void end_iq_corr_change() { iq_table.end_change(); }

// Each call needs one release_iq_corr_table, or the next change of the table waits forever.
const float* acquire_iq_corr_table() { return iq_table.acquire(fft1_iq_corr); }

void release_iq_corr_table() { iq_table.release(); }

// Handles the transform at fft1_corr_index and moves on by one slot; the caller must know that
// this slot is filled. Per-transform power is kept only when fft1_afc_spur is positive.
void correct_fft1_transform() {
  const int32_t index = fft1_corr_index;
  float* slot = fft1_buf + static_cast<int64_t>(fft1_transform_floats) * index;
  if (fft1_afc_spur <= 0) {
    correct_bins(slot);
    power_of_bins(slot, nullptr);
  } else {
    const int32_t row_floats = ui.rx_rf_channels == 1 ? fft1_size : 4 * fft1_size;
    float* stored_row = (ui.rx_rf_channels == 1 ? fft1_stored_power : fft1_stored_power2) +
                        static_cast<int64_t>(row_floats) * index;
    correct_bins(slot);
    {
      // The search on another thread reads these, and may correct this
      // transform, under the same lock.
      std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
      spur_newest = index;
      spur_tcount = fft1_filled_slots;
      // Runs before the power is taken, so that the power rows come from the transform as
      // remove_spurs leaves it.
      if (spur_count > 0) remove_spurs();
      power_of_bins(slot, stored_row);
    }
    // Called after the lock above is released, because add_to_spur_average takes the same lock
    // itself when an average is complete.
    if (genparm[GENPARM_MAX_SPURS] > 0) add_to_spur_average(stored_row, wg_first_point, wg_last_point);
  }
  fft1_power_count++;
  if (fft1_power_count >= wg_par.avg1num) {
    fft1_power_count = 0;
    // Must come before fft1_power_wr moves, since it reads the row just completed at that offset.
    update_fft1_power_sums();
    if (genparm[GENPARM_ENABLE_SECOND_FFT] != 0) fft1_new_power_rows++;
    fft1_power_wr = (fft1_power_wr + fft1_size) & fft1_power_mask;
  }
  const int32_t next = (index + 1) & fft1_slot_mask;
  // The index is stored last, with release order: a thread that acquires the new index also sees
  // the new position and the corrected bins.
  fft1_corr_pos.store(fft1_transform_floats * next, std::memory_order_release);
  fft1_corr_index.store(next, std::memory_order_release);
  if (genparm[GENPARM_ENABLE_SECOND_FFT] == 0) afc_transform_index = (afc_transform_index + 1) & afc_transform_mask;
}

void update_fft1_power_sums() {
  enter_critical(1);
  const int32_t n = fft1_size;
  const int32_t row = fft1_power_wr;
  if (fft1_sums_dirty) {
    sum_wg_spectra(row, wg_first_point, wg_last_point);
    leave_critical(1);
    return;
  }
  // The row that drops out of the average lies wg_avg_groups rows back; adding the ring size keeps
  // the value positive before the mask. With rows of 1024, a ring of 8192, 5 groups and row 2048,
  // it is 2048 - 5120 + 8192 = 5120.
  const int32_t old = (row - wg_avg_groups * n + fft1_power_floats) & fft1_power_mask;
  // Each call recomputes one slice from the stored rows and only steps the other bins, so rounding
  // errors are removed in turn at a bounded cost. With 1600 points and step 4, a slice reaches 400
  // bins on.
  const int32_t step = genparm[GENPARM_FIRST_FFT_BANDWIDTH] <= 200 ? 2 : (wg_avg_groups > 99 ? 8 : 4);
  int32_t s = fft1_sum_next;
  if (s >= fft1_last_bin) s = fft1_first_bin;
  const int32_t e = std::min(s + wg_par.xpoints / step, fft1_last_bin);
  fft1_sum_next = e;
  sum_wg_spectra(row, s, e);
  const float* new_row = fft1_power + row;
  const float* old_row = fft1_power + old;
  step_power_sum(fft1_first_bin, s - 1, new_row, old_row);
  step_power_sum(e + 1, fft1_last_bin, new_row, old_row);
  if (correlation_on) {
    // The reset comes before the stepping. It zeroes the ring as well as the sums, so rows
    // subtracted later never take out something that the cleared sums do not contain.
    if (fft1_cross_reset_req != fft1_cross_reset_done) show_fft1_avg_count();
    step_cross_sum(fft1_first_bin, s - 1, row, old);
    step_cross_sum(e + 1, fft1_last_bin, row, old);
    for (int32_t k = fft1_first_bin; k <= fft1_last_bin; k++)
      for (int i = 0; i < 2; i++) fft1_cross_acc[2 * k + i] += fft1_cross[2 * (row + k) + i];
    fft1_cross_count += wg_par.avg1num;
  }
  leave_critical(1);
}

void show_fft1_avg_count() {
  const int32_t n = fft1_size;
  std::fill(fft1_cross_sum, fft1_cross_sum + 2 * n, 0.0f);
  std::fill(fft1_cross, fft1_cross + 2 * static_cast<int64_t>(fft1_power_floats), 0.0f);
  std::fill(fft1_cross_acc, fft1_cross_acc + 2 * n, 0.0);
  if (fft1_cross_count > 0) {
    char text[16];
    int length = snprintf(text, sizeof text, "%d", fft1_cross_count);
    // The digits serve only to measure the width: as many blanks are painted, right-aligned, over
    // the old count.
    std::memset(text, ' ', length);
    write_text_px(wg_par.xright - length * text_width - 2, wg_par.yborder + text_height, text);
    fft1_cross_count = 0;
  }
  fft1_cross_reset_done = fft1_cross_reset_req;
}

void accumulate_wg_waterfall() {
  const int32_t n = fft1_size;
  // The row at fft1_power_wr is still being filled, so the loop stops in front of it.
  while (wg_waterfall_rd != fft1_power_wr) {
    const float* row = fft1_power + wg_waterfall_rd;
    for (int32_t k = wg_first_point; k <= wg_last_point; k++) wg_waterfall_acc[k] += row[k];
    wg_waterfall_rd = (wg_waterfall_rd + n) & fft1_power_mask;
    wg_waterfall_count += wg_par.avg1num;
    // The count grows by whole rows and may overshoot: with avg1num 4 and waterfall_avgnum 10, a
    // line is made at 12 transforms.
    if (wg_waterfall_count < wg_par.waterfall_avgnum) continue;
    make_waterfall_row(wg_waterfall + wg_waterfall_line);
    // A small positive start value instead of 0 keeps the logarithm of a silent bin finite.
    for (int32_t k = wg_first_point; k <= wg_last_point; k++) wg_waterfall_acc[k] = 1e-5f;
    advance_wg_waterfall();
  }
}

void advance_wg_waterfall() {
  int32_t line = wg_waterfall_line - wg_pixels;
  if (line < 0) line += wg_waterfall_ring;
  // Published only after the row is written, so a reader that acquires the new offset finds
  // complete pixels.
  wg_waterfall_line.store(line, std::memory_order_release);
  if (realtime_checks_off) wake_screen_thread();
  wg_waterfall_count = 0;
}
