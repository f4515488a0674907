// The whole receiver at 10 MS/s I/Q, 16-bit, in real time: the CW mode's
// wideband chain (the portable "Radix 2 DIF C" fft1, 0 workers), one CW
// channel through mix1, fft3, the baseband filter and the detector, and
// the RX output at the output rate divider 8. The processor time of the
// chain's threads per round of input, over that of a peer doing the same
// work on one thread: the FFTW chain, and for the channel liquid-dsp's
// oscillator and decimator down to the baseband rate, its channel filter
// and its interpolator up to the output rate, then the BFO and 16-bit
// stereo frames. The two in alternating rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

// Before liquid.h: its complex type is then std::complex.
#include <liquid/liquid.h>
// The test helpers of the receive chain report through GoogleTest.
#include <gtest/gtest.h>

#include "fftw_chain.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "app/mode_parameters.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/screen_thread.h"
#include "graphs/wg_mouse.h"
#include "graphs/wide_graph.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "narrowband/receive_chain.h"
#include "peer_rounds.h"
#include "platform/thread.h"
#include "support.h"
#include "synthetic_input.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int32_t RATE = 10000000;
// The output rate that gives the divider 8 at the CW mode's baseband rate
// for this input (4883 Hz).
constexpr int32_t OUTPUT_RATE = 192000;
constexpr double CHANNEL_HZ = 1234567;
constexpr double ROUND_SECONDS = 1;

std::vector<uint8_t> output_ring(1 << 16);

// The RX output as its thread runs it, without a device: it follows the
// narrowband thread's commands, and while running fills the ring as long as
// a block of detector output waits, the device taking all that was written.
void run_output() {
  constexpr int32_t self = THREAD_RXDA;
  thread_status[self] = THRSTAT_RUNNING;
  for (;;) {
    const int32_t command = thread_command[self];
    if (command == THRCMD_STOP || kill_all_flag) break;
    if (command == THRCMD_PAUSE) {
      thread_status[self] = THRSTAT_PAUSED;
      sleep_us(1000);
      continue;
    }
    if (command == THRCMD_IDLE) {
      thread_status[self] = THRSTAT_IDLE;
      wait_event(EVENT_DA_START);
      continue;
    }
    if (thread_status[self] != THRSTAT_RUNNING) {
      // Started after an idle spell; before the first pause it waits.
      if (thread_status[self] != THRSTAT_IDLE) {
        sleep_us(1000);
        continue;
      }
      const float ratio = output_baseband_ratio > 0 ? output_baseband_ratio : 1;
      da_block_points = std::max(16, static_cast<int32_t>(snd[RXDA].block_bytes / (2 * ratio)));
      da_min_points = std::max(static_cast<int32_t>(1 + 1 / ratio), da_block_points / 16);
      // The ring starts empty two points behind the baseband taken so far.
      rxda_write_pos = 0;
      rxda_read_pos = 0;
      da_baseb_pos = static_cast<float>((baseb_output_index + baseb_size - 2) & baseb_mask);
      clear_rx_output_filters();
      thread_status[self] = THRSTAT_RUNNING;
    }
    wait_event(EVENT_BASEB_DATA);
    for (;;) {
      const int32_t taken = baseb_output_index;
      rxda_read_pos = rxda_write_pos.load();
      fill_rxda_ring();
      if (baseb_output_index == taken || thread_command[self] != THRCMD_RUN ||
          ((baseb_write_index - baseb_output_index + baseb_size) & baseb_mask) <= da_block_points)
        break;
    }
  }
  thread_status[self] = THRSTAT_RETURNED;
  while (thread_command[self] != THRCMD_NONE && !kill_all_flag) sleep_us(1000);
}

// The CW mode for the input, sized and allocated by the program, with the
// baseband graph's record as its window would have it.
bool make_receiver() {
  clear_global_state();
  start_clock();
  create_mode_events();
  reset_mode_ui(IQ_DATA, 1, RATE);
  ui.max_dma_rate = 1000;
  ui.rx_min_da_bytes = 2;
  ui.rx_max_da_bytes = 2;
  ui.max_blocked_cpus = 8;
  rx_mode = MODE_CW;
  mode_exit_code = 0;
  // The mode's defaults with the mixer narrowed for the input rate, as the
  // program sets them.
  set_genparm_defaults();
  genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  genparm[GENPARM_FIRST_FFT_THREADS] = 0;
  genparm[GENPARM_OUTPUT_SPEED] = OUTPUT_RATE;
  screen_width = 1024;
  screen_height = 768;
  text_width = 8;
  text_height = 16;
  no_of_processors = 4;
  compute_rx_buffer_sizes();
  if (mode_exit_code != 0) return false;
  allocate_rx_buffers(1);
  if (mode_exit_code != 0 || fft1_block == nullptr) return false;
  wg_par = WgParRecord{};
  wg_par.avg1num = 4;
  wg_par.spek_avgnum = 32;
  wg_par.waterfall_avgnum = 16;
  wg_par.xpoints = fft1_size;
  wg_par.xpoints_per_pixel = 1;
  wg_par.pixels_per_xpoint = 1;
  wg_avg_groups = 8;
  set_fft1_passband();
  mix1_lowest_freq = fft1_hz_per_bin * (fft1_first_bin + 1);
  mix1_highest_freq = fft1_hz_per_bin * (fft1_last_bin - 1);
  snd[RXDA] = SndStream{};
  snd[RXDA].block_frames = 1024;
  snd[RXDA].block_bytes = 4096;
  rxda_buffer = output_ring.data();
  rxda_buffer_size = static_cast<int32_t>(output_ring.size());
  rxda_mask = rxda_buffer_size - 1;
  narrowband_clock = current_time;
  ReceiveChain::build_baseband_graph();
  bg_pending.output_channels = 2;
  return true;
}

// The threads in the mode runner's order. The input comes from the
// benchmark's own thread, so that it stops while the peer runs.
void start_receiver() {
  thread_bodies[THREAD_SCRE] = idle_screen_thread;
  thread_bodies[THREAD_RXDA] = run_output;
  SyntheticSignal signal;
  signal.tones = {{CHANNEL_HZ + 700, 3000}, {-RATE / 5.0, 300}};
  signal.noise_rms = 10;
  set_synthetic_input(signal, SyntheticPacing::real_time);
  start_thread(THREAD_NDSP);
  start_thread(THREAD_WDSP);
  start_thread(THREAD_SCRE);
  start_thread(THREAD_RXDA);
  mode_threads_started = 1;
}

// Input blocks written and completed at the input rate for `seconds`.
void feed_in_real_time(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  const double block_seconds = static_cast<double>(snd[RXAD].block_frames) / RATE;
  int64_t fed = 0;
  for (;;) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (now >= seconds) break;
    const int64_t due = static_cast<int64_t>(now / block_seconds) + 1;
    if (due > fed) {
      feed_synthetic_blocks(due - fed);
      fed = due;
    }
    sleep_us(500);
  }
}

void end_receiver(ReceiveChain& chain) {
  chain.stop();
  thread_bodies[THREAD_SCRE] = run_screen_thread;
  thread_bodies[THREAD_RXDA] = run_rxda_thread;
  fft3_memory = free_if_set(fft3_memory);
  baseb_memory = free_if_set(baseb_memory);
  baseb_fft_size = -1;
  rxda_buffer = nullptr;
  rxda_buffer_size = 0;
  free_rx_buffers();
  close_mode_events();
}

// Processor seconds of the receiver's own threads.
double receiver_cpu_seconds() {
  double seconds = 0;
  for (int32_t n : {THREAD_WDSP, THREAD_F1C1, THREAD_NDSP, THREAD_RXDA})
    if (thread_handle(n)) seconds += platform::thread_cpu_seconds(thread_handle(n));
  return seconds;
}

// The channel done plainly: the oscillator and decimator from the input
// rate to the baseband rate, the channel filter, the interpolator to the
// output rate, the BFO and 16-bit stereo frames.
class LiquidChannel {
 public:
  LiquidChannel(double baseband_rate, double filter_hz)
      : nco_(nco_crcf_create(LIQUID_NCO)),
        decimator_(msresamp_crcf_create(static_cast<float>(baseband_rate / RATE), 60)),
        filter_(firfilt_crcf_create_kaiser(63, static_cast<float>(filter_hz / baseband_rate), 60, 0)),
        interpolator_(msresamp_crcf_create(static_cast<float>(OUTPUT_RATE / baseband_rate), 60)) {
    nco_crcf_set_frequency(nco_, static_cast<float>(2 * M_PI * CHANNEL_HZ / RATE));
    const float angle = static_cast<float>(2 * M_PI * 700.0 / OUTPUT_RATE);
    bfo_step_ = {std::cos(angle), std::sin(angle)};
  }
  ~LiquidChannel() {
    msresamp_crcf_destroy(interpolator_);
    firfilt_crcf_destroy(filter_);
    msresamp_crcf_destroy(decimator_);
    nco_crcf_destroy(nco_);
  }
  LiquidChannel(const LiquidChannel&) = delete;
  LiquidChannel& operator=(const LiquidChannel&) = delete;

  // `frames` input frames from the timf1 ring, from where the last call
  // stopped, in pieces of one input block.
  void run(int64_t frames) {
    const int16_t* v = reinterpret_cast<const int16_t*>(timf1_buf);
    const int32_t mask = timf1_mask / 2;
    const int32_t piece = snd[RXAD].block_frames;
    input_.resize(piece);
    for (int64_t f = 0; f < frames; f += piece) {
      for (int32_t i = 0; i < piece; i++) {
        const int32_t at = (read_ + 2 * i) & mask;
        input_[i] = {static_cast<float>(v[at]), static_cast<float>(v[at + 1])};
      }
      read_ = (read_ + 2 * piece) & mask;
      nco_crcf_mix_block_down(nco_, input_.data(), input_.data(), piece);
      decimated_.resize(piece);
      unsigned int made = 0;
      msresamp_crcf_execute(decimator_, input_.data(), piece, decimated_.data(), &made);
      firfilt_crcf_execute_block(filter_, decimated_.data(), made, decimated_.data());
      interpolated_.resize(static_cast<size_t>(made) * (OUTPUT_RATE / 1000) + 64);
      unsigned int out = 0;
      msresamp_crcf_execute(interpolator_, decimated_.data(), made, interpolated_.data(), &out);
      frames_.resize(2 * out);
      for (unsigned int i = 0; i < out; i++) {
        bfo_ *= bfo_step_;
        const std::complex<float> y = interpolated_[i];
        frames_[2 * i] = static_cast<int16_t>(std::clamp(bfo_.real() * y.imag() + bfo_.imag() * y.real(), -32000.0f, 32000.0f));
        frames_[2 * i + 1] =
            static_cast<int16_t>(std::clamp(bfo_.imag() * y.imag() - bfo_.real() * y.real(), -32000.0f, 32000.0f));
      }
      bfo_ /= std::abs(bfo_);
      benchmark::DoNotOptimize(frames_.data());
    }
  }

 private:
  nco_crcf nco_;
  msresamp_crcf decimator_;
  firfilt_crcf filter_;
  msresamp_crcf interpolator_;
  std::vector<std::complex<float>> input_, decimated_, interpolated_;
  std::vector<int16_t> frames_;
  std::complex<float> bfo_{1, 0}, bfo_step_;
  int32_t read_ = 0;
};

void run_receiver(benchmark::State& state) {
  if (!make_receiver()) {
    state.SkipWithError("the receiver could not be made");
    return;
  }
  ReceiveChain chain;
  start_receiver();
  ReceiveChain::pick(CHANNEL_HZ + RATE / 2.0);
  // Until the channel plays.
  feed_in_real_time(2);
  if (narrowband_state != NB_RUNNING || output_rate_divider != 8) {
    state.SkipWithError(("the channel did not start at the divider 8 (state " + std::to_string(narrowband_state) +
                         ", divider " + std::to_string(output_rate_divider) + ", baseband " +
                         std::to_string(baseband_sampling_speed) + " Hz, ratio " + std::to_string(output_baseband_ratio) +
                         ")")
                            .c_str());
    end_receiver(chain);
    return;
  }
  FftwChain wideband(1, false, wg_par.avg1num, wg_avg_groups);
  LiquidChannel channel(baseband_sampling_speed, bg_par.filter_flat + bg_par.filter_curved);
  const int64_t round_frames = static_cast<int64_t>(ROUND_SECONDS * RATE);
  PeerRatios ratios;
  double ours_total = 0;
  for (auto _ : state) {
    const double before = receiver_cpu_seconds();
    feed_in_real_time(ROUND_SECONDS);
    const double ours = receiver_cpu_seconds() - before;
    const double start = thread_cpu_seconds();
    wideband.run(round_frames);
    channel.run(round_frames);
    ratios.add(ours, thread_cpu_seconds() - start);
    state.SetIterationTime(ours);
    ours_total += ours;
  }
  state.counters["cpu_per_signal_second"] = ours_total / (ROUND_SECONDS * state.iterations());
  ratios.report(state);
  state.SetLabel("CW, fft1 " + std::to_string(fft1_size) + ", baseband " +
                 std::to_string(static_cast<int32_t>(baseband_sampling_speed)) + " Hz, output " +
                 std::to_string(OUTPUT_RATE) + " Hz / divider " + std::to_string(output_rate_divider));
  end_receiver(chain);
}

// The mode writes its parameter files where it runs.
void Receiver(benchmark::State& state) {
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  run_receiver(state);
  std::filesystem::current_path(previous_dir);
}

BENCHMARK(Receiver)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
