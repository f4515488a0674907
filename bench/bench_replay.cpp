// The conversions of the stored sample formats that the replay applies to
// every block, in samples per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "io/replay.h"

namespace {

// Three conversions are timed in place: each pass puts fresh input at the front of a block and the
// call overwrites it with the result. The refill is inside the loop, so the rates include its
// cost.
constexpr int32_t BLOCK_BYTES = 65536;

void Bytes8ToInt16(benchmark::State& state) {
  std::vector<uint8_t> block(BLOCK_BYTES);
  for (auto _ : state) {
    // One-byte samples double in size: 32768 bytes in, 65536 out, the whole block.
    for (int32_t i = 0; i < BLOCK_BYTES / 2; i++) block[i] = static_cast<uint8_t>(i);
    replay_bytes_to_int16(block.data(), BLOCK_BYTES / 2);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * BLOCK_BYTES / 2);
}
BENCHMARK(Bytes8ToInt16);

void Pcm24ToInt32(benchmark::State& state) {
  std::vector<uint8_t> block(BLOCK_BYTES);
  for (auto _ : state) {
    // Three quarters of the block, 49152 bytes, are 16384 samples, which fill it at four bytes
    // each.
    for (int32_t i = 0; i < BLOCK_BYTES / 4 * 3; i++) block[i] = static_cast<uint8_t>(i);
    replay_pcm24_to_int32(block.data(), BLOCK_BYTES / 4 * 3);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * BLOCK_BYTES / 4);
}
BENCHMARK(Pcm24ToInt32);

void FloatToInt32(benchmark::State& state) {
  std::vector<float> values(BLOCK_BYTES / 4);
  for (size_t i = 0; i < values.size(); i++) values[i] = static_cast<float>(i % 2000) / 1000.0f - 1.0f;
  std::vector<uint8_t> block(BLOCK_BYTES);
  for (auto _ : state) {
    // Without this copy the second pass would read integers as floats.
    memcpy(block.data(), values.data(), BLOCK_BYTES);
    replay_float_to_int32(block.data(), BLOCK_BYTES);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * BLOCK_BYTES / 4);
}
BENCHMARK(FloatToInt32);

}  // namespace
