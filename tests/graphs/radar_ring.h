// A power ring of the test's own for the radar thread's search: the fft1
// sizes, the ring and the "rad" arrays held in vectors, a pulse train
// written row by row, and the rows handed to the pulse step one by one as
// the thread hands them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "frame/par_files.h"
#include "graphs/radar.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// Rows between pulse starts; the pulses, and the echo, follow one another.
struct RadarTrain {
  int32_t first_pulse = 10;
  std::vector<int32_t> intervals;
  int32_t bin = 100;
  // The power outside the peak in a pulse row: the receiver's muting
  // leaves it low.
  float pulse_floor = 0.001f;
  // Rows after a pulse's end, and power, of a weak carrier echo.
  int32_t echo_delay = 15;
  float echo = 50;
};

constexpr int32_t RADAR_PULSE_ROWS = 2;
constexpr float RADAR_PULSE_PEAK = 1e4f;

inline std::vector<int32_t> periodic_intervals(int32_t pulses, int32_t period) {
  return std::vector<int32_t>(pulses - 1, period);
}

struct RadarRing {
  // `size` bins a row, `rows` rows, a picture of cols x picture_rows; rows
  // last `row_seconds`.
  void use(int32_t size, int32_t rows, int32_t cols = 120, int32_t picture_rows = 80, float row_seconds = 0.01f) {
    fft1_size = size;
    fft1_seconds = row_seconds;
    fft1_power_floats = size * rows;
    fft1_power_mask = fft1_power_floats - 1;
    power.assign(static_cast<size_t>(fft1_power_floats), 0.0f);
    fft1_power = power.data();
    ratio.assign(rows, 0);
    noise.assign(rows, 0);
    peak.assign(rows, 0);
    list.assign(rows, 0);
    scratch.assign(rows, 0);
    picture.assign(static_cast<size_t>(cols) * picture_rows, 0);
    rg_row_ratio = ratio.data();
    rg_row_noise = noise.data();
    rg_row_peak_bin = peak.data();
    rg_pulse_list = list.data();
    rg_interval_scratch = scratch.data();
    rg_picture = picture.data();
    rg_picture_cols = cols;
    rg_picture_rows = picture_rows;
    rg_par = RgParRecord{0, 0, 0, 0, 3.0f, 10, 1};
    rg_pulse_interval = 100;
    rg_bins = 0;
    rg_pulses_since_update = 0;
    compute_rg_averaging();
    start_rg_tracker(rows - 1);
    next_row = 0;
  }
  ~RadarRing() {
    fft1_power = nullptr;
    rg_row_ratio = rg_row_noise = rg_picture = nullptr;
    rg_row_peak_bin = rg_pulse_list = rg_interval_scratch = nullptr;
  }

  int32_t mask() const { return fft1_power_floats / fft1_size - 1; }
  float* row(int32_t r) { return fft1_power + static_cast<int64_t>(r & mask()) * fft1_size; }

  // Gives the next `rows` power rows to the pulse step.
  void feed(int32_t rows) {
    for (int32_t k = 0; k < rows; k++) {
      rg_power_pos = (next_row & mask()) * fft1_size;
      rg_pulse_step();
      rg_tracker.row = (rg_tracker.row + 1) & mask();
      next_row++;
    }
  }
  // The train in the ring's rows from row 0 on: noise of power 1 in every
  // bin, the pulses at their bin, the echo after each.
  void write_train(const RadarTrain& t, int32_t rows) {
    for (int32_t r = 0; r < rows; r++) std::fill(row(r), row(r) + fft1_size, 1.0f);
    int32_t start = t.first_pulse;
    for (size_t p = 0; p <= t.intervals.size(); p++) {
      for (int32_t r = start; r < start + RADAR_PULSE_ROWS; r++) {
        std::fill(row(r), row(r) + fft1_size, t.pulse_floor);
        row(r)[t.bin] = RADAR_PULSE_PEAK;
      }
      row(start + RADAR_PULSE_ROWS + t.echo_delay)[t.bin] = t.echo;
      if (p < t.intervals.size()) start += t.intervals[p];
    }
  }
  bool acquired() const { return rg_bins > 0; }

  std::vector<float> power, ratio, noise, picture;
  std::vector<int32_t> peak, list, scratch;
  int32_t next_row = 0;
};
