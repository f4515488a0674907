// The FFT engine against FFTW (single precision, in place, FFTW_MEASURE):
// every portable kernel and transform_fft1_block for each portable row, at
// N = 2^10 .. 2^16, then a table of our time over FFTW's per size.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/wideband/fft1_fixture.h"
#include "wideband/fft_kernels.h"

namespace {

constexpr int32_t first_n = 10, last_n = 16;

// The machine is shared: each case runs three times and the table takes the
// fastest, which is the least disturbed.
void repeated(benchmark::internal::Benchmark* b, int32_t top_n) {
  b->RangeMultiplier(2)
      ->Range(1 << first_n, 1 << top_n)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
void sizes(benchmark::internal::Benchmark* b) { repeated(b, last_n); }
void sizes_to_32768(benchmark::internal::Benchmark* b) { repeated(b, last_n - 1); }

std::vector<float> noise(size_t count) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> dist(-1000, 1000);
  std::vector<float> v(count);
  for (float& f : v) f = dist(gen);
  return v;
}

void fftw_reference(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  fftwf_complex* data = fftwf_alloc_complex(size);
  fftwf_plan plan = fftwf_plan_dft_1d(size, data, data, FFTW_FORWARD, FFTW_MEASURE);
  std::vector<float> v = noise(2 * size);
  std::copy(v.begin(), v.end(), reinterpret_cast<float*>(data));
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(data);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(data);
}

// Tables of an N-point transform (kind 0), and data for `floats_per_point`.
struct KernelData {
  std::vector<SinCos> sincos;
  std::vector<SinCosDbl> sincos_dbl;
  std::vector<uint16_t> bitrev;
  std::vector<int32_t> bitrev32;
  std::vector<float> data;
  std::vector<double> data_dbl;
  KernelData(int32_t size, int32_t n, int32_t floats)
      : sincos(size), sincos_dbl(size / 2), bitrev(2 * size), bitrev32(size), data(noise(floats)) {
    make_fft_tables(0, n, size, sincos.data(), bitrev.data());
    make_sincos_table_dbl(0, size, sincos_dbl.data());
    for (int32_t i = 0; i < size; i++) bitrev32[i] = bitrev[i];
    data_dbl.assign(data.begin(), data.end());
  }
};

using Kernel = std::function<void(KernelData&, int32_t size, int32_t n)>;

// The data stays as the kernel leaves it between iterations: the kernels
// are linear, so the values only grow, and a rescale now and then keeps
// them finite without entering the timing.
void run_kernel(benchmark::State& state, int32_t floats_per_point, const Kernel& kernel) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  int32_t n = 0;
  while ((1 << n) < size) n++;
  KernelData k(size, n, floats_per_point * size);
  int64_t count = 0;
  for (auto _ : state) {
    kernel(k, size, n);
    benchmark::ClobberMemory();
    if (++count % 8 == 0) {
      state.PauseTiming();
      for (float& f : k.data) f *= 1e-8f;
      for (double& d : k.data_dbl) d *= 1e-8;
      state.ResumeTiming();
    }
  }
}

void register_kernels() {
  struct Entry {
    const char* name;
    int32_t floats_per_point;
    Kernel kernel;
  };
  const std::vector<Entry> kernels = {
      {"radix2_dif_fwd", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_fwd(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"radix2_dif_inv", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_inv(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"twin_radix2_dif_fwd (2 transforms)", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix2_dif_fwd(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"radix2_dif_fwd_dbl", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_fwd_dbl(s, n, k.data_dbl.data(), k.sincos_dbl.data(), k.bitrev.data());
       }},
      {"radix2_dif_inv_dbl", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_inv_dbl(s, n, k.data_dbl.data(), k.sincos_dbl.data(), k.bitrev.data());
       }},
      {"radix2_dif_fwd_i32", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_fwd_i32(s, n, k.data.data(), k.sincos.data(), k.bitrev32.data(), 0);
       }},
      {"radix2_dif_passes", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_passes(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"radix4_dit_passes", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix4_dit_passes(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"twin_radix4_dit_passes (2 transforms)", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix4_dit_passes(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"swap_fft_halves", 2,
       [](KernelData& k, int32_t s, int32_t n) { swap_fft_halves(s, k.data.data()); }},
  };
  for (const Entry& e : kernels) {
    benchmark::RegisterBenchmark(e.name, [e](benchmark::State& state) {
      run_kernel(state, e.floats_per_point, e.kernel);
    })->Apply(sizes);
  }
  // 2N real points give N bins, like an N-point complex transform.
  benchmark::RegisterBenchmark("split_radix_real (2N real points)", [](benchmark::State& state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    int32_t n = 0;
    while ((1 << n) < size) n++;
    std::vector<SinCos> table(size);
    make_sincos_table(2, size, table.data());
    std::vector<float> data = noise(2 * size);
    int64_t count = 0;
    for (auto _ : state) {
      fft_split_radix_real(data.data(), 2 * size, n, table.data());
      benchmark::ClobberMemory();
      if (++count % 8 == 0) {
        state.PauseTiming();
        for (float& f : data) f *= 1e-8f;
        state.ResumeTiming();
      }
    }
  })->Apply(sizes);
}

void transform_row(benchmark::State& state, int32_t row, int32_t channels) {
  Fft1Setup s;
  s.row = row;
  s.channels = channels;
  s.n = 0;
  while ((1 << s.n) < state.range(0)) s.n++;
  setup_fft1(s);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> dist(-30000, 30000);
  int32_t values = static_cast<int32_t>(s.ring.size()) / 2;
  for (int32_t i = 0; i < values; i++) reinterpret_cast<int16_t*>(s.ring.data())[i] = dist(gen);
  int32_t pos = 0;
  for (auto _ : state) {
    transform_fft1_block(pos, s.slots.data(), s.work.data(), 0);
    benchmark::ClobberMemory();
    pos = (pos + timf1_blockbytes) & timf1_mask;
  }
  state.SetLabel(std::to_string(s.transforms) + " transform(s) per call");
}

void register_rows() {
  struct RowCase {
    int32_t row, channels;
  };
  for (RowCase c : {RowCase{1, 1},
                    {2, 1},
                    {3, 1},
                    {5, 1},
                    {6, 1},
                    {7, 1},
                    {1, 2},
                    {2, 2},
                    {3, 2},
                    {6, 2},
                    {7, 2},
                    {10, 2}}) {
    // The real rows need a bit-reverse table of 2N entries: N <= 2^15.
    int32_t top = c.row <= 3 ? last_n - 1 : last_n;
    std::string name = "transform_fft1_block row " + std::to_string(c.row) + " (" +
                       fft_implementations[c.row].name + ", " + std::to_string(c.channels) + " ch)";
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
      transform_row(state, c.row, c.channels);
    })->Apply(top == last_n ? sizes : sizes_to_32768);
  }
}

// Collects the time per iteration of every run for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<int64_t, double>> times;  // name -> size -> ns
  std::vector<std::string> order;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "min") continue;
      std::string full = run.benchmark_name();
      size_t slash = full.find('/');
      std::string name = full.substr(0, slash);
      int64_t size = std::stoll(full.substr(slash + 1));
      if (!times.count(name)) order.push_back(name);
      times[name][size] = run.GetAdjustedRealTime() * nanoseconds_per(run.time_unit);
    }
  }

  void print_ratios() const {
    const auto& fftw = times.at("FFTW");
    std::printf("\nTime per call over FFTW's time per N-point complex transform\n");
    std::printf("%-58s", "N");
    for (int32_t n = first_n; n <= last_n; n++) std::printf("%9d", 1 << n);
    std::printf("\n%-58s", "FFTW (us)");
    for (int32_t n = first_n; n <= last_n; n++) std::printf("%9.2f", fftw.at(1 << n) / 1000);
    std::printf("\n");
    for (const std::string& name : order) {
      if (name == "FFTW") continue;
      std::printf("%-58s", name.c_str());
      for (int32_t n = first_n; n <= last_n; n++) {
        auto it = times.at(name).find(1 << n);
        if (it == times.at(name).end()) {
          std::printf("%9s", "-");
        } else {
          std::printf("%9.2f", it->second / fftw.at(1 << n));
        }
      }
      std::printf("\n");
    }
  }

 private:
  static double nanoseconds_per(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random order, so a busy moment of the machine does not
  // fall on one size of one case only; flags given on the command line win.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RegisterBenchmark("FFTW", fftw_reference)->Apply(sizes);
  register_kernels();
  register_rows();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.times.count("FFTW")) reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
