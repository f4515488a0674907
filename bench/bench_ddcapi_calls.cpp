// What a flat call of the receiver library costs on top of the device's
// own work: the handle table, the reference and the device's call lock.
#include <benchmark/benchmark.h>

#include "ddcapi/VT84RXAPI.h"

static void FlatGetterOnTheDemoDevice(benchmark::State& state) {
  int handle = OpenDevice(nullptr);
  DWORD db = 0;
  for (auto _ : state) benchmark::DoNotOptimize(GetAttenuator(handle, &db));
  CloseDevice(handle);
}
BENCHMARK(FlatGetterOnTheDemoDevice);

// Each bin of a 4,096-bin spectrum costs an interpolation: measured on the
// demo device it shows only the call and the fill.
static void SpectrumCompensationOnTheDemoDevice(benchmark::State& state) {
  int handle = OpenDevice(nullptr);
  float bins[4096];
  for (auto _ : state) benchmark::DoNotOptimize(GetSpectrumCompensation(handle, 15000000, 2000000, bins, 4096));
  CloseDevice(handle);
}
BENCHMARK(SpectrumCompensationOnTheDemoDevice);

static void OpenAndCloseTheDemoDevice(benchmark::State& state) {
  for (auto _ : state) CloseDevice(OpenDevice(nullptr));
}
BENCHMARK(OpenAndCloseTheDemoDevice);
