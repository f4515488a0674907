// The spur code without the threads: a ring of stored transforms of the
// kind the wideband side keeps (fft1 floats, or fft2 float or 16-bit bins,
// one or two RF channels) with their power rows, the spur table's arrays,
// and transforms made by windowing tones directly. As in the program's
// transforms, a tone at bin p turns its phase back by 2 pi p h per
// transform (h the hop as a fraction of the transform).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/spurs.h"
#include "support.h"
#include "wideband/fft1_correction.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

struct SpurRing {
  int32_t size = 512;       // S
  int32_t transforms = 64;  // N
  int32_t channels = 1;
  bool fft2 = false;
  bool int16 = false;
  int32_t navg = 8;
  float hop = 0.5f;
  int32_t window = 2;  // power of sin
  int32_t max_spurs = 20;
  int32_t mode = 2;
};

// A tone of the input: position in bins (may change per transform), its
// amplitude and phase, and per RF channel the factor of the second.
struct SpurTone {
  double bin;
  double amplitude;
  double phase = 0;
  double drift = 0;  // bins per transform, from the first transform on
  std::complex<double> channel2 = {0, 0};
};

class SpurFixture {
 public:
  void build(const SpurRing& r) {
    clear_global_state();
    ring_ = r;
    const int32_t v = 2 * r.channels;
    ui.rx_rf_channels = r.channels;
    ui.rx_ad_speed = 48000;
    genparm[GENPARM_ENABLE_SECOND_FFT] = r.fft2 ? 1 : 0;
    genparm[GENPARM_FIRST_FFT_WINDOW] = r.window;
    genparm[GENPARM_SECOND_FFT_WINDOW] = r.window;
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = r.mode;
    genparm[GENPARM_MAX_SPURS] = r.max_spurs;
    mix1_source_size = r.size;
    mix1_source_transforms = r.transforms;
    mix1_source_new_fraction = r.hop;
    fft1_size = r.fft2 ? r.size / 4 : r.size;
    fft2_size = r.size;
    floats_per_bin = v;
    fft1_transform_floats = v * r.size;
    fft2_is_mmx = r.int16 ? 1 : 0;
    const int64_t values = int64_t{v} * r.size * r.transforms;
    const int64_t power = int64_t{r.channels == 2 ? 4 : 1} * r.size * r.transforms;
    if (r.int16)
      point(fft2_int16, bins16_, values);
    else
      point(r.fft2 ? fft2_float : fft1_buf, bins_, values);
    if (r.fft2)
      point(fft2_power, power_, power);
    else
      point(r.channels == 2 ? fft1_stored_power2 : fft1_stored_power, power_, power);
    const int64_t m = r.max_spurs;
    point(spur_state, state_, m);
    point(spur_bin, bin_, m);
    for (auto* f : {&spur_phase, &spur_pstep, &spur_pacc, &spur_pacc_avg, &spur_amp, &spur_noise, &spur_pos})
      point(*f, floats_.emplace_back(), m);
    point(spur_pol, pol_, 3 * m);
    if (r.int16)
      point(spur_store_int16, store16_, 7 * v * r.transforms * m);
    else
      point(spur_store_float, store_, 7 * v * r.transforms * m);
    point(spur_camp, camp_, v * r.transforms * m);
    point(spur_tmpl, tmpl_, r.transforms * m);
    point(spur_detect, detect_, r.size);
    spur_navg = r.navg;
    const int32_t n = r.navg;
    spur_smooth_len = std::min(n / 3, 10);
    spur_max_pstep = static_cast<float>(r.hop * M_PI / n);
    spur_min_snr = static_cast<float>(1 / std::sqrt(n / 2.0));
    spur_keep = static_cast<float>((n / 2.0) / (n / 2.0 + 1));
    spur_gain = static_cast<float>(1 / (n / 2.0 + 1));
    double sumsq = 0;
    for (int32_t i = 0; i < n; i++) sumsq += (i - (n - 1) / 2.0) * (i - (n - 1) / 2.0);
    spur_sumsq = static_cast<float>(sumsq);
    spur_count = 0;
    spur_search_lo = 16;
    spur_search_hi = r.size - 17;
    spur_scan_pos = spur_search_lo + 4;
    narrowband_state = NB_NO_SIGNAL;
    wg_par = WgParRecord{};
    wg_par.avg1num = 1;
    hg_par = HgParRecord{};
    hg_par.spek_avgnum = 1;
    make_spur_template();
    window_.assign(r.size, 1.0f);
    if (r.window != 0) make_window(WINDOW_FULL, r.size, r.window, window_.data());
    produced_ = 0;
  }

  // The next transform of the ring made from the tones and noise; returns
  // its index, which becomes `spur_newest`.
  int32_t produce(const std::vector<SpurTone>& tones, double noise = 1.0) {
    const int32_t s = ring_.size;
    const int32_t slot = produced_ % ring_.transforms;
    const int32_t v = 2 * ring_.channels;
    std::vector<std::complex<double>> x(static_cast<size_t>(s) * ring_.channels);
    std::normal_distribution<double> gauss(0, noise);
    for (auto& z : x) z = {gauss(random_), gauss(random_)};
    const double n = produced_;
    for (const SpurTone& t : tones) {
      // The phase at the transform's start sums the steps of those before.
      const double p = t.bin + t.drift * n;
      const double start_phase = t.phase - 2 * M_PI * ring_.hop * (n * t.bin + t.drift * n * (n - 1) / 2);
      const int32_t centre = static_cast<int32_t>(p);
      for (int32_t k = std::max(0, centre - 12); k <= std::min(s - 1, centre + 12); k++) {
        std::complex<double> sum = 0;
        for (int32_t j = 0; j < s; j++) {
          const double a = 2 * M_PI * (static_cast<double>(k) - p) * j / s + start_phase;
          sum += double{window_[j]} * std::polar(1.0, a);
        }
        sum *= t.amplitude / s;
        x[k] += sum;
        if (ring_.channels == 2) x[s + k] += sum * t.channel2;
      }
    }
    for (int32_t k = 0; k < s; k++)
      for (int32_t c = 0; c < ring_.channels; c++) {
        const std::complex<double> z = x[static_cast<size_t>(c) * s + k];
        set_bin(slot, k, 2 * c, z.real());
        set_bin(slot, k, 2 * c + 1, z.imag());
      }
    power_row(slot);
    (void)v;
    spur_newest = slot;
    spur_tcount = ++produced_;
    return slot;
  }

  // As the producing step: the transform, then the cancellation pass.
  int32_t produce_and_cancel(const std::vector<SpurTone>& tones, double noise = 1.0) {
    const int32_t slot = produce(tones, noise);
    if (spur_count > 0) remove_spurs();
    power_row(slot);
    return slot;
  }

  std::complex<float> bin(int32_t slot, int32_t k, int32_t channel = 0) const {
    const int64_t i = (int64_t{slot} * ring_.size + k) * 2 * ring_.channels + 2 * channel;
    if (ring_.int16) return {float(bins16_[i]), float(bins16_[i + 1])};
    return {bins_[i], bins_[i + 1]};
  }
  double power(int32_t slot, int32_t k, int32_t channel = 0) const { return std::norm(bin(slot, k, channel)); }
  // Mean power of a bin over the last `count` transforms.
  double mean_power(int32_t k, int32_t count, int32_t channel = 0) const {
    double sum = 0;
    for (int32_t j = 0; j < count; j++) sum += power((produced_ - 1 - j) % ring_.transforms, k, channel);
    return sum / count;
  }
  int32_t produced() const { return produced_; }
  const SpurRing& ring() const { return ring_; }

 private:
  template <class P, class T>
  void point(P*& global, std::vector<T>& store, int64_t count) {
    store.assign(count, T{});
    global = store.data();
  }
  void set_bin(int32_t slot, int32_t k, int32_t c, double value) {
    const int64_t i = (int64_t{slot} * ring_.size + k) * 2 * ring_.channels + c;
    if (ring_.int16)
      bins16_[i] = static_cast<int16_t>(std::clamp(value, -32767.0, 32767.0));
    else
      bins_[i] = static_cast<float>(value);
  }
  void power_row(int32_t slot) {
    load_spur_source();
    for (int32_t k = 0; k + 7 <= ring_.size; k += 7) update_spur_window_power(slot, k);
    update_spur_window_power(slot, ring_.size - 7);
  }

  SpurRing ring_;
  std::vector<float> window_;
  std::vector<float> bins_, power_, pol_, store_, camp_, detect_;
  std::vector<int16_t> bins16_, store16_;
  std::vector<int32_t> state_, bin_, tmpl_;
  std::vector<std::vector<float>> floats_;
  std::mt19937 random_{2024};
  int32_t produced_ = 0;
};
