// The wideband chain from the end of every input block to the corrected
// power rows, sized and allocated as a receive mode does it: samples of
// input per second, and the real-time factor (input rate / processing rate)
// for two inputs and several fft1 worker counts; and the processor time of
// the chain's threads over that of the same work done plainly with FFTW on
// one thread, the two in alternating rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "fftw_chain.h"
#include "frame/threads.h"
#include "peer_rounds.h"
#include "synthetic_input.h"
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

void WidebandChain(benchmark::State& state) {
  const Input& in = inputs[state.range(0)];
  const int32_t workers = static_cast<int32_t>(state.range(1));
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
  const std::filesystem::path previous_dir = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  const bool made = make_program_chain(program);
  std::filesystem::current_path(previous_dir);
  if (!made) {
    state.SkipWithError("the chain could not be made");
    return;
  }
  SyntheticSignal signal;
  signal.tones = {{in.rate / 7.0, 3000}, {-in.rate / 5.0, 30}};
  signal.noise_rms = 10;
  set_synthetic_input(signal, SyntheticPacing::as_fast_as_taken);
  start_thread(THREAD_WDSP);
  // Until the thread has started its companions and taken its first block.
  while (fft1_corr_index < 1) feed_synthetic_blocks(1);

  FftwChain peer(in.rf_channels, in.dword, wg_par.avg1num, wg_avg_groups);
  PeerRatios ratios;
  const int64_t blocks = std::max<int64_t>(16, 4000000 / snd[RXAD].block_frames);
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    // The chain's threads: the process less this thread, which feeds.
    const double feeder = thread_cpu_seconds(), process = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    feed_synthetic_blocks(blocks);
    // Everything fed is transformed and corrected.
    while (((timf1_ready - timf1_fft1_rd + timf1_bytes) & timf1_mask) >= timf1_blockbytes ||
           fft1_corr_index != fft1_wr_index)
      yield_thread();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ours = (process_cpu_seconds() - process) - (thread_cpu_seconds() - feeder);
    const double peer_start = thread_cpu_seconds();
    peer.run(blocks * snd[RXAD].block_frames);
    ratios.add(ours, thread_cpu_seconds() - peer_start);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    frames += blocks * snd[RXAD].block_frames;
  }
  stop_thread(THREAD_WDSP);
  const double rate = frames / seconds;
  state.counters["samples_per_s"] = rate;
  state.counters["real_time_factor"] = in.rate / rate;
  ratios.report(state);
  state.SetLabel(std::string(in.name) + ", fft1 " + std::to_string(fft1_size) + ", block " +
                 std::to_string(snd[RXAD].block_frames) + ", " + std::to_string(fft1_worker_count) + " workers");
  end_program_chain();
}

// Rounds of 4 million input frames: enough of them for the peer's ratio.
BENCHMARK(WidebandChain)
    ->ArgsProduct({{0, 1}, {0, 1, 3, 6}})
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
