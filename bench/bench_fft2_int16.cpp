// The second FFT, one whole transform from timf2 to the slot (first stage,
// passes, last pass; no power rows): the 16-bit rows 17 "Radix 4 DIT MMX"
// and 12 "Twin Radix 4 DIT MMX" in the SSE2 lanes and in the portable ones,
// beside the float radix-4 rows 6 and 16 and FFTW (single precision, in
// place, FFTW_MEASURE, one complex transform per RF channel), at
// N = 2^14 .. 2^18, with the sin^2 window and the modes' attenuation 7.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "tests/wideband/second_fft_fixture.h"
#include "wideband/fft2_mmx_kernels.h"

namespace {

constexpr int32_t ATTENUATION = 7;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// FFTW on the same noise, one transform per channel; the data is written
// again (untimed) before every call.
class FftwPeer {
 public:
  FftwPeer(int32_t size, int32_t channels) : input_(2 * static_cast<size_t>(size) * channels) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-1000, 1000);
    for (float& v : input_) v = u(gen);
    data_ = fftwf_alloc_complex(static_cast<size_t>(size) * channels);
    plan_ = fftwf_plan_many_dft(1, &size, channels, data_, nullptr, 1, size, data_, nullptr, 1, size, FFTW_FORWARD,
                                FFTW_MEASURE);
  }
  ~FftwPeer() {
    fftwf_destroy_plan(plan_);
    fftwf_free(data_);
  }
  FftwPeer(const FftwPeer&) = delete;
  FftwPeer& operator=(const FftwPeer&) = delete;
  double timed() {
    std::copy(input_.begin(), input_.end(), reinterpret_cast<float*>(data_));
    const auto start = std::chrono::steady_clock::now();
    fftwf_execute(plan_);
    benchmark::ClobberMemory();
    return seconds_since(start);
  }

 private:
  std::vector<float> input_;
  fftwf_complex* data_;
  fftwf_plan plan_;
};

enum class Form { sse2_lanes, portable_lanes, float_bins, fftw };

// The step machine up to its bookkeeping, the 16-bit last pass called
// directly (its state goes on to the power rows).
void transform() {
  constexpr int32_t MMX_LAST_PASS = 21, BOOKKEEPING = 104;
  fft2_state = 0;
  while (fft2_state != MMX_LAST_PASS && fft2_state != BOOKKEEPING) step_fft2();
  if (fft2_state == MMX_LAST_PASS) (ui.rx_rf_channels == 1 ? fft2_final_pass_mmx : fft2_twin_final_pass_mmx)();
}

void second_fft(benchmark::State& state, Form form, int32_t channels) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  FftwPeer peer(size, channels);
  if (form == Form::fftw) {
    for (auto _ : state) state.SetIterationTime(peer.timed());
    state.counters["vs_fftw"] = 1;
    return;
  }
  SecondFftShape s;
  s.rf_channels = channels;
  s.version = form == Form::float_bins ? 1 : 2;
  s.fft2_size = size;
  s.fft2_att = ATTENUATION;
  s.timf2_samples = 2 * size;
  SecondFftChain chain;
  chain.build(s);
  std::mt19937 gen(5);
  std::uniform_int_distribution<int32_t> value(-2000, 1999);
  SecondFftChain::fill_timf2([&](int32_t) { return value(gen); });
  // The sin^2 window in both forms, the 16-bit one in bit-reversed order.
  genparm[GENPARM_SECOND_FFT_WINDOW] = 2;
  std::vector<float> window(size);
  make_window(WINDOW_FULL, size, 2, window.data());
  fft2_window = window.data();
  std::vector<int16_t> window16(size), reversed(size);
  make_window_int16(0, size, 2, window16.data());
  if (fft2_is_mmx)
    for (int32_t i = 0; i < size; i++) reversed[i] = window16[fft2_bitrev_i32[i] / (8 * channels)];
  fft2_window_int16 = reversed.data();
  const int32_t saved_mmx = mmx_present;
  mmx_present = form == Form::sse2_lanes;
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    transform();
    benchmark::ClobberMemory();
    const double ours = seconds_since(start);
    ratios.push_back(ours / peer.timed());
    state.SetIterationTime(ours);
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["vs_fftw"] = ratios[ratios.size() / 2];
  mmx_present = saved_mmx;
  fft2_window = nullptr;
  fft2_window_int16 = nullptr;
  chain.release();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Case {
    const char* name;
    Form form;
    int32_t channels;
  };
  for (const Case& c : {Case{"FFTW, 1 ch", Form::fftw, 1}, Case{"row 17 SSE2 lanes, 1 ch", Form::sse2_lanes, 1},
                        Case{"row 17 portable lanes, 1 ch", Form::portable_lanes, 1},
                        Case{"row 6 float, 1 ch", Form::float_bins, 1}, Case{"FFTW, 2 ch", Form::fftw, 2},
                        Case{"row 12 SSE2 lanes, 2 ch", Form::sse2_lanes, 2},
                        Case{"row 12 portable lanes, 2 ch", Form::portable_lanes, 2},
                        Case{"row 16 float, 2 ch", Form::float_bins, 2}}) {
    benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) { second_fft(state, c.form, c.channels); })
        ->RangeMultiplier(2)
        ->Range(1 << 14, 1 << 18)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min",
                            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
