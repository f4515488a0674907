// The receive channels of the DDC library: the whole chain of type 20 on
// three channels with audio, the hand-over of DDC1 blocks to the channels,
// and the longest demodulator filter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"
#include "platform/performance_counter.h"

namespace {

// Every notification does nothing: only the library's work is measured.
class QuietCallback final : public IVT84RXDeviceCallback {
 public:
  void OnIF(IVT84RXDevice*, const short*, DWORD, WORD, DWORD) override {}
  void OnDDC1Stream(IVT84RXDevice*, const void*, DWORD, DWORD) override {}
  BOOL OnDDC1PlaybackStream(IVT84RXDevice*, void*, DWORD, DWORD) override { return TRUE; }
  void OnDDC2Stream(IVT84RXDevice*, DWORD, const float*, DWORD) override {}
  void OnDDC2PreprocessedStream(IVT84RXDevice*, DWORD, const float*, DWORD, float, float) override {}
  void OnAudioStream(IVT84RXDevice*, DWORD, const float*, const float*, DWORD) override {}
  BOOL OnAudioPlaybackStream(IVT84RXDevice*, DWORD, float*, DWORD) override { return TRUE; }
};

constexpr DWORD block = 16384;

// A demo device at type 20 whose three channels run with audio; the DDC1
// side is a playback whose counter never moves, so only the benchmark
// feeds the channels.
struct ThreeChannels {
  explicit ThreeChannels(bool with_callback) {
    platform::drive_performance_counter(0);
    device = new TDevice;
    device->Open(nullptr);
    device->SetPower(TRUE);
    device->SetDDC1(20);
    device->SetCallbackObject(with_callback ? &callback : nullptr);
    device->StartDDC1Playback(block, 32);
    for (DWORD c = 0; c < 3; ++c) {
      device->StartDDC2(c, 1024);
      device->SetDemodulatorMode(c, c == 0 ? DEMOD_USB : DEMOD_AM);
      device->SetDDC2Frequency(c, 100000 * static_cast<int>(c) - 100000);
      device->StartAudio(c, 480);
    }
    ddc1.resize(2 * block);
    for (DWORD k = 0; k < 2 * block; ++k) ddc1[k] = static_cast<int32_t>(1e8 * std::sin(0.01 * k));
  }
  ~ThreeChannels() {
    device->Close();
    device->Release();
    platform::release_performance_counter();
  }
  TDevice* device;
  QuietCallback callback;
  std::vector<int32_t> ddc1;
};

}  // namespace

// One thread does each channel's work in turn; the real-time factor is the
// time taken over the stream time it covers (target below 0.1).
static void ThreeChannelsWithAudioAtType20(benchmark::State& state) {
  ThreeChannels setup(true);
  TDevice& d = *setup.device;
  // The channel threads stay idle: the benchmark hands the blocks over itself.
  for (DWORD c = 0; c < 3; ++c) {
    std::lock_guard running(d.Channels[c].RunningLock);
    d.Channels[c].Running = 0;
  }
  auto* converted = static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * block, 4096));
  auto* work = static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * 1024, 4096));
  DWORD fill[3] = {};
  for (auto _ : state) {
    for (DWORD c = 0; c < 3; ++c) {
      TDDC2Channel& channel = d.Channels[c];
      MixerKernelS32(converted, setup.ddc1.data(), block, channel.DDC2Nco);
      d.CallbackSemaphore.acquire();
      ProcessDDC1Block(channel, setup.callback, converted, work, fill[c], block);
      d.CallbackSemaphore.release();
    }
    benchmark::DoNotOptimize(work[0]);
  }
  FreeKernelBlock(converted);
  FreeKernelBlock(work);
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["realtime_factor"] =
      benchmark::Counter(double(block) / 2500000, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(ThreeChannelsWithAudioAtType20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The DDC1 thread's share: each block converted and shifted for three
// running channels, at 2.5 MS/s (the channel threads take no work).
static void DistributeDDC1ToThreeChannels(benchmark::State& state) {
  ThreeChannels setup(false);
  for (auto _ : state) setup.device->DistributeDDC1(setup.ddc1.data(), block, 32);
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["realtime_factor"] =
      benchmark::Counter(double(block) / 2500000, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(DistributeDDC1ToThreeChannels)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The longest demodulator filter the controls allow, on an 80 kHz stream.
static void DemodulatorFilterOf32768TapsAt80kHz(benchmark::State& state) {
  TFIR_F32_2CH filter;
  filter.SetFilterType(FIR_LOWPASS);
  filter.SetWindowType(FIR_WINDOW_BLACKMAN);
  filter.SetInputRate(80000);
  filter.SetTapCount(32768);
  filter.SetHighCutoff(3000);
  std::vector<float> samples(2 * 1024, 0.25f);
  for (auto _ : state) benchmark::DoNotOptimize(filter.FilterF32ToF32(&filter, samples.data(), samples.data(), 1024));
  state.SetItemsProcessed(state.iterations() * 1024);
  state.counters["realtime_factor"] = benchmark::Counter(
      1024.0 / 80000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(DemodulatorFilterOf32768TapsAt80kHz)->Unit(benchmark::kMillisecond)->UseRealTime();
