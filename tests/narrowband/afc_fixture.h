// The AFC without the threads: the geometry, averaging and work arrays that
// the AFC graph's window sets up, and stored spectra of the kind the
// wideband side keeps (fft2 float or 16-bit bins, fft1 transforms, power
// rows and two-channel power matrices) filled with lines in noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "graphs/wide_graph.h"
#include "narrowband/afc.h"
#include "narrowband/afc_graph.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "support.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// The AFC settings and the window's derived values, as its make routine
// derives them from the lock range, the maximum drift and the source.
struct AfcSettings {
  int32_t lock_range = 1000;  // Hz
  int32_t max_drift = 3000;   // Hz per minute
  int32_t fit_points = 25;
  int32_t avgnum = 5;
  float min_sn = 1.5f;
  float seconds_per_transform = 0.1f;
  int32_t graph_positions = 256;
};

class AfcGeometry {
 public:
  // Needs mix1_bins_per_hz and mix1_source_transforms.
  void set(const AfcSettings& a) {
    settings_ = a;
    const float B = mix1_bins_per_hz;
    const int32_t N = mix1_source_transforms;
    ag_par.mode = 2;
    ag_par.fit_points = std::clamp(a.fit_points, 1, N - 3);
    ag_par.avgnum = a.avgnum;
    ag_par.window = 1;
    ag_par.min_sn = a.min_sn;
    ag_par.search_range = 1;
    ag_par.lock_range = 0.1f * a.lock_range;
    ag_par.freq_range = 0.2f * a.lock_range;
    const int32_t K = ag_par.fit_points;
    afc_max_drift = (a.max_drift * B / 60 + 1) * a.seconds_per_transform;
    afc_drift_count = K < 2 ? 1 : static_cast<int32_t>(K * afc_max_drift * 1.3333334f) | 1;
    afc_drift_centre = afc_drift_count / 2;
    afc_drift_step = 3.0f / K;
    const float v = a.lock_range * B + 1;
    afc_search_limit = std::max(static_cast<int32_t>(1.1f * v), static_cast<int32_t>(v) + 20);
    afc_avgnum = a.avgnum | 1;
    afc_avg_half = afc_avgnum / 2;
    weights_.assign(afc_avgnum, 0);
    float sum = 0;
    for (int32_t k = 0; k < afc_avgnum; k++) sum += weights_[k] = std::sin((k + 1) * M_PI / (afc_avgnum + 1));
    for (float& w : weights_) w /= sum;
    afc_weights = weights_.data();
    afc_weight_noise = 1.414f / std::sqrt(static_cast<float>(afc_avgnum));
    afc_ready_count = K + afc_avg_half;
    afc_delay_transforms = std::min(17, afc_avg_half + K / 2);
    const int64_t cells = int64_t{afc_drift_count} * afc_search_limit;
    work_.assign(std::max<int64_t>({N, int64_t{K} * (K + 2) + 16, cells}), 0);
    work4_.assign(4 * cells, 0);
    groups_.assign((afc_search_limit + 1) / 2, 0);
    afc_work = work_.data();
    afc_work4 = work4_.data();
    afc_group_sums = groups_.data();
    for (auto* t : {&used_, &measured_, &fit_, &snr_}) t->assign(a.graph_positions, -1);
    std::fill(snr_.begin(), snr_.end(), 0.0f);
    ag_used_trace = used_.data();
    ag_measured_trace = measured_.data();
    ag_fit_trace = fit_.data();
    ag_snr_trace = snr_.data();
    afc_transform_mask = a.graph_positions - 1;
    afc_transform_index = 0;
  }

  const AfcSettings& settings() const { return settings_; }

 private:
  AfcSettings settings_;
  std::vector<float> weights_, work_, work4_, groups_, used_, measured_, fit_, snr_;
};

// A line of the synthetic spectra: its bin at transform 0, its drift (bins
// per transform), its power per transform, its width (bins, the standard
// deviation of its power; a signal's is a few bins, a spur's below one) and
// the second RF channel's share.
struct SpectrumLine {
  double bin;
  double drift = 0;
  double power = 10;
  double width = 2;
  std::complex<double> second = {0.5, 0.3};
};

// Where the AFC reads: second FFT with float or 16-bit bins, or the first
// FFT's transforms; one or two RF channels.
struct AfcSourceShape {
  bool second_fft = true;
  bool int16_bins = false;
  int32_t rf = 1;
  int32_t size = 1024;
  int32_t slots = 64;
  float hz_per_bin = 10;
  int32_t channels = 1;
};

class AfcSpectra {
 public:
  void build(const AfcSourceShape& s, const AfcSettings& a) {
    shape_ = s;
    ui = UiParams{};
    ui.rx_rf_channels = s.rf;
    genparm = GenparmRecord{};
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
    genparm[GENPARM_AFC_LOCK_RANGE] = a.lock_range;
    genparm[GENPARM_AFC_MAX_DRIFT] = a.max_drift;
    genparm[GENPARM_MIX1_CHANNELS] = s.channels;
    genparm[GENPARM_ENABLE_SECOND_FFT] = s.second_fft;
    floats_per_bin = 2 * s.rf;
    mix1_source_size = s.size;
    mix1_source_transforms = s.slots;
    mix1_bins_per_hz = 1 / s.hz_per_bin;
    mix1_lowest_freq = s.hz_per_bin;
    mix1_highest_freq = (s.size - 1) * s.hz_per_bin;
    baseb_filter_wide_bins = 8;
    pg_current = PgParRecord{};
    pg_current.adapt = 1;
    pg_current.c1 = 1;
    const size_t n = size_t(s.size) * s.slots;
    const size_t values = n * 2 * s.rf;
    power_.assign(s.rf == 1 ? n : 4 * n, 0);
    float_bins_.assign(s.second_fft && s.int16_bins ? 0 : values, 0);
    int16_bins_.assign(s.second_fft && s.int16_bins ? values : 0, 0);
    fft2_power = fft1_stored_power = fft1_stored_power2 = nullptr;
    fft2_float = fft1_buf = nullptr;
    fft2_int16 = nullptr;
    fft2_is_mmx = s.second_fft && s.int16_bins;
    if (s.second_fft) {
      fft2_power = power_.data();
      fft2_float = float_bins_.empty() ? nullptr : float_bins_.data();
      fft2_int16 = int16_bins_.empty() ? nullptr : int16_bins_.data();
      fft2_stored_transforms = s.slots;
      fft2_size = s.size;
      fft1_slot_mask = 0;
    } else {
      (s.rf == 1 ? fft1_stored_power : fft1_stored_power2) = power_.data();
      fft1_buf = float_bins_.data();
      fft1_stored_transforms = s.slots;
      fft1_slot_mask = s.slots - 1;
      fft1_transform_floats = s.size * floats_per_bin;
      fft1_size = s.size;
      fft2_stored_transforms = 0;
    }
    for (auto* r : {&freq_, &mid_, &step_, &adjust_, &sig_, &noise_, &peak_, &fit_}) r->assign(8 * s.slots, -1);
    navg_.assign(8 * s.slots, -1);
    afc_freq_ring = freq_.data();
    afc_mid_ring = mid_.data();
    afc_step_ring = step_.data();
    afc_adjust_ring = adjust_.data();
    afc_navg_ring = navg_.data();
    afc_sig_ring = sig_.data();
    afc_noise_ring = noise_.data();
    afc_peak_ring = peak_.data();
    afc_fit_ring = fit_.data();
    for (int32_t c = 0; c < MIX1_CHANNELS_MAX; c++) {
      mix1_channel_freq[c] = -1;
      mix1_channel_bin[c] = -1;
      mix1_channel_afc_state[c] = 0;
      mix1_afc_freq[c] = 0;
    }
    count_ = 0;
    set_newest(0);
    geometry_.set(a);
  }

  // The next `count` transforms: exponential noise of mean 1 per bin and
  // RF channel, and the lines.
  void add_transforms(int32_t count, const std::vector<SpectrumLine>& lines) {
    std::normal_distribution<double> normal(0, std::sqrt(0.5));
    const int32_t S = shape_.size;
    std::vector<std::complex<double>> x(2 * S);
    for (int32_t t = 0; t < count; t++, count_++) {
      for (auto& v : x) v = {normal(random_), normal(random_)};
      for (const SpectrumLine& line : lines) {
        const double centre = line.bin + line.drift * static_cast<double>(count_);
        const double phase = 2.1 * static_cast<double>(count_);
        for (int32_t k = std::max(0, int32_t(centre) - 40); k < std::min(S, int32_t(centre) + 40); k++) {
          const double d = (k - centre) / line.width;
          const std::complex<double> a = std::polar(std::sqrt(line.power * std::exp(-0.5 * d * d)), phase);
          x[2 * k] += a;
          x[2 * k + 1] += line.second * a;
        }
      }
      store(x);
      afc_transform_index = (afc_transform_index + 1) & afc_transform_mask;
      set_newest(static_cast<int32_t>((count_ + 1) % shape_.slots));
    }
  }

  // The AFC read index just behind the newest transform and mix1 `behind`
  // transforms behind it.
  void place_readers(int32_t behind) {
    const int32_t newest = newest_index();
    const int32_t r = (newest - 1 + shape_.slots) % shape_.slots;
    afc_fft2_slot = afc_fft1_slot = r;
    (shape_.second_fft ? mix1_fft2_slot : mix1_fft1_slot) = (newest - behind + shape_.slots) % shape_.slots;
  }

  // One transform more and one AFC step, as the narrowband thread does.
  void step(const std::vector<SpectrumLine>& lines) {
    add_transforms(1, lines);
    update_afc();
    auto& mix1_read = shape_.second_fft ? mix1_fft2_slot : mix1_fft1_slot;
    mix1_read = (mix1_read + 1) % shape_.slots;
  }

  int32_t newest_index() const { return shape_.second_fft ? fft2_index.load() : fft1_corr_index.load(); }
  int64_t transforms() const { return count_; }
  // The frequency of a line at the transform of ring index `index`, the
  // newest one made being transform transforms() - 1.
  double line_hz(const SpectrumLine& line, int32_t index) const {
    const int32_t back = (newest_index() - 1 - index + 2 * shape_.slots) % shape_.slots;
    return (line.bin + line.drift * static_cast<double>(count_ - 1 - back)) * shape_.hz_per_bin;
  }
  float ring(const float* r, int32_t channel, int32_t index) const {
    return r[channel * shape_.slots + (index + shape_.slots) % shape_.slots];
  }
  const AfcSourceShape& shape() const { return shape_; }
  AfcGeometry& geometry() { return geometry_; }

 private:
  void set_newest(int32_t index) {
    if (shape_.second_fft) {
      fft2_index = index;
      fft2_valid_count = static_cast<int32_t>(std::min<int64_t>(count_, shape_.slots - 1));
    } else {
      fft1_corr_index = index;
      fft1_filled_slots = static_cast<int32_t>(std::min<int64_t>(count_, shape_.slots - 1));
    }
  }

  // Bins, power rows and power matrices of the transform at its slot.
  void store(const std::vector<std::complex<double>>& x) {
    const int32_t S = shape_.size;
    const size_t slot = size_t(count_ % shape_.slots);
    const int32_t rf = shape_.rf;
    for (int32_t k = 0; k < S; k++) {
      const std::complex<double> x1 = x[2 * k], x2 = x[2 * k + 1];
      const size_t bin = slot * S + k;
      const double values[4] = {x1.real(), x1.imag(), x2.real(), x2.imag()};
      for (int32_t i = 0; i < 2 * rf; i++) {
        if (!float_bins_.empty()) float_bins_[bin * 2 * rf + i] = static_cast<float>(values[i]);
        if (!int16_bins_.empty())
          int16_bins_[bin * 2 * rf + i] = static_cast<int16_t>(std::lround(std::clamp(values[i] * 16, -32767.0, 32767.0)));
      }
      const double scale = int16_bins_.empty() ? 1 : 256;
      if (rf == 1) {
        power_[bin] = static_cast<float>(std::norm(x1) * scale);
      } else {
        const std::complex<double> cross = x1 * std::conj(x2);
        float* m = &power_[4 * bin];
        m[0] = static_cast<float>(std::norm(x1) * scale);
        m[1] = static_cast<float>(std::norm(x2) * scale);
        m[2] = static_cast<float>(cross.imag() * scale);
        m[3] = static_cast<float>(cross.real() * scale);
      }
    }
  }

  AfcSourceShape shape_;
  AfcGeometry geometry_;
  std::mt19937 random_{20261227};
  int64_t count_ = 0;
  std::vector<float> power_, float_bins_, freq_, mid_, step_, adjust_, sig_, noise_, peak_, fit_;
  std::vector<int16_t> int16_bins_, navg_;
};
