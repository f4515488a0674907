// The radar thread's pulse step for one fft1 power row, against the time
// the row stands for (processor time over row time; below 1 it keeps up):
// an acquisition that scans the largest span of rows without finding a
// train, and a tracking step on an acquired train.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "graphs/radar_ring.h"

namespace {

// 48 kHz I/Q: rows of 4096 bins of 11.7 Hz, one a half transform (42.7 ms),
// in a ring of 1024 rows; a picture of 600 x 300.
constexpr int32_t SIZE = 4096;
constexpr int32_t ROWS = 1024;
constexpr float ROW_SECONDS = 0.5f * SIZE / 48000;

void per_row_time(benchmark::State& state, int64_t steps) {
  state.counters["real_time_factor"] = benchmark::Counter(static_cast<double>(steps) * ROW_SECONDS,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Noise only: every row scans the rows since the search start, here half
// the ring, and finds nothing.
void AcquisitionWithoutTrain(benchmark::State& state) {
  RadarRing ring;
  ring.use(SIZE, ROWS, 600, 300, ROW_SECONDS);
  std::fill(ring.power.begin(), ring.power.end(), 1.0f);
  const int32_t w = ring.mask() / 2;
  int64_t steps = 0;
  for (auto _ : state) {
    rg_tracker.start = (rg_tracker.row - w) & ring.mask();
    ring.feed(1);
    steps++;
  }
  state.SetLabel("span of " + std::to_string(w) + " rows");
  per_row_time(state, steps);
}
BENCHMARK(AcquisitionWithoutTrain)->Unit(benchmark::kMicrosecond);

// An acquired train of a pulse every 32 rows (the ring holds a whole number
// of periods, so it runs on over the ring's turn): each row its figures, and at
// each pulse the rows after the pulse two back added into the picture.
void TrackingStep(benchmark::State& state) {
  RadarRing ring;
  ring.use(SIZE, ROWS, 600, 300, ROW_SECONDS);
  RadarTrain train;
  train.intervals = periodic_intervals(ROWS / 32, 32);
  ring.write_train(train, ROWS);
  ring.feed(ROWS / 2);
  if (!ring.acquired()) state.SkipWithError("the train is not acquired");
  int64_t steps = 0;
  for (auto _ : state) {
    ring.feed(1);
    steps++;
  }
  state.SetLabel("a pulse every 32 rows");
  per_row_time(state, steps);
}
BENCHMARK(TrackingStep)->Unit(benchmark::kMicrosecond);

}  // namespace
