// A receive mode without windows for the threaded tests: the chain sized
// and allocated by the program's own routines, the synthetic input, the
// wideband and narrowband threads, an idle screen thread and a stand-in
// RX output that takes the detector output as the real one would.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/polarization.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/rx_input.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "support.h"
#include "synthetic_input.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

// The stand-in RX output thread: idles, pauses and starts on the commands
// the narrowband thread gives, and while running takes every block of
// detector output that `EVENT_BASEB_DATA` announces.
struct FakeRxOutput {
  std::atomic<int32_t> starts{0};
  std::atomic<int64_t> points_taken{0};
  std::mutex mutex;
  std::vector<std::complex<float>> taken;  // channel 0 of each point
  std::vector<size_t> start_points;       // where in `taken` each start began
  int64_t keep_limit = 0;
};
inline FakeRxOutput* fake_rx_output;

inline void run_fake_rx_output() {
  FakeRxOutput& out = *fake_rx_output;
  const int32_t n = THREAD_RXDA;
  thread_status[n] = THRSTAT_RUNNING;
  bool playing = false;
  for (;;) {
    const int32_t command = thread_command[n];
    if (command == THRCMD_STOP || kill_all_flag) break;
    if (command == THRCMD_PAUSE) {
      playing = false;
      thread_status[n] = THRSTAT_PAUSED;
      sleep_us(1000);
      continue;
    }
    if (command == THRCMD_IDLE) {
      playing = false;
      thread_status[n] = THRSTAT_IDLE;
      wait_event(EVENT_DA_START);
      continue;
    }
    if (!playing) {
      // Started by the narrowband thread after an idle spell; before the
      // first pause it only waits, as the real output does.
      if (thread_status[n] != THRSTAT_IDLE) {
        sleep_us(1000);
        continue;
      }
      playing = true;
      {
        std::lock_guard<std::mutex> lock(out.mutex);
        out.start_points.push_back(out.taken.size());
      }
      out.starts++;
      thread_status[n] = THRSTAT_RUNNING;
    }
    wait_event(EVENT_BASEB_DATA);
    const int32_t write = baseb_write_index.load(std::memory_order_acquire);
    int32_t read = baseb_output_index;
    int32_t unread = (write - read + baseb_size) & baseb_mask;
    while (unread >= da_block_points && thread_command[n] == THRCMD_RUN) {
      std::lock_guard<std::mutex> lock(out.mutex);
      for (int32_t i = 0; i < da_block_points; i++) {
        const int32_t j = (read + i) & baseb_mask;
        if (static_cast<int64_t>(out.taken.size()) < out.keep_limit)
          out.taken.emplace_back(baseb_output[2 * baseb_out_channels * j], baseb_output[2 * baseb_out_channels * j + 1]);
      }
      read = (read + da_block_points) & baseb_mask;
      baseb_output_index = read;
      baseb_points_made.fetch_sub(static_cast<float>(da_block_points));
      out.points_taken += da_block_points;
      unread -= da_block_points;
    }
  }
  thread_status[n] = THRSTAT_RETURNED;
  while (thread_command[n] != THRCMD_NONE && !kill_all_flag) sleep_us(1000);
}

inline void idle_screen_thread() { thread_body_idle(THREAD_SCRE); }

class ReceiveChain {
 public:
  // Sizes and allocates the chain of a mode for 48 kHz I/Q input;
  // `settings` changes the mode's parameters before the sizing.
  void build(int32_t mode, int32_t rate = 48000, const std::function<void()>& settings = {}) {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir(running_test_name()));
    clear_global_state();
    start_clock();
    create_mode_events();
    reset_mode_ui(IQ_DATA, 1, rate);
    ui.rx_min_da_bytes = 1;
    ui.rx_max_da_bytes = 2;
    ui.max_blocked_cpus = 8;
    rx_mode = mode;
    mode_exit_code = 0;
    use_mode_defaults(mode);
    genparm[GENPARM_FIRST_FFT_THREADS] = 0;
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
    genparm[GENPARM_AFC_LOCK_RANGE] = 0;
    genparm[GENPARM_MAX_SPURS] = 0;
    genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
    genparm[GENPARM_OUTPUT_SPEED] = 48000;
    if (settings) settings();
    screen_width = 1024;
    screen_height = 768;
    text_width = 8;
    text_height = 16;
    no_of_processors = 4;
    compute_rx_buffer_sizes();
    allocate_rx_buffers(1);
    ASSERT_EQ(mode_exit_code, 0);
    ASSERT_NE(fft1_block, nullptr);
    wg_par = WgParRecord{};
    wg_par.avg1num = 1;
    wg_par.spek_avgnum = 4;
    wg_par.waterfall_avgnum = 4;
    wg_par.xpoints = fft1_size;
    wg_par.xpoints_per_pixel = 1;
    wg_par.pixels_per_xpoint = 1;
    set_fft1_passband();
    mix1_lowest_freq = fft1_hz_per_bin * (fft1_first_bin + 1);
    mix1_highest_freq = fft1_hz_per_bin * (fft1_last_bin - 1);
    snd[RXDA] = SndStream{};
    snd[RXDA].block_frames = 1024;
    da_block_points = 64;
    realtime_checks_off = 0;
    narrowband_clock = current_time;
    build_baseband_graph();
    ASSERT_EQ(tmverr_code, 0);
  }

  // The baseband graph's record and layout as its window would have them.
  static void build_baseband_graph() {
    // The mode's own filter, BFO and AGC.
    set_bg_defaults();
    bg_par.xleft = 0;
    bg_par.xright = 450;
    bg_par.ytop = 0;
    bg_par.yborder = 100;
    bg_par.ybottom = 300;
    bg_par.fft3_avgnum = 4;
    bg_par.waterfall_avgnum = 5;
    bg_par.db_per_pixel = 0.5f;
    bg_par.bandwidth = timf3_sampling_speed / 256;
    bg_graph_left = 32;
    bg_graph_width = 400;
    bg_graph_right = bg_graph_left + bg_graph_width - 1;
    bg_waterfall_top = 20;
    bg_filter_top = 120;
    bg_spectrum_bottom = 260;
    bg_new_line_row = -1;
    bg_pending = BgPending{};
    bg_pending.agc_mode = bg_par.agc_flag;
    bg_pending.output_bytes = 2;
    bg_pending.output_channels = 1;
    bfo_in_use = rx_mode == MODE_CW || rx_mode == MODE_SSB || rx_mode == MODE_WCW;
    pg_current = PgParRecord{};
    pg_current.adapt = 1;
    pg_current.c1 = 1;
    output_full_scale = 32000;
    bg_output_scale = 1;
    baseb_fft_size = -1;
    init_bg_window();
  }

  // The threads in the mode runner's order; the output stand-in last.
  void start(const SyntheticSignal& signal, ThreadBody output_body = run_fake_rx_output) {
    fake_rx_output = &output_;
    output_.keep_limit = 1 << 22;
    thread_bodies[THREAD_SCRE] = idle_screen_thread;
    thread_bodies[THREAD_RXDA] = output_body;
    thread_bodies[THREAD_RXAD] = run_synthetic_input_thread;
    set_synthetic_input(signal, SyntheticPacing::real_time, 250);
    start_thread(THREAD_NDSP);
    start_thread(THREAD_WDSP);
    start_thread(THREAD_SCRE);
    start_thread(THREAD_RXAD);
    start_thread(THREAD_RXDA);
    mode_threads_started = 1;
  }

  void stop() {
    for (int32_t n : {THREAD_RXDA, THREAD_RXAD, THREAD_SCRE, THREAD_WDSP, THREAD_NDSP})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    mode_threads_started = 0;
  }

  void release() {
    stop();
    thread_bodies[THREAD_SCRE] = run_screen_thread;
    thread_bodies[THREAD_RXDA] = run_rxda_thread;
    thread_bodies[THREAD_RXAD] = run_rxad_thread;
    narrowband_clock = current_time;
    fft3_memory = free_if_set(fft3_memory);
    baseb_memory = free_if_set(baseb_memory);
    baseb_fft_size = -1;
    free_rx_buffers();
    close_mode_events();
    mode_exit_code = 0;
    realtime_checks_off = 0;
    std::filesystem::current_path(previous_dir_);
  }

  // Picks a frequency for the listening channel, as the wide graph does.
  static void pick(double hz) {
    set_mix1_frequency(0, static_cast<float>(hz));
    narrowband_setup_count++;
  }

  // The frequency (Hz above the source spectrum's start) of a synthetic
  // tone of `hz`, found as the peak of the first FFT's spectrum.
  static double source_frequency_of_peak() {
    int32_t peak = 0;
    for (int32_t k = 0; k < fft1_size; k++)
      if (fft1_power_sum[k] > fft1_power_sum[peak]) peak = k;
    return peak * static_cast<double>(fft1_hz_per_bin);
  }

  FakeRxOutput& output() { return output_; }

 private:
  FakeRxOutput output_;
  std::filesystem::path previous_dir_;
};
