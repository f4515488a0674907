// Spur removal on the producing thread: the cancellation pass of one new
// transform with many locked spurs, and the screening of one detection
// spectrum, each against the transform period (processor time over the
// time between two transforms; below 1 it keeps up).
#include <benchmark/benchmark.h>

#include "narrowband/spur_fixture.h"

namespace {

// First-FFT transforms of 48 kHz I/Q input, half a transform a step.
constexpr double RATE = 48000;
constexpr float HOP = 0.5f;

double transform_period(int32_t size) { return size * HOP / RATE; }

void per_transform_period(benchmark::State& state, int64_t steps, double period) {
  state.counters["transform_periods"] =
      benchmark::Counter(static_cast<double>(steps) * period, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Locked spurs every 12 bins whose windows hold exactly their model (the
// template times the tone) in a little noise: every pass refits and
// cancels each of them.
class LockedSpurs {
 public:
  LockedSpurs(int32_t spurs, int32_t n) {
    SpurRing r;
    r.size = 16384;
    r.navg = n;
    r.transforms = 1;
    while (r.transforms < 4 * n + 8) r.transforms *= 2;
    r.max_spurs = spurs;
    r.hop = HOP;
    f.build(r);
    spur_count = spurs;
    for (int32_t i = 0; i < spurs; i++) spur_bin[i] = 20 + 12 * i;
    for (int32_t t = 0; t < r.transforms; t++) next(false);
    // Each fitted as a learning spur is, on the newest transforms.
    for (int32_t i = 0; i < spurs; i++) {
      spur_cur = i;
      spur_amp[i] = 1;
      spur_noise[i] = 0.001f;
      spur_pacc_avg[i] = 0;
      collect_spur_windows(spur_bin[i]);
      estimate_new_spur(spur_newest + 1);
      spur_state[i] = 0;
    }
  }
  // Writes the next transform; with `cancel` the pass runs on it.
  void next(bool cancel) {
    const int32_t slots = f.ring().transforms;
    spur_newest = (spur_newest + 1) % slots;
    spur_tcount++;
    load_spur_source();
    const int64_t t = spur_tcount;
    for (int32_t i = 0; i < spur_count; i++) {
      const double p = spur_bin[i] + 3.3;
      const double phase = -2 * M_PI * HOP * p * t;
      const int32_t row = static_cast<int32_t>(256 * 0.3);
      // The tone 3.3 bins into the window: template point j is bin j.
      const float* tmpl = spur_templates + 8 * row;
      const float sign = (spur_bin[i] & 1) ? -1.0f : 1.0f;
      for (int32_t l = 0; l < 7; l++) {
        set_spur_bin_value(spur_newest, spur_bin[i] + l, 0, static_cast<float>(sign * tmpl[l] * 1000 * std::cos(phase)));
        set_spur_bin_value(spur_newest, spur_bin[i] + l, 1, static_cast<float>(sign * tmpl[l] * 1000 * std::sin(phase)));
      }
    }
    if (cancel) remove_spurs();
  }
  int32_t locked() const {
    int32_t n = 0;
    for (int32_t i = 0; i < spur_count; i++) n += spur_state[i] == 0;
    return n;
  }

 private:
  SpurFixture f;
};

void RemoveSpurs(benchmark::State& state) {
  LockedSpurs spurs(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  state.SetLabel(std::to_string(state.range(0)) + " locked, n = " + std::to_string(state.range(1)));
  int64_t steps = 0;
  for (auto _ : state) {
    spurs.next(true);
    steps++;
  }
  state.counters["locked"] = spurs.locked();
  per_transform_period(state, steps, transform_period(16384));
}
BENCHMARK(RemoveSpurs)->Args({100, 20})->Args({100, 100})->Args({1000, 20})->Args({1000, 100})->Unit(benchmark::kMillisecond);

// A detection spectrum of 65536 bins: noise, a carrier every 200 bins and
// a broad signal every 1000, each of which the screening must judge.
void DetectSpurs(benchmark::State& state) {
  SpurFixture f;
  SpurRing r;
  r.size = 65536;
  r.transforms = 4;
  r.navg = 20;
  f.build(r);
  std::mt19937 random(7);
  std::exponential_distribution<float> noise(1.0f);
  std::vector<float> spectrum(r.size);
  for (float& v : spectrum) v = noise(random);
  for (int32_t k = 100; k < r.size - 100; k += 200) {
    const float* row = spur_templates + 8 * 77;
    for (int32_t l = 0; l < 8; l++) spectrum[k + l] += 1e5f * row[l] * row[l];
  }
  for (int32_t k = 550; k < r.size - 100; k += 1000)
    for (int32_t l = 0; l < 20; l++) spectrum[k + l] += 1e3f;
  spur_search_lo = 16;
  spur_search_hi = r.size - 17;
  state.SetLabel("65536 bins");
  int64_t steps = 0;
  for (auto _ : state) {
    std::copy(spectrum.begin(), spectrum.end(), spur_detect);
    benchmark::DoNotOptimize(detect_spurs());
    steps++;
  }
  per_transform_period(state, steps, transform_period(r.size));
}
BENCHMARK(DetectSpurs)->Unit(benchmark::kMicrosecond);

}  // namespace
