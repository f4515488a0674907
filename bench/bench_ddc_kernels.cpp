// The DDC library's kernels, per processor class this machine runs: samples
// per second, and how many times faster than the plain form and than
// liquid-dsp doing the same job with the same taps. The rounds of the
// three alternate (bench/peer_rounds.h), so that all see the same load.
#include <complex>
// Before liquid.h: its complex type is then std::complex.
#include <liquid/liquid.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddcapi/cpu_features.h"
#include "ddcapi/fir_f32.h"
#include "ddcapi/fir_f32_2ch.h"
#include "ddcapi/nco_mixer.h"
#include "ddcapi/tunable_fir.h"
#include "peer_rounds.h"

namespace {

using Round = std::function<void()>;

double Timed(const Round& round) {
  double start = thread_cpu_seconds();
  round();
  return thread_cpu_seconds() - start;
}

// One round of each per iteration; `samples` per round of ours. A missing
// plain or peer round leaves its counter out.
void Measure(benchmark::State& state, double samples, const Round& ours, const Round& plain, const Round& peer) {
  // Each pair of times comes from neighbouring rounds of one iteration, the other form's time
  // first and ours second. An empty Round tests false, which is how callers say that there is
  // nothing to compare with.
  PeerRatios over_plain, over_peer;
  std::vector<double> rates;
  ours();  // warm the caches and the branch predictors
  for (auto _ : state) {
    double t = Timed(ours);
    if (plain) over_plain.add(Timed(plain), t);
    if (peer) over_peer.add(Timed(peer), t);
    // Only our own time counts as the iteration's time, so the other two rounds stay out of it;
    // this needs UseManualTime at registration.
    state.SetIterationTime(t);
    rates.push_back(samples / t);
  }
  std::sort(rates.begin(), rates.end());
  // The median after sorting: with the 15 or 9 iterations registered below it is element 7 or 4,
  // and a few disturbed iterations don't move it. The index needs at least one iteration.
  state.counters["samples_per_second"] = rates[rates.size() / 2];
  over_plain.report(state, "x_plain");
  over_peer.report(state, "x_liquid");
}

// Picks the entries of a kernel table that this processor can run. The pointers lead into the
// caller's array, so the array has to outlive the benchmarks registered with them.
template <class Kernels, int N>
std::vector<const KernelClass<Kernels>*> Runnable(const KernelClass<Kernels> (&classes)[N]) {
  std::vector<const KernelClass<Kernels>*> found;
  const CpuFeatureFlags flags = DetectCpuFeatures();
  for (const KernelClass<Kernels>& c : classes) {
    // The 3DNow! entries run the plain code.
    if ((c.feature & (CPU_3DNOW | CPU_3DNOWEXT)) != 0) continue;
    if (c.feature == 0 || (flags & c.feature) != 0) found.push_back(&c);
  }
  return found;
}

// A linear congruential generator with a fixed seed, so every call gives the same sequence. The
// 32-bit state is read as signed and scaled by 2^-31 into -1 to 1: the first state, 1015568748,
// gives about 0.473.
std::vector<float> Noise(size_t n) {
  std::vector<float> x(n);
  uint32_t seed = 1;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
  }
  return x;
}

// 4800 divides by both 4 and 25, so the decimating and 48/25 peers get whole groups of input: 1200
// of four, 192 of 25. A round of 20 blocks is 96,000 input samples.
constexpr int kBlock = 4800;
constexpr int kBlocksPerRound = 20;

void Mixers(benchmark::State& state, const KernelClass<MixerKernels>* c) {
  InitMixerKernels(DetectCpuFeatures());
  const MixerKernels& plain = mixer_kernel_classes[1].kernels;
  std::vector<float> x = Noise(2 * kBlock), y(2 * kBlock);
  std::vector<int16_t> x16(2 * kBlock);
  std::vector<int32_t> x32(2 * kBlock);
  for (size_t i = 0; i < x.size(); i++) {
    // The factors keep full-scale noise inside the integer types: at most 32000 of 32767 and
    // 2,000,000,000 of 2,147,483,647.
    x16[i] = static_cast<int16_t>(x[i] * 32000);
    x32[i] = static_cast<int32_t>(x[i] * 2e9f);
  }
  NcoState nco{0, 44739242};
  nco_crcf liquid = nco_crcf_create(LIQUID_NCO);
  // liquid takes radians per sample: 2 pi x 1000 / 48000 is about 0.131.
  nco_crcf_set_frequency(liquid, 2 * static_cast<float>(M_PI) * 1000 / 48000);
  std::vector<std::complex<float>> lx(kBlock), ly(kBlock);
  for (int i = 0; i < kBlock; i++) lx[i] = {x[2 * i], x[2 * i + 1]};
  const int type = static_cast<int>(state.range(0));
  auto run = [&](const MixerKernels& k) {
    // k is copied into the closure, which lives on after run has returned; the buffers and nco are
    // taken by reference and must outlive Measure.
    return [&, k] {
      for (int b = 0; b < kBlocksPerRound; b++) {
        if (type == 0) k.f32(y.data(), x.data(), kBlock, nco);
        if (type == 1) k.s16(y.data(), x16.data(), kBlock, nco);
        if (type == 2) k.s32(y.data(), x32.data(), kBlock, nco);
      }
      benchmark::DoNotOptimize(y.data());
    };
  };
  Round peer;
  if (type == 0) {
    peer = [&] {
      for (int b = 0; b < kBlocksPerRound; b++) nco_crcf_mix_block_down(liquid, lx.data(), ly.data(), kBlock);
      benchmark::DoNotOptimize(ly.data());
    };
  }
  // A class with feature 0 gets no plain round, and the integer types have no peer.
  Measure(state, kBlock * kBlocksPerRound, run(c->kernels), c->feature != 0 ? run(plain) : Round{}, peer);
  state.SetLabel(std::string(c->name) + (type == 0 ? " float" : type == 1 ? " int16" : " int32"));
  // peer uses this object through a reference, so it goes only after Measure.
  nco_crcf_destroy(liquid);
}

std::vector<float> FloatTaps(const TFIRBase& f) { return {f.coefficients, f.coefficients + f.tap_count}; }

// The real filter: single-rate against firfilt_rrrf, 48/25 against
// rresamp_rrrf (with 2 x 48 x m taps, m the taps per output / 2).
void RealFir(benchmark::State& state, const KernelClass<FirKernelTable<TFIR_F32>>* c) {
  const uint32_t taps = static_cast<uint32_t>(state.range(0));
  const bool resampling = state.range(1) != 0;
  // A filter takes its kernels from the slots when it is built.
  auto build = [&](CpuFeatureFlags flags) {
    SelectFirF32Kernels(flags);
    auto f = std::make_unique<TFIR_F32>();
    f->SetTapCount(taps);
    f->SetFilterType(FIR_LOWPASS);
    if (resampling) f->SetResampling(48, 25);
    return f;
  };
  // Both filters get the same settings. c->feature alone, not all the detected flags, goes into
  // the selection, so that the class under test is asked for and not another.
  std::unique_ptr<TFIR_F32> ours_filter = build(c->feature), plain_filter = build(0);
  TFIR_F32 &ours = *ours_filter, &plain = *plain_filter;
  // The slots are shared with filters built later, so the machine's own choice goes back in once
  // both are built; these two keep what they took.
  SelectFirF32Kernels(DetectCpuFeatures());
  // At 48/25 a block of 4800 gives 9216 outputs, which fits the 9602 floats of y and the 9600 of
  // ly.
  std::vector<float> x = Noise(kBlock), y(kBlock * 2 + 2), ly(kBlock * 2);
  std::vector<float> h = FloatTaps(ours);
  auto run = [&](TFIR_F32& f) {
    return [&] {
      for (int b = 0; b < kBlocksPerRound; b++) f.FilterF32ToF32(&f, y.data(), x.data(), kBlock);
      benchmark::DoNotOptimize(y.data());
    };
  };
  Round peer;
  firfilt_rrrf filter = nullptr;
  rresamp_rrrf resampler = nullptr;
  if (resampling) {
    // taps / 96 is m: 3072 taps give 32 and 6144 give 64. With a count that is no multiple of 96,
    // liquid would use fewer taps than our filter.
    resampler = rresamp_rrrf_create(48, 25, taps / 96, h.data());
    peer = [&] {
      for (int b = 0; b < kBlocksPerRound; b++) {
        // The count is in groups of 25 inputs: 192 groups, each giving 48 outputs.
        rresamp_rrrf_execute_block(resampler, x.data(), kBlock / 25, ly.data());
      }
      benchmark::DoNotOptimize(ly.data());
    };
  } else {
    filter = firfilt_rrrf_create(h.data(), taps);
    peer = [&] {
      for (int b = 0; b < kBlocksPerRound; b++) firfilt_rrrf_execute_block(filter, x.data(), kBlock, ly.data());
      benchmark::DoNotOptimize(ly.data());
    };
  }
  const double outputs = resampling ? kBlock * 48.0 / 25 : kBlock;
  Measure(state, outputs * kBlocksPerRound, run(ours), c->feature != 0 ? run(plain) : Round{}, peer);
  state.SetLabel(std::string(c->name) + (resampling ? " 48/25, outputs" : " single-rate"));
  if (filter) firfilt_rrrf_destroy(filter);
  if (resampler) rresamp_rrrf_destroy(resampler);
}

// The I/Q filter: single-rate (firfilt_crcf), decimating by 4
// (firdecim_crcf) and 48/25 (rresamp_crcf); samples are output pairs.
void IqFir(benchmark::State& state, const KernelClass<FirKernelTable<TFIR_F32_2CH>>* c) {
  const uint32_t taps = static_cast<uint32_t>(state.range(0));
  const int form = static_cast<int>(state.range(1));  // 0 single-rate, 1 by 4, 2 48/25
  auto build = [&](CpuFeatureFlags flags) {
    SelectFirF32x2Kernels(flags);
    auto f = std::make_unique<TFIR_F32_2CH>();
    f->SetTapCount(taps);
    f->SetFilterType(FIR_LOWPASS);
    if (form == 1) f->SetResampling(1, 4);
    if (form == 2) f->SetResampling(48, 25);
    return f;
  };
  std::unique_ptr<TFIR_F32_2CH> ours_filter = build(c->feature), plain_filter = build(0);
  TFIR_F32_2CH &ours = *ours_filter, &plain = *plain_filter;
  SelectFirF32x2Kernels(DetectCpuFeatures());
  std::vector<float> x = Noise(2 * kBlock), y(4 * kBlock + 4);
  std::vector<std::complex<float>> lx(kBlock), ly(2 * kBlock);
  for (int i = 0; i < kBlock; i++) lx[i] = {x[2 * i], x[2 * i + 1]};
  std::vector<float> h = FloatTaps(ours);
  auto run = [&](TFIR_F32_2CH& f) {
    return [&] {
      for (int b = 0; b < kBlocksPerRound; b++) f.FilterF32ToF32(&f, y.data(), x.data(), kBlock);
      benchmark::DoNotOptimize(y.data());
    };
  };
  // Exactly one of the three handles is non-null for forms 0 to 2, so the tests in peer pick the
  // one call that matches our filter's shape.
  firfilt_crcf filter = form == 0 ? firfilt_crcf_create(h.data(), taps) : nullptr;
  firdecim_crcf decimator = form == 1 ? firdecim_crcf_create(4, h.data(), taps) : nullptr;
  rresamp_crcf resampler = form == 2 ? rresamp_crcf_create(48, 25, taps / 96, h.data()) : nullptr;
  Round peer = [&] {
    for (int b = 0; b < kBlocksPerRound; b++) {
      if (filter) firfilt_crcf_execute_block(filter, lx.data(), kBlock, ly.data());
      // liquid counts a decimator's block in outputs, here 1200 for 4800 inputs.
      if (decimator) firdecim_crcf_execute_block(decimator, lx.data(), kBlock / 4, ly.data());
      if (resampler) rresamp_crcf_execute_block(resampler, lx.data(), kBlock / 25, ly.data());
    }
    benchmark::DoNotOptimize(ly.data());
  };
  const double outputs = form == 0 ? kBlock : form == 1 ? kBlock / 4.0 : kBlock * 48.0 / 25;
  Measure(state, outputs * kBlocksPerRound, run(ours), c->feature != 0 ? run(plain) : Round{}, peer);
  const char* shape = form == 0 ? " single-rate" : form == 1 ? " by 4, outputs" : " 48/25, outputs";
  state.SetLabel(std::string(c->name) + shape);
  if (filter) firfilt_crcf_destroy(filter);
  if (decimator) firdecim_crcf_destroy(decimator);
  if (resampler) rresamp_crcf_destroy(resampler);
}

// The tunable filters at their longest: samples per second and the real-
// time factor against 48 kHz (real) and 80 kHz (pairs).
void TunableFir(benchmark::State& state, const KernelClass<TunableFirKernels>* c) {
  const unsigned length = static_cast<unsigned>(state.range(0));
  const bool pairs = state.range(1) != 0;
  const TunableFirKernels& plain = tunable_fir_kernel_classes[1].kernels;
  TFFIR_F32 real;
  TFFIR_F32_2CH iq;
  TFFIR_F32& f = pairs ? iq : real;
  f.SetLength(length);
  f.SetSampleRate(48000);
  f.SetFilterType(FIR_LOWPASS);
  f.SetHighFrequency(3000);
  // The design is brought up to date before any round, so that its cost stays out of the timed
  // kernel calls.
  f.RedesignIfOutOfDate();
  const int block = 480;
  std::vector<float> x = Noise(2 * block), y(2 * block);
  auto run = [&](const TunableFirKernels& k) {
    return [&, k] {
      if (pairs) {
        k.f32x2(&iq, y.data(), x.data(), block);
      } else {
        k.f32(&real, y.data(), x.data(), block);
      }
      benchmark::DoNotOptimize(y.data());
    };
  };
  Measure(state, block, run(c->kernels), c->feature != 0 ? run(plain) : Round{}, Round{});
  // Reads the counter that Measure has just set, so it has to follow that call. 4.8 million
  // samples per second would be 100 times real time at 48 kHz and 60 times at 80 kHz.
  state.counters["x_real_time"] = state.counters["samples_per_second"].value / (pairs ? 80000.0 : 48000.0);
  state.SetLabel(std::string(c->name) + (pairs ? " I/Q, against 80 kHz" : " real, against 48 kHz"));
}

// Runs during static initialization, because the list of cases depends on the processor found at
// run time. The bool only gives the lambda a place to run.
const bool registered = [] {
  for (const auto* c : Runnable(mixer_kernel_classes)) {
    for (int type = 0; type < 3; type++) {
      benchmark::RegisterBenchmark(("Mixer/" + std::string(c->name)).c_str(), Mixers, c)
          ->Arg(type)->Iterations(15)->UseManualTime();
    }
  }
  for (const auto* c : Runnable(fir_f32_kernel_classes)) {
    auto* b = benchmark::RegisterBenchmark(("RealFir/" + std::string(c->name)).c_str(), RealFir, c);
    for (int taps : {64, 128, 512, 4096}) b->Args({taps, 0});
    // The resampled cases use multiples of 96 taps, as the peer's m needs. Iterations and
    // UseManualTime hold for the whole family, the single-rate cases included.
    b->Args({3072, 1})->Args({6144, 1})->Iterations(9)->UseManualTime();
  }
  for (const auto* c : Runnable(fir_f32x2_kernel_classes)) {
    auto* b = benchmark::RegisterBenchmark(("IqFir/" + std::string(c->name)).c_str(), IqFir, c);
    for (int taps : {64, 512}) b->Args({taps, 0})->Args({taps, 1});
    b->Args({3072, 2})->Iterations(9)->UseManualTime();
  }
  for (const auto* c : Runnable(tunable_fir_kernel_classes)) {
    benchmark::RegisterBenchmark(("TunableFir/" + std::string(c->name)).c_str(), TunableFir, c)
        ->Args({32768, 0})->Args({32768, 1})->Args({1024, 0})->Iterations(9)->UseManualTime();
  }
  return true;
}();

}  // namespace
