// What the library callbacks of the Perseus, the PCIe-9842 and an ExtIO
// library cost on the library's thread: one transfer converted and stored
// into timf1, against the time the transfer's samples take to arrive (the
// real-time factor; below 1 the callback keeps up). The Perseus at its
// highest rate, 2 MS/s; the PCIe-9842 at 200 MS/s for each averaging of 2^r
// input samples; an ExtIO float library at 10 MS/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "drivers/extio_host.h"
#include "drivers/extio_types.h"
#include "drivers/pcie9842.h"
#include "drivers/perseus.h"
#include "drivers/sdr_input_common.h"
#include "frame/events.h"
#include "io/sound_streams.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// A timf1 ring of 4 MB whose blocks nobody takes: the store wraps around it.
struct Ring {
  Ring() : bytes(1 << 22) {
    timf1_buf = bytes.data();
    timf1_bytes = static_cast<int32_t>(bytes.size());
    timf1_mask = timf1_bytes - 1;
    snd[RXAD].block_bytes = timf1_bytes;
    timf1_wr = 0;
    timf1_callback_wr = 0;
    create_event(EVENT_SDR_DATA);
  }
  ~Ring() {
    close_event(EVENT_SDR_DATA);
    timf1_buf = nullptr;
  }
  std::vector<uint8_t> bytes;
};

void real_time_factor(benchmark::State& state, double transfer_seconds) {
  state.counters["real_time_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) * transfer_seconds,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Perseus2MSps(benchmark::State& state) {
  Ring ring;
  // 16 units of 6144 bytes: the largest transfer.
  const int32_t records = 16 * 6144 / 6;
  std::vector<uint8_t> in(static_cast<size_t>(records) * 6), out(static_cast<size_t>(records) * 8);
  for (size_t k = 0; k < in.size(); k++) in[k] = static_cast<uint8_t>(k * 37);
  for (auto _ : state) {
    convert_perseus_transfer(in.data(), records, out.data());
    store_timf1_callback_transfer(out.data(), records * 8, EVENT_SDR_DATA);
    benchmark::DoNotOptimize(timf1_buf);
  }
  real_time_factor(state, records / 2e6);
}
BENCHMARK(Perseus2MSps)->Unit(benchmark::kMicrosecond);

void Pcie9842At200MSps(benchmark::State& state) {
  Ring ring;
  const int32_t r = static_cast<int32_t>(state.range(0));
  const int32_t h = 65536;
  std::vector<int16_t> in(h);
  for (int32_t k = 0; k < h; k++) in[k] = static_cast<int16_t>(20000 * std::sin(k * 0.3));
  std::vector<uint8_t> out(static_cast<size_t>(h) * 2);
  for (auto _ : state) {
    const int32_t bytes = pcie9842_convert(in.data(), h, r, out.data());
    store_timf1_callback_transfer(out.data(), bytes, EVENT_SDR_DATA);
    benchmark::DoNotOptimize(timf1_buf);
  }
  state.SetLabel("r " + std::to_string(r));
  real_time_factor(state, h / 2e8);
}
BENCHMARK(Pcie9842At200MSps)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void ExtioFloat10MSps(benchmark::State& state) {
  Ring ring;
  const int32_t samples = 12288;
  std::vector<float> in(2 * samples);
  for (int32_t k = 0; k < 2 * samples; k++) in[k] = static_cast<float>(0.7 * std::sin(k * 0.01));
  std::vector<uint8_t> out(static_cast<size_t>(samples) * 8);
  for (auto _ : state) {
    convert_extio_block(EXTIO_FLOAT32, in.data(), samples, out.data());
    store_timf1_callback_transfer(out.data(), samples * 8, EVENT_SDR_DATA);
    benchmark::DoNotOptimize(timf1_buf);
  }
  real_time_factor(state, samples / 1e7);
}
BENCHMARK(ExtioFloat10MSps)->Unit(benchmark::kMicrosecond);

}  // namespace
