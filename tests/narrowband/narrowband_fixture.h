// The narrowband stages without their threads: a first-FFT source ring of
// synthetic spectra, the mixer's tables, timf3, and the fft3 and baseband
// set-up run as the baseband graph runs them. Every global the stages touch
// starts from a known value.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/memalloc.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/smeter_graph.h"
#include "graphs/wide_graph.h"
#include "io/network.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/afc.h"
#include "narrowband/agc.h"
#include "narrowband/baseband.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/baseband_levels.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "support.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

using cfloat = std::complex<double>;

struct StageShape {
  int32_t rf = 1;
  int32_t fft1_size = 4096;
  int32_t reduction = 4;  // mix1 size = fft1_size >> reduction
  double input_rate = 48000;
  int32_t source_window = 3;
  int32_t third_window = 3;
  int32_t stored = 64;
  int32_t mode = MODE_CW;
  float flat = 250;
  float curved = 50;
  int32_t fir = 1;  // bg "Filter FIR/FFT"
  int32_t agc = 1;
  int32_t morse = 0;
  int32_t graph_width = 400;
  int32_t channels = 1;
  int32_t coherent = 0;  // pending coherent mode
};

class NarrowbandStages {
 public:
  void build(const StageShape& s) {
    shape_ = s;
    clear_global_state();
    tmverr_code = 0;
    text_width = 8;
    text_height = 16;
    const int32_t fp = 2 * s.rf;
    ui = UiParams{};
    ui.rx_rf_channels = s.rf;
    ui.rx_ad_speed = static_cast<int32_t>(s.input_rate);
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    ui.max_blocked_cpus = 8;
    rx_mode = s.mode;
    genparm = GenparmRecord{};
    genparm[GENPARM_FIRST_FFT_WINDOW] = s.source_window;
    genparm[GENPARM_THIRD_FFT_WINDOW] = s.third_window;
    genparm[GENPARM_BASEBAND_STORAGE_TIME] = 4;
    genparm[GENPARM_OUTPUT_SPEED] = 48000;
    genparm[GENPARM_OUTPUT_DELAY_MARGIN] = 100;
    genparm[GENPARM_MIX1_CHANNELS] = s.channels;
    genparm[GENPARM_ENABLE_MORSE_DECODING] = s.morse;
    snd[RXDA] = SndStream{};
    snd[RXDA].block_frames = 1024;

    floats_per_bin = fp;
    fft1_size = s.fft1_size;
    fft1_n = log2_of(fft1_size);
    fft1_bandwidth = static_cast<float>(s.input_rate);
    fft1_hz_per_bin = static_cast<float>(s.input_rate / fft1_size);
    fft1_first_bin = 0;
    fft1_last_bin = fft1_size - 1;
    mix1_bins_per_hz = 1 / fft1_hz_per_bin;
    mix1_lowest_freq = fft1_hz_per_bin;
    mix1_highest_freq = static_cast<float>(s.input_rate - fft1_hz_per_bin);

    const int32_t d = fft1_size >> s.reduction;
    const int32_t overlap = static_cast<int32_t>(window_overlap_factor(s.source_window) * d) & ~1;
    mix1.size = static_cast<uint32_t>(d);
    mix1.n = static_cast<uint32_t>(log2_of(d));
    mix1.overlap_points = static_cast<uint32_t>(overlap);
    mix1.new_points = static_cast<uint32_t>(d - overlap);
    mix1_window_.assign(d / 2 + 1, 0);
    mix1_fade_old_.assign(d, 0);
    mix1_fade_new_.assign(d, 0);
    mix1_sincos_.assign(d / 2, SinCos{});
    mix1_bitrev_.assign(d, 0);
    mix1.window = mix1_window_.data();
    mix1.window_edge_cos = mix1_fade_old_.data();
    mix1.window_edge_sin = mix1_fade_new_.data();
    mix1.sincos = mix1_sincos_.data();
    mix1.bitrev = mix1_bitrev_.data();
    make_fft_window_tables(mix1, GENPARM_FIRST_FFT_WINDOW);
    freq_window_.assign(d / 2 + 1, 0);
    make_window(WINDOW_ERFC_EDGE, d, 4, freq_window_.data());
    mix1_freq_window = freq_window_.data();
    work_.assign(static_cast<size_t>(d) * fp, 0);
    mix1_work = work_.data();
    mix1_yield = 0;

    // The source: whole transforms of fft1_size bins, overlapping by the
    // mixer's overlap scaled up.
    source_new_ = fft1_size - overlap * (fft1_size / d);
    fft1_transform_floats = fft1_size * fp;
    fft1_stored_transforms = s.stored;
    fft1_slot_mask = s.stored - 1;
    fft1_mask = s.stored * fft1_transform_floats - 1;
    fft1_.assign(static_cast<size_t>(s.stored) * fft1_transform_floats, 0);
    fft1_buf = fft1_.data();
    fft1_seconds = static_cast<float>(source_new_ / s.input_rate);
    fft1_new_points = source_new_;
    fft1_transforms_per_call = 1;
    source_window_.assign(fft1_size, 1);
    if (s.source_window != 0) make_window(WINDOW_FULL, fft1_size, s.source_window, source_window_.data());
    sincos1_.assign(fft1_size / 2, SinCos{});
    bitrev1_.assign(fft1_size, 0);
    make_fft_tables(0, fft1_n, fft1_size, sincos1_.data(), bitrev1_.data());

    timf3_sampling_speed = static_cast<float>(fft1_hz_per_bin * d);
    timf3_size = 65536 * fp;
    timf3_.assign(static_cast<size_t>(timf3_size) * std::max(1, s.channels), 0);
    timf3_buf = timf3_.data();
    timf3_mask = timf3_size - 1;
    mix1_block_floats = fp * static_cast<int32_t>(mix1.new_points);
    for (int32_t c = 0; c < MIX1_CHANNELS_MAX; c++) {
      mix1_channel_freq[c] = -1;
      mix1_channel_bin[c] = -1;
      mix1_prev_bin[c] = 0;
      mix1_phase[c] = mix1_prev_phase[c] = mix1_phase_inc[c] = mix1_phase_step[c] = 0;
    }
    timf3_wr = 0;
    timf3_fft3_rd = 0;
    timf3_fir_rd = 0;
    place_mix1_fft1_read(0);
    fft1_corr_index = 0;
    source_count_ = 0;
    pg_current = PgParRecord{};
    pg_current.adapt = 1;
    pg_current.c1 = 1;
    xy_mode = coherent_mode = delay_mode = 0;
    bfo_in_use = s.mode == MODE_CW || s.mode == MODE_SSB || s.mode == MODE_WCW;
    narrowband_state = NB_RUNNING;
    mg_par = MgParRecord{};
    cg_par = CgParRecord{};
    for (auto& r : screen_request) r = 0;
  }

  // The baseband graph's part: its record, layout, fft3 and the filter.
  void build_baseband() {
    set_bg_defaults();
    bg_par.xleft = 0;
    bg_par.xright = shape_.graph_width + 6 * 8;
    bg_par.ytop = 0;
    bg_par.yborder = 100;
    bg_par.ybottom = 300;
    bg_par.fft3_avgnum = 4;
    bg_par.agc_flag = shape_.agc;
    bg_par.waterfall_avgnum = 5;
    bg_par.filter_fir_fft = shape_.fir;
    bg_par.squelch_point = 100;
    bg_par.filter_flat = shape_.flat;
    bg_par.filter_curved = shape_.curved;
    bg_par.db_per_pixel = 0.5f;
    bg_par.bandwidth = timf3_sampling_speed / 256;
    bg_par.bfo_freq = 700;
    bg_graph_left = 32;
    bg_graph_width = shape_.graph_width;
    bg_graph_right = bg_graph_left + bg_graph_width - 1;
    bg_waterfall_top = 20;
    bg_filter_top = 120;
    bg_spectrum_bottom = 260;
    bg_new_line_row = -1;
    bg_pending = BgPending{};
    bg_pending.agc_mode = shape_.agc;
    bg_pending.coherent_mode = shape_.coherent;
    bg_pending.output_bytes = 2;
    bg_pending.output_channels = 1;
    baseb_out_channels = 1;
    baseb_fft_size = -1;
    output_full_scale = 32000;
    bg_output_scale = 1;
    prepare_baseband_setup();
    set_agc_constants();
    make_fft3_buffers();
    make_baseband_filter();
    start_positions();
  }

  // Every reader at the start of the rings, as the narrowband restart
  // leaves them.
  void start_positions() {
    timf3_wr = 0;
    timf3_point_ = 0;
    timf3_fft3_rd = 0;
    timf3_fir_rd = 0;
    fft3_wr = 0;
    fft3_baseb_rd = 0;
    baseb_write_index = 0;
    baseb_output_index = 0;
    agc_rd = 0;
    baseb_block_index = 0;
    std::fill(timf3_.begin(), timf3_.end(), 0.0f);
  }

  void release() {
    thread_command[THREAD_RXDA] = THRCMD_NONE;
    free_memalloc_block(fft3_memory, fft3_memory_table);
    free_memalloc_block(baseb_memory, baseb_memory_table);
    baseb_memory_bytes = 0;
    baseb_fft_size = -1;
  }

  // One source transform of `signal` (one complex sample per RF channel
  // per input point) at the next slot; fft1_corr_index follows it.
  void put_source_transform(const std::function<void(int64_t, cfloat*)>& signal) {
    const int32_t n = fft1_size;
    const int32_t fp = floats_per_bin;
    const int32_t rf = fp / 2;
    std::vector<float> z(2 * static_cast<size_t>(n));
    float* slot = fft1_buf + static_cast<int64_t>(source_count_ & fft1_slot_mask) * fft1_transform_floats;
    const int64_t first = source_count_ * source_new_;
    for (int32_t c = 0; c < rf; c++) {
      for (int32_t p = 0; p < n; p++) {
        cfloat v[2];
        signal(first + p, v);
        z[2 * p] = static_cast<float>(v[c].real() * source_window_[p]);
        z[2 * p + 1] = static_cast<float>(v[c].imag() * source_window_[p]);
      }
      fft_radix2_dif_inv(n, fft1_n, z.data(), sincos1_.data(), bitrev1_.data(), 0);
      for (int32_t k = 0; k < n; k++) {
        slot[k * fp + 2 * c] = z[2 * k];
        slot[k * fp + 2 * c + 1] = z[2 * k + 1];
      }
    }
    source_count_++;
    fft1_corr_index = static_cast<int32_t>(source_count_ & fft1_slot_mask);
  }

  // A complex tone at `hz` above the start of the source spectrum; the
  // second RF channel gets it scaled by `b`.
  static std::function<void(int64_t, cfloat*)> tone(double hz, double amplitude, cfloat b = 0.5) {
    return [=](int64_t n, cfloat* v) {
      const double rate = ui.rx_ad_speed;
      const double phase = -2 * M_PI * hz * static_cast<double>(n) / rate;
      v[0] = amplitude * cfloat(std::cos(phase), std::sin(phase));
      v[1] = b * v[0];
    };
  }

  // The points of a channel's timf3 region from `from_point` on.
  std::vector<cfloat> timf3_points(int32_t channel, int32_t from_point, int32_t count, int32_t rf_channel = 0) const {
    std::vector<cfloat> out;
    const int32_t fp = floats_per_bin;
    const float* region = timf3_buf + static_cast<int64_t>(channel) * timf3_size;
    for (int32_t i = 0; i < count; i++) {
      const int64_t at = (static_cast<int64_t>(from_point + i) * fp + 2 * rf_channel) & timf3_mask;
      out.emplace_back(region[at], region[at + 1]);
    }
    return out;
  }

  int32_t source_new() const { return source_new_; }

  // Writes `points` timf3 points of `signal` (per RF channel) into channel
  // 0's region after those already there.
  void put_timf3(const std::function<void(int64_t, cfloat*)>& signal, int32_t points) {
    const int32_t fp = floats_per_bin;
    for (int32_t i = 0; i < points; i++, timf3_point_++) {
      cfloat v[2];
      signal(timf3_point_, v);
      float* at = timf3_buf + ((timf3_point_ * fp) & timf3_mask);
      for (int32_t c = 0; c < fp / 2; c++) {
        at[2 * c] = static_cast<float>(v[c].real());
        at[2 * c + 1] = static_cast<float>(v[c].imag());
      }
    }
    timf3_wr = static_cast<int32_t>((timf3_point_ * fp) & timf3_mask);
  }

  // A tone of `hz` in timf3 (the timf3 rate), the second RF channel scaled.
  static std::function<void(int64_t, cfloat*)> timf3_tone(double hz, double amplitude, cfloat b = 0.5) {
    return [=](int64_t n, cfloat* v) {
      const double phase = -2 * M_PI * hz * static_cast<double>(n) / timf3_sampling_speed;
      v[0] = amplitude * cfloat(std::cos(phase), std::sin(phase));
      v[1] = b * v[0];
    };
  }

  // fft3 and the baseband stage over everything timf3 holds, the output
  // side taking every point at once; `take` sees each call's new points.
  int32_t run_baseband(const std::function<void(int32_t first, int32_t count)>& take) {
    int32_t calls = 0;
    for (;;) {
      const int32_t unread = (timf3_wr - timf3_fft3_rd + timf3_mask + 1) & timf3_mask;
      if (unread < fft3_size * floats_per_bin) break;
      compute_fft3();
      const int32_t w = baseb_write_index;
      compute_baseband();
      take(w, static_cast<int32_t>(baseb_fft.new_points));
      baseb_output_index = baseb_write_index.load();
      calls++;
    }
    return calls;
  }

  // fft3 and the baseband stage for as long as timf3 holds a transform and
  // the baseband rings have room behind the RX output's reader.
  void run_chain() {
    for (;;) {
      const int32_t unread = (timf3_wr - timf3_fft3_rd + timf3_mask + 1) & timf3_mask;
      const int32_t room = (baseb_output_index - baseb_write_index + baseb_mask) & baseb_mask;
      if (unread < fft3_size * floats_per_bin || room <= 4 * baseb_fft_size) break;
      compute_fft3();
      compute_baseband();
    }
  }

  // The RX output as its thread starts it: an empty ring, its baseband
  // reader two points behind the stage's writer.
  static void start_output() {
    thread_command[THREAD_RXDA] = THRCMD_RUN;
    rxda_write_pos = 0;
    rxda_read_pos = 0;
    da_next_ratio = output_baseband_ratio;
    da_baseb_pos = static_cast<float>((baseb_write_index + baseb_size - 2) & baseb_mask);
    baseb_output_index = (baseb_write_index + baseb_size - 2) & baseb_mask;
    da_block_points = 64;
    da_min_points = 2;
    bfo_phasor = {1, 0};
    clear_rx_output_filters();
    set_output_limit_level();
  }

  // The frames the RX output makes of the baseband written so far, as the
  // device would take them: the first channel's samples.
  static void play(std::vector<int32_t>& samples) {
    fill_rxda_ring();
    const int32_t fs = rx_output_channels * rx_output_bytes;
    int32_t rd = rxda_read_pos;
    for (const int32_t wr = rxda_write_pos; rd != wr; rd = (rd + fs) & rxda_mask) {
      const uint8_t* b = rxda_buffer + rd;
      samples.push_back(rx_output_bytes == 2 ? static_cast<int16_t>(b[0] | b[1] << 8) : b[0] - 128);
    }
    rxda_read_pos = rd;
  }

  // The points of a complex ring from `first` on.
  static void append_points(std::vector<cfloat>& out, const float* ring, int32_t first, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
      const int32_t j = (first + i) & baseb_mask;
      out.emplace_back(ring[2 * j], ring[2 * j + 1]);
    }
  }

  static int32_t log2_of(int32_t v) {
    int32_t n = 0;
    while ((1 << n) < v) n++;
    return n;
  }

 private:
  StageShape shape_;
  int64_t source_count_ = 0;
  int64_t timf3_point_ = 0;
  int32_t source_new_ = 0;
  std::vector<float> mix1_window_, mix1_fade_old_, mix1_fade_new_, freq_window_, work_, fft1_, source_window_, timf3_;
  std::vector<SinCos> mix1_sincos_, sincos1_;
  std::vector<uint16_t> mix1_bitrev_, bitrev1_;
};

// How far a sequence is from one complex tone of `cycles_per_point`: the
// energy left after the best-fitting tone, relative to the whole, in dB.
inline double tone_residual_db(const std::vector<cfloat>& y, double cycles_per_point) {
  cfloat sum = 0;
  double total = 0;
  for (size_t m = 0; m < y.size(); m++) {
    sum += y[m] * std::polar(1.0, -2 * M_PI * cycles_per_point * static_cast<double>(m));
    total += std::norm(y[m]);
  }
  const cfloat c = sum / static_cast<double>(y.size());
  double rest = 0;
  for (size_t m = 0; m < y.size(); m++)
    rest += std::norm(y[m] - c * std::polar(1.0, 2 * M_PI * cycles_per_point * static_cast<double>(m)));
  return 10 * std::log10(std::max(rest, 1e-300) / std::max(total, 1e-300));
}

// The better of the two signs of a tone's frequency.
inline double best_tone_residual_db(const std::vector<cfloat>& y, double cycles_per_point) {
  return std::min(tone_residual_db(y, cycles_per_point), tone_residual_db(y, -cycles_per_point));
}
