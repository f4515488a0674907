// The FM detector on one thread, as the baseband stage runs it once per
// back transform: the phase steps of FM mode 3 (a 32-point transform a
// point) and the stereo decoder (the multiplex lowpass, the pilot phase and
// the two audio filters), per second of baseband at 192 and 384 kHz, with
// the real-time factor (processing time / signal time; below 1 faster than
// real time).
#include <benchmark/benchmark.h>

#include "narrowband/fm_detector.h"
#include "narrowband/narrowband_fixture.h"

namespace {

struct Rate {
  const char* name;
  double baseband_hz;
};
const Rate rates[] = {{"192 kHz", 192000}, {"384 kHz", 384000}};

// The FM mode at the wanted baseband rate, its rings full of a carrier
// that the multiplex modulates.
void build(NarrowbandStages& stages, const Rate& rate, int32_t fm_mode) {
  StageShape shape;
  shape.mode = MODE_FM;
  shape.agc = 0;
  shape.reduction = 2;
  shape.input_rate = 4 * rate.baseband_hz;
  shape.flat = static_cast<float>(0.47 * rate.baseband_hz);
  stages.build(shape);
  mix1_channel_freq[0] = 1000;
  stages.build_baseband();
  bg_par.fm_mode = fm_mode;
  bg_par.fm_factor = 15;
  bg_par.fm_subtract = 0;
  set_up_fm_detector();
  const double r = baseband_sampling_speed;
  double phase = 0;
  for (int32_t j = 0; j < baseb_size; j++) {
    const double t = j / r;
    phase += 2 * M_PI * 60000 / r * (0.45 * std::sin(2 * M_PI * 1000 * t) + 0.1 * std::sin(2 * M_PI * 19000 * t));
    baseb_raw[2 * j] = static_cast<float>(std::cos(phase));
    baseb_raw[2 * j + 1] = static_cast<float>(std::sin(phase));
    fm_detect_ring[j] = static_cast<float>(phase);
  }
}

void per_second_of_baseband(benchmark::State& state, int64_t points, const Rate& rate) {
  state.SetLabel(std::string(rate.name) + (baseband_sampling_speed == rate.baseband_hz ? "" : " (rate differs)"));
  state.counters["real_time_factor"] = benchmark::Counter(static_cast<double>(points) / baseband_sampling_speed,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void PhaseStepMode3(benchmark::State& state) {
  const Rate& rate = rates[state.range(0)];
  NarrowbandStages stages;
  build(stages, rate, 3);
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  int32_t w = 0;
  int64_t points = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < n; i++) {
      const int32_t j = (w + i) & baseb_mask;
      fm_detect_ring[j] = fm_phase_step(j, baseb_raw, fm_last_phase);
    }
    benchmark::DoNotOptimize(fm_detect_ring[w]);
    w = (w + n) & baseb_mask;
    points += n;
  }
  per_second_of_baseband(state, points, rate);
  stages.release();
}
BENCHMARK(PhaseStepMode3)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void StereoDecoder(benchmark::State& state) {
  const Rate& rate = rates[state.range(0)];
  NarrowbandStages stages;
  build(stages, rate, 0);
  const int32_t n = static_cast<int32_t>(baseb_fft.new_points);
  int32_t w = 0;
  int64_t points = 0;
  for (auto _ : state) {
    decode_fm_stereo(w, n);
    benchmark::DoNotOptimize(baseb_output[2 * w]);
    w = (w + n) & baseb_mask;
    points += n;
  }
  per_second_of_baseband(state, points, rate);
  stages.release();
}
BENCHMARK(StereoDecoder)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
