// The second-FFT part of a small chain: timf2, its power, the back
// transform's arrays, the fft2 ring and tables, on top of ChainFixture.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "chain_fixture.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "narrowband/baseband_filter.h"
#include "wideband/back_transform.h"
#include "wideband/fft2_step.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_tables.h"
#include "wideband/selective_limiter.h"
#include "wideband/timf2_fft2_threads.h"

struct SecondFftShape {
  int32_t fft1_size = 64;
  int32_t fft2_size = 256;
  int32_t rf_channels = 1;
  int32_t timf2_samples = 1024;
  // Overlap of the fft1 transforms in points.
  int32_t interleave = 0;
  int32_t version = 0;
  // "Second forward FFT att. N" of the 16-bit versions.
  int32_t fft2_att = 2;
  int32_t processors = 2;
  int32_t stored_transforms = 16;
  // int16 timf2: with the 16-bit backward transform (rows 12 and 14), or
  // with the portable one, as an MMX fft2 has it.
  bool int16_timf2 = false;
  bool back_mmx = false;
};

class SecondFftChain {
 public:
  ChainFixture chain;

  void build(const SecondFftShape& s) {
    ChainShape c;
    c.fft1_size = s.fft1_size;
    c.rf_channels = s.rf_channels;
    c.second_fft = true;
    c.fft2_size = s.fft2_size;
    c.new_points = s.fft1_size - s.interleave;
    c.processors = s.processors;
    c.stored_transforms = s.stored_transforms;
    chain.build(c);
    const int32_t ch = s.rf_channels;
    const int32_t n1 = s.fft1_size, n2 = s.fft2_size;
    interleave_points = s.interleave;
    genparm[GENPARM_SECOND_FFT_VERSION] = s.version;
    genparm[GENPARM_SECOND_FFT_WINDOW] = 0;
    genparm[GENPARM_SECOND_FFT_ATT] = s.fft2_att;
    genparm[GENPARM_FIRST_BACKWARD_FFT_ATT] = 2;
    back_fft_att = 2;
    back_fft_yield = 0;
    fft2_n = log2_of_power_of_two(n2);
    fft2_mmx_switch_pass = fft2_n - s.fft2_att - 1;
    fft2_new_points = n2 / 2;
    fft2_stored_transforms = 4;
    fft2_slot_mask = 3;
    fft2_passes_per_step = 2;
    fft2_yield = 0;
    fft2_state = -1;
    fft2_index = 0;
    fft2_last_index = 3;
    fft2_valid_count = 0;
    hg_spectrum_count = 0;
    timf2_samples = s.timf2_samples;
    timf2_values = 4 * ch * s.timf2_samples;
    timf2_mask = timf2_values - 1;
    timf2_sample_mask = s.timf2_samples - 1;
    timf2_step = 4 * ch * (n1 - s.interleave);
    timf2_wr = 0;
    timf2_fft2_rd = 0;
    timf2_limited = 0;
    timf2_block_floats = 0;
    timf2_block_wr = 0;
    timf2_block_rd = 0;
    weak_fraction = 0.75f;
    hg_par = HgParRecord{};
    hg_par.spek_avgnum = 1000;
    wg_par.waterfall_avgnum = 1000;
    block_time = 0;
    ui.rx_ad_speed = 48000;
    transforms_per_second = 100;
    reset_limiter_state();
    // No statistics pass within a test's few transforms.
    sellim_stat_calls = 1000;
    timf2_max_power = 0;
    timf2_max_power_f = 0;
    timf2_display_pos = -1;
    blanker_span = 48;
    blanker_pulsewidth = 0;
    blanker_size = 0;

    if (s.int16_timf2) {
      use_int16_timf2(s);
    } else {
      hold(timf2_float, timf2_, timf2_values);
      hold(timf2_power, power_, s.timf2_samples);
      hold(back_input_float, input_, 4 * ch * n1);
    }
    output_.assign(4 * ch * n1, 0);
    chain.point(back_output, output_);
    back_bitrev_.assign(n1, 0);
    make_bitrev_table(0, fft1_n, n1, back_bitrev_.data());
    chain.point(back_bitrev, back_bitrev_);
    back_sincos_.assign(n1 / 2, SinCos{});
    make_sincos_table(1, n1, back_sincos_.data());
    chain.point(back_sincos, back_sincos_);
    inverse_window_.assign(n1 / 2 + 1, 1);
    chain.point(back_inverse_window, inverse_window_);
    fft2_.assign(4 * 2 * ch * n2, 0);
    chain.point(fft2_float, fft2_);
    fft2_power_.assign(4 * 4 * n2, 0);
    chain.point(fft2_power, fft2_power_);
    fft2_sum_.assign(n2, 0);
    chain.point(fft2_power_sum, fft2_sum_);
    fft2_sum2_.assign(4 * n2, 0);
    chain.point(fft2_power2_sum, fft2_sum2_);
    fft2_sincos_.assign(n2 / 2, SinCos{});
    make_sincos_table(1, n2, fft2_sincos_.data());
    chain.point(fft2_sincos, fft2_sincos_);
    fft2_bitrev_.assign(n2, 0);
    const Fft1Implementation& impl = fft_implementations[fft2_implementation_of(ch, s.version)];
    make_bitrev_table_i32(impl.kind2, fft2_n, n2, fft2_bitrev_.data());
    chain.point(fft2_bitrev_i32, fft2_bitrev_);
    // The 16-bit versions: int16 timf2 and bins, the bit reversal as byte
    // offsets of timf2 samples.
    timf2_int16_.assign(timf2_values, 0);
    chain.point(timf2_int16, timf2_int16_);
    fft2_int16_.assign(4 * 2 * ch * n2, 0);
    chain.point(fft2_int16, fft2_int16_);
    fft2_sincos16_.assign(n2 / 2, SinCos16{});
    make_sincos_table_int16(n2, fft2_sincos16_.data());
    chain.point(fft2_sincos_int16, fft2_sincos16_);
    if (impl.mmx) {
      for (int32_t& b : fft2_bitrev_) b *= 8 * ch;
      timf2_is_float = 0;
      fft2_is_mmx = 1;
    }
    flags_.assign(s.timf2_samples + 16, 0);
    chain.point(blanker_flags, flags_);
    block_power_.assign(64, -1);
    chain.point(timf2_block_power, block_power_);
    timf2_block_count = 32;
  }

  void release() { chain.release(); }

  float* sample(int32_t s) { return timf2_float + static_cast<int64_t>(s & timf2_sample_mask) * 4 * ui.rx_rf_channels; }
  int16_t* sample16(int32_t s) {
    return timf2_int16 + static_cast<int64_t>(s & timf2_sample_mask) * 4 * ui.rx_rf_channels;
  }
  // Value v of timf2 in both forms.
  template <class F>
  static void fill_timf2(F f) {
    for (int32_t v = 0; v < timf2_values; v++) {
      const auto x = f(v);
      timf2_float[v] = static_cast<float>(x);
      timf2_int16[v] = static_cast<int16_t>(x);
    }
  }

  // Bin m of channel ch of slot 0, float or int16 as the version stores it.
  static std::complex<double> bin(int32_t m, int32_t ch) {
    const int64_t v = int64_t{floats_per_bin} * m + 2 * ch;
    if (fft2_is_mmx) return {static_cast<double>(fft2_int16[v]), static_cast<double>(fft2_int16[v + 1])};
    return {fft2_float[v], fft2_float[v + 1]};
  }

  // One whole fft2 transform through the step machine.
  static void run_fft2() {
    fft2_state = 0;
    for (int32_t calls = 0; fft2_state != -1 && calls < 1000; calls++) step_fft2();
  }

 private:
  // The int16 rings and the tables of the 16-bit backward transform; the
  // inverse window entries at 1.0 (2^14), each held four times.
  void use_int16_timf2(const SecondFftShape& s) {
    const int32_t ch = s.rf_channels, n1 = s.fft1_size;
    timf2_is_float = 0;
    back_fft_is_mmx = s.back_mmx;
    fft2_is_mmx = !s.back_mmx;
    hold(timf2_int16, timf2_16_, timf2_values);
    hold(timf2_power_u32, power_u32_, s.timf2_samples);
    hold(back_input_int16, input_16_, 4 * ch * n1);
    hold(back_work_int16, work_16_, 4 * ch * n1);
    hold(back_sincos_int16, sincos_16_, n1 / 2);
    make_sincos_table_int16(n1, sincos_16_.data());
    hold(back_inverse_window_int16, window_16_, 4 * (n1 / 2 + 1), int16_t{16384});
  }

  // `count` values in `store`, which `global` points at until the release.
  template <class P, class T>
  void hold(P*& global, std::vector<T>& store, int64_t count, T value = T{}) {
    store.assign(static_cast<size_t>(count), value);
    chain.point(global, store);
  }

  std::vector<int16_t> timf2_16_, input_16_, work_16_, window_16_;
  std::vector<uint32_t> power_u32_;
  std::vector<SinCos16> sincos_16_;
  std::vector<float> timf2_, power_, input_, output_, inverse_window_, fft2_, fft2_power_, fft2_sum_, fft2_sum2_,
      block_power_;
  std::vector<uint16_t> back_bitrev_;
  std::vector<SinCos> back_sincos_, fft2_sincos_;
  std::vector<SinCos16> fft2_sincos16_;
  std::vector<int16_t> timf2_int16_, fft2_int16_;
  std::vector<int32_t> fft2_bitrev_;
  std::vector<uint8_t> flags_;
};
