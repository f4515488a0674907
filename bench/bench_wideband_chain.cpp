// The wideband chain from the end of every input block to the corrected
// power rows: samples of input per second, and the real-time factor (input
// rate / processing rate) for two inputs and several fft1 worker counts.
#include <benchmark/benchmark.h>

#include <chrono>

#include "frame/threads.h"
#include "synthetic_input.h"
#include "wideband/chain_fixture.h"

namespace {

struct Input {
  const char* name;
  int32_t rate;
  int32_t rf_channels;
  bool dword;
  int32_t fft1_size;
  int32_t block_frames;
  int32_t stored_transforms;
};

// Sizes as a receive mode with a 100 Hz first FFT bandwidth gets them.
const Input inputs[] = {
    {"2 x 192 kHz I/Q 32-bit", 192000, 2, true, 4096, 2048, 128},
    {"10 MS/s I/Q 16-bit", 10000000, 1, false, 65536, 32768, 64},
};

void WidebandChain(benchmark::State& state) {
  const Input& in = inputs[state.range(0)];
  const int32_t workers = static_cast<int32_t>(state.range(1));
  ChainShape shape;
  shape.fft1_size = in.fft1_size;
  shape.rf_channels = in.rf_channels;
  shape.dword = in.dword;
  shape.rate = in.rate;
  shape.block_frames = in.block_frames;
  shape.stored_transforms = in.stored_transforms;
  shape.power_rows = 16;
  shape.workers = workers;
  shape.processors = workers + 1 < 2 ? 2 : workers + 1;
  ChainFixture chain;
  chain.build(shape);
  if (!chain.use_fft1_version(0)) {
    state.SkipWithError("no fft1 implementation");
    return;
  }
  wg_par.avg1num = 4;
  wg_avg_groups = 8;
  SyntheticSignal signal;
  signal.tones = {{in.rate / 7.0, 3000}, {-in.rate / 5.0, 30}};
  signal.noise_rms = 10;
  set_synthetic_input(signal, SyntheticPacing::as_fast_as_taken);
  start_thread(THREAD_WDSP);
  // Until the thread has started its companions and taken its first block.
  while (fft1_corr_index < 1) feed_synthetic_blocks(1);

  const int64_t blocks = std::max<int64_t>(16, 4000000 / in.block_frames);
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    feed_synthetic_blocks(blocks);
    // Everything fed is transformed and corrected.
    while (((timf1_ready - timf1_fft1_rd + timf1_bytes) & timf1_mask) >= timf1_blockbytes ||
           fft1_corr_index != fft1_wr_index)
      yield_thread();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    frames += blocks * in.block_frames;
  }
  stop_thread(THREAD_WDSP);
  chain.release();
  const double rate = frames / seconds;
  state.counters["samples_per_s"] = rate;
  state.counters["real_time_factor"] = in.rate / rate;
  state.SetLabel(std::string(in.name) + ", " + std::to_string(workers) + " workers");
}

BENCHMARK(WidebandChain)
    ->ArgsProduct({{0, 1}, {0, 1, 3, 6}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
