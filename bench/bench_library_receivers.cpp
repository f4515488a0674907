// The library receivers' callbacks at their receivers' top rates: one
// library transfer converted into the timf1 ring per iteration, as the
// library's thread runs them. The real-time factor is processing time over
// the signal time of the transfer (below 1: faster than real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "drivers/airspy.h"
#include "drivers/bladerf.h"
#include "drivers/mirics.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr_input_common.h"
#include "frame/events.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "wideband/rx_buffers.h"

namespace {

// A ring of 4 MB and blocks of 64 kB.
struct Ring {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 22);
  Ring() {
    timf1_buf = bytes.data();
    timf1_bytes = static_cast<int32_t>(bytes.size());
    timf1_mask = timf1_bytes - 1;
    timf1_wr = 0;
    snd[RXAD].block_bytes = 1 << 16;
    start_timf1_callback_input();
    create_event(EVENT_SDR_DATA);
  }
  ~Ring() { close_event(EVENT_SDR_DATA); }
};

template <typename T>
std::vector<T> noise(size_t count, int32_t mask) {
  std::vector<T> v(count);
  uint32_t x = 12345;
  for (auto& s : v) {
    x = x * 1664525 + 1013904223;
    s = static_cast<T>((x >> 8) & mask);
  }
  return v;
}

void per_transfer(benchmark::State& state, double frames, double rate, const char* label) {
  state.SetLabel(label);
  state.counters["real_time_factor"] =
      benchmark::Counter(frames / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RtlCallback(benchmark::State& state) {
  Ring ring;
  auto data = noise<uint8_t>(16384, 0xFF);
  for (auto _ : state) rtl2832_callback(data.data(), static_cast<uint32_t>(data.size()), nullptr);
  per_transfer(state, data.size() / 2.0, 2.4e6, "2.4 MS/s");
}
BENCHMARK(RtlCallback);

// The callback's work: the conversion and the store (the stream's buffer
// hand-back is a pointer).
void BladerfCallback(benchmark::State& state) {
  Ring ring;
  bladerf_par[1] = static_cast<int32_t>(state.range(0));
  bladerf_stream_stop = 0;
  auto data = noise<uint16_t>(2 * 16384, 0x0FFF);
  std::vector<int16_t> out(data.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(convert_bladerf_samples(data.data(), 16384, bladerf_par[1], out.data()));
    store_timf1_callback_transfer(out.data(), 4 * (16384 >> bladerf_par[1]), EVENT_SDR_DATA);
  }
  per_transfer(state, 16384, 40e6, state.range(0) == 0 ? "40 MS/s" : state.range(0) == 1 ? "40 MS/s, halved" : "40 MS/s, quartered");
}
BENCHMARK(BladerfCallback)->DenseRange(0, 2);

void MiricsCallback(benchmark::State& state) {
  Ring ring;
  const bool bytes = state.range(0) == 8;
  ui.rx_input_mode = IQ_DATA | (bytes ? BYTE_INPUT : 0);
  auto data = noise<uint8_t>(32768, 0xFF);
  for (auto _ : state) mirics_callback(data.data(), static_cast<uint32_t>(data.size()), nullptr);
  per_transfer(state, bytes ? data.size() / 2.0 : data.size() / 4.0, 15e6, bytes ? "15 MS/s, 8 bit" : "15 MS/s, 16 bit");
}
BENCHMARK(MiricsCallback)->Arg(8)->Arg(16);

// Both units' callbacks, real samples at 20 MS/s each, into one ring.
void AirspyTwoUnitCallbacks(benchmark::State& state) {
  Ring ring;
  airspy_second_wr = 0;
  airspy_par[9] = 2;
  airspy_par[AIRSPY_REAL_MODE] = 1;
  airspy_state = AIRSPY_RUNNING;
  auto first = noise<int16_t>(65536, 0x0FFF), second = noise<int16_t>(65536, 0x0FFF);
  airspy_transfer a{}, b{};
  a.samples = first.data();
  a.sample_count = 65536;
  b.samples = second.data();
  b.sample_count = 65536;
  for (auto _ : state) {
    airspy_callback(&a);
    airspy_callback2(&b);
  }
  airspy_state = AIRSPY_STOPPING;
  per_transfer(state, 65536, 20e6, "2 x 20 MS/s real");
}
BENCHMARK(AirspyTwoUnitCallbacks);

}  // namespace
