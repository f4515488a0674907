// The wideband chain from the end of every input block to the corrected
// power rows, sized and allocated as a receive mode does it: samples of
// input per second, and the real-time factor (input rate / processing rate)
// for two inputs and several fft1 worker counts; and the processor time of
// the chain's threads over that of the same work done plainly with FFTW on
// one thread, the two in alternating rounds. With the second FFT the
// chain runs on to the fft2 slots, the selective limiter off or dumb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "fftw_chain.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "peer_rounds.h"
#include "synthetic_input.h"
#include "wideband/fft2_step.h"
#include "wideband/timf2_fft2_threads.h"
#include "wideband/chain_fixture.h"
#include "wideband/program_chain.h"

namespace {

struct Input {
  const char* name;
  int32_t rate;
  int32_t rf_channels;
  bool dword;
};

const Input inputs[] = {
    {"2 x 192 kHz I/Q 32-bit", 192000, 2, true},
    {"10 MS/s I/Q 16-bit", 10000000, 1, false},
};

// The chain sized and allocated by the program for the input; false with
// the state marked when the program refused the settings.
bool make_chain(benchmark::State& state, const Input& in, int32_t workers, bool second_fft) {
  // Every stage's state at its start value.
  ChainFixture fixture;
  fixture.build(ChainShape{});
  fixture.release();
  ProgramChain program;
  program.rf_channels = in.rf_channels;
  program.rate = in.rate;
  program.dword = in.dword;
  program.workers = workers;
  program.processors = std::max(2, workers + 1);
  program.second_fft = second_fft;
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  const bool made = make_program_chain(program);
  std::filesystem::current_path(previous_dir);
  if (!made) state.SkipWithError("the chain could not be made");
  return made;
}

void start_chain(const Input& in) {
  SyntheticSignal signal;
  signal.tones = {{in.rate / 7.0, 3000}, {-in.rate / 5.0, 30}};
  signal.noise_rms = 10;
  set_synthetic_input(signal, SyntheticPacing::as_fast_as_taken);
  start_thread(THREAD_WDSP);
  // Until the thread has started its companions and taken its first block.
  while (fft1_corr_index < 1) feed_synthetic_blocks(1);
}

int64_t blocks_per_round() { return std::max<int64_t>(16, 4000000 / snd[RXAD].block_frames); }

// Everything fed is transformed and corrected, and with the second FFT
// back-transformed, limited and transformed again.
void wait_for_chain() {
  const bool second_fft = fft2_size > 0;
  while (((timf1_ready - timf1_fft1_rd + timf1_bytes) & timf1_mask) >= timf1_blockbytes ||
         fft1_corr_index != fft1_wr_index ||
         (second_fft && timf2_unread_values() >= 4 * ui.rx_rf_channels * fft2_size))
    yield_thread();
}

void report_rate(benchmark::State& state, const Input& in, int64_t frames, double seconds, const std::string& what) {
  stop_thread(THREAD_WDSP);
  const double rate = frames / seconds;
  state.counters["samples_per_s"] = rate;
  state.counters["real_time_factor"] = in.rate / rate;
  state.SetLabel(std::string(in.name) + ", fft1 " + std::to_string(fft1_size) + what + ", block " +
                 std::to_string(snd[RXAD].block_frames) + ", " + std::to_string(fft1_worker_count) + " workers");
  end_program_chain();
}

void WidebandChain(benchmark::State& state) {
  const Input& in = inputs[state.range(0)];
  const int32_t workers = static_cast<int32_t>(state.range(1));
  if (!make_chain(state, in, workers, false)) return;
  start_chain(in);
  FftwChain peer(in.rf_channels, in.dword, wg_par.avg1num, wg_avg_groups);
  PeerRatios ratios;
  const int64_t blocks = blocks_per_round();
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // The chain's threads: the process less this thread, which feeds.
    const double feeder = thread_cpu_seconds(), process = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    feed_synthetic_blocks(blocks);
    wait_for_chain();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ours = (process_cpu_seconds() - process) - (thread_cpu_seconds() - feeder);
    const double peer_start = thread_cpu_seconds();
    peer.run(blocks * snd[RXAD].block_frames);
    ratios.add(ours, thread_cpu_seconds() - peer_start);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    frames += blocks * snd[RXAD].block_frames;
  }
  ratios.report(state);
  report_rate(state, in, frames, seconds, "");
}

// The same chain with the second FFT, up to the fft2 slots: the wideband
// thread, Tf2 (correction, back transform, limiter) and fft2, with the
// selective limiter off or the dumb one scanning at a limit above the
// signal.
void WidebandChainSecondFft(benchmark::State& state) {
  const Input& in = inputs[state.range(0)];
  const bool dumb = state.range(1) != 0;
  if (!make_chain(state, in, 0, true)) return;
  hg_par.mode_dumb = dumb ? 2 : 0;
  hg_par.limit_dumb = 1 << 30;
  start_chain(in);
  const int64_t blocks = blocks_per_round();
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    feed_synthetic_blocks(blocks);
    wait_for_chain();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    frames += blocks * snd[RXAD].block_frames;
  }
  report_rate(state, in, frames, seconds,
              ", fft2 " + std::to_string(fft2_size) + (dumb ? ", dumb limiter" : ", limiter off"));
}

// Rounds of 4 million input frames: enough of them for the peer's ratio.
BENCHMARK(WidebandChain)
    ->ArgsProduct({{0, 1}, {0, 1, 3, 6}})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(WidebandChainSecondFft)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
