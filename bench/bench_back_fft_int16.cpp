// The backward fft1 of one corrected transform into timf2 (`back_transform_fft1`:
// the split into weak and strong parts, the transform and the storing with
// the weak power, 50 % overlap), for the 16-bit rows 12 and 14 and the float
// rows 10 and 13 at N = 2^13 .. 2^15, against the same work done with FFTW
// (single precision, FFTW_MEASURE): the bins split into float parts, one
// plan over the 2 x channels parts side by side, the overlap-add with the
// 2^-A scale and the power.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_rounds.h"
#include "tests/wideband/second_fft_fixture.h"
#include "wideband/back_transform.h"

namespace {

constexpr int32_t first_n = 13, last_n = 15;
// Transforms per round of ours and of the peer's.
constexpr int32_t round_transforms = 16;

// Does the peer's share of the work. Each time point holds 2 x channels values side by side, the
// weak parts first: with two channels weak 0, weak 1, strong 0, strong 1. The ring is two
// transforms long.
class FftwBackTransform {
 public:
  explicit FftwBackTransform(int32_t channels)
      : size_(fft1_size),
        parts_(2 * channels),
        ring_(static_cast<size_t>(2 * size_) * parts_),
        power_(2 * size_) {
    in_ = fftwf_alloc_complex(static_cast<size_t>(size_) * parts_);
    out_ = fftwf_alloc_complex(static_cast<size_t>(size_) * parts_);
    // Stride `parts_` and distance 1 put bin k of part p at k * parts_ + p. Planning with
    // FFTW_MEASURE overwrites both arrays, so they are filled only afterwards, in `run`.
    plan_ = fftwf_plan_many_dft(1, &size_, parts_, in_, nullptr, parts_, 1, out_, nullptr, parts_, 1,
                                FFTW_FORWARD, FFTW_MEASURE);
  }
  ~FftwBackTransform() {
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }
  // A copy would free the same plan and arrays twice.
  FftwBackTransform(const FftwBackTransform&) = delete;
  FftwBackTransform& operator=(const FftwBackTransform&) = delete;

  void run(const float* slot) {
    using cfloat = std::complex<float>;
    const int32_t ch = parts_ / 2;
    const cfloat* bins = reinterpret_cast<const cfloat*>(slot);
    cfloat* x = reinterpret_cast<cfloat*>(in_);
    for (int32_t k = 0; k < size_; k++) {
      const bool strong = fft1_strong_mark[k] != 0;
      for (int32_t c = 0; c < ch; c++) {
        // Each bin goes into one half and leaves zero in the other, so weak and strong add up to
        // the whole spectrum.
        x[k * parts_ + c] = strong ? 0 : bins[k * ch + c];
        x[k * parts_ + ch + c] = strong ? bins[k * ch + c] : 0;
      }
    }
    fftwf_execute(plan_);
    const float d = std::ldexp(1.0f, -back_fft_att);
    const cfloat* z = reinterpret_cast<const cfloat*>(out_);
    const int32_t h = size_ / 2, s0 = start_;
    for (int32_t i = 0; i < size_; i++) {
      cfloat* t = ring_.data() + static_cast<size_t>((s0 + i) % (2 * size_)) * parts_;
      // The first half is added to what the previous call left there, and the second half
      // overwrites old data. At size 8192 the second call starts at 4096, adds up to 8191 and
      // overwrites 8192 to 12287; after four calls the start is back at 0.
      for (int32_t p = 0; p < parts_; p++) t[p] = (i < h ? t[p] : 0) + d * z[i * parts_ + p];
      // Points of the second half still lack the next transform's share, so their power has to
      // wait for the next call.
      if (i >= h) continue;
      float sum = 0;
      for (int32_t c = 0; c < ch; c++) sum += std::norm(t[c]);
      power_[(s0 + i) % (2 * size_)] = sum;
    }
    start_ = (start_ + h) % (2 * size_);
  }

 private:
  // Declared ahead of the vectors, because members are initialised in this order and the vectors'
  // lengths are computed from these.
  int32_t size_, parts_, start_ = 0;
  fftwf_complex* in_;
  fftwf_complex* out_;
  fftwf_plan plan_;
  std::vector<std::complex<float>> ring_;
  std::vector<float> power_;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void back_transform(benchmark::State& state, int32_t row, int32_t channels) {
  const bool int16 = fft_implementations[row].mmx != 0;
  SecondFftChain c;
  SecondFftShape s;
  s.fft1_size = static_cast<int32_t>(state.range(0));
  s.rf_channels = channels;
  s.timf2_samples = 4 * s.fft1_size;
  s.interleave = s.fft1_size / 2;
  s.int16_timf2 = int16;
  s.back_mmx = int16;
  c.build(s);
  // The fixed seed gives every run the same bins.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> bin(-20, 20);
  for (int32_t v = 0; v < fft1_transform_floats * fft1_stored_transforms; v++) fft1_buf[v] = bin(gen);
  // Any nonzero mark means strong; at size 8192 this marks 512 bins.
  for (int32_t k = 0; k < fft1_size; k += 16) fft1_strong_mark[k] = -1;
  // Built after the chain, whose `fft1_size` it reads, and outside the loop, since planning is
  // slow.
  FftwBackTransform peer(channels);
  PeerRatios ratios;
  for (auto _ : state) {
    const double ours_start = thread_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (int32_t t = 0; t < round_transforms; t++) back_transform_fft1();
    // The reported time is wall time per transform, a sixteenth of the round. The ratio to the
    // peer uses processor time over whole rounds of equal length.
    state.SetIterationTime(seconds_since(start) / round_transforms);
    const double ours = thread_cpu_seconds() - ours_start;
    const double peer_start = thread_cpu_seconds();
    for (int32_t t = 0; t < round_transforms; t++) peer.run(c.chain.slot(t));
    ratios.add(ours, thread_cpu_seconds() - peer_start);
  }
  ratios.report(state);
  c.release();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Case {
    int32_t row, channels;
  };
  // The first element names its type so that the list's type can be deduced. Each row runs at
  // 8192, 16384 and 32768.
  for (const Case k : {Case{10, 1}, {12, 1}, {13, 2}, {14, 2}}) {
    const std::string name =
        "row " + std::to_string(k.row) + " " + fft_implementations[k.row].name + ", " + std::to_string(k.channels) + " ch";
    // Captures `k` by value, since the benchmarks run only after this loop has ended.
    benchmark::RegisterBenchmark(name.c_str(), [k](benchmark::State& state) { back_transform(state, k.row, k.channels); })
        ->RangeMultiplier(2)
        ->Range(1 << first_n, 1 << last_n)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
