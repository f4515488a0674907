// The FFT engine against FFTW (single precision, in place, FFTW_MEASURE):
// every kernel and transform_fft1_block for each row, at N = 2^10 .. 2^16,
// then a table of our time per transform over FFTW's time for one N-point
// complex transform.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/wideband/fft1_fixture.h"
#include "wideband/fft1_simd_kernels.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_x86_kernels.h"

namespace {

// Both the registration and the columns of the closing table take their sizes from these
// exponents: 1024 to 65536 points, seven columns.
constexpr int32_t first_n = 10, last_n = 16;

// The machine is shared: each case runs three times and the table takes the
// least disturbed run.
void repeated(benchmark::internal::Benchmark* b, int32_t top_n) {
  b->RangeMultiplier(2)
      ->Range(1 << first_n, 1 << top_n)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true)
      ->UseManualTime();
  // The reporter looks for this statistic by its name. The library applies it to the time and to
  // vs_fftw separately, so the two least values may come from different repetitions.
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

// One FFTW plan per size, made once, and the noise that every call starts
// from.
struct FftwReference {
  fftwf_complex* data;
  fftwf_plan plan;
  std::vector<float> input;
  // An fftwf_complex is two floats, real then imaginary, so the data can be filled as one run of
  // 2N floats.
  void refill() const { std::copy(input.begin(), input.end(), reinterpret_cast<float*>(data)); }
};
FftwReference& fftw_for(int32_t size) {
  static std::map<int32_t, FftwReference> plans;
  auto it = plans.find(size);
  if (it != plans.end()) return it->second;
  FftwReference ref{fftwf_alloc_complex(size), nullptr, noise(2 * size)};
  // Planning with FFTW_MEASURE overwrites the array, which is why the noise is kept apart in input
  // and copied in before each execution. Passing the array as both input and output makes the
  // transform in place.
  ref.plan = fftwf_plan_dft_1d(size, ref.data, ref.data, FFTW_FORWARD, FFTW_MEASURE);
  // A map keeps its elements where they are when others are added, so callers may hold the
  // reference. Copies of the struct share one array and one plan.
  return plans[size] = ref;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Times `body` (which makes `transforms` transforms of N bins) and, right
// after each call, one FFTW transform of N points, so that both see the
// same load of the machine; the ratio is the median of the pairs, which a
// call disturbed by other work does not move. Before each call its data is
// filled again (untimed): the transforms work in place and would otherwise
// grow their values to infinity, and both sides start from data just
// written, so neither pays for the other's use of the cache.
void against_fftw(benchmark::State& state, double transforms, const std::function<void()>& body,
                  const std::function<void()>& refill) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  FftwReference& ref = fftw_for(size);
  std::vector<double> ratios;
  for (auto _ : state) {
    refill();
    auto start = std::chrono::steady_clock::now();
    body();
    benchmark::ClobberMemory();
    const double ours = seconds_since(start);
    ref.refill();
    start = std::chrono::steady_clock::now();
    fftwf_execute(ref.plan);
    benchmark::ClobberMemory();
    // Our time over FFTW's, per transform: a twin call of 300 us against 100 us gives 300 / 100 /
    // 2 = 1.5.
    ratios.push_back(ours / seconds_since(start) / transforms);
    state.SetIterationTime(ours);
  }
  // nth_element puts just the middle value in its place, which is enough for a median; with an
  // even count it is the upper of the two middle values.
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["vs_fftw"] = ratios[ratios.size() / 2];
}

void fftw_alone(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  FftwReference& ref = fftw_for(size);
  for (auto _ : state) {
    ref.refill();
    auto start = std::chrono::steady_clock::now();
    fftwf_execute(ref.plan);
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds_since(start));
  }
  // The reporter reads this counter from every case and would throw without it.
  state.counters["vs_fftw"] = 1;
}

// Tables of an N-point transform (kind 0) and data of `floats` values.
struct KernelData {
  std::vector<SinCos> sincos;
  std::vector<SinCosDbl> sincos_dbl;
  std::vector<uint16_t> bitrev;
  std::vector<int32_t> bitrev32;
  std::vector<float> input;
  std::vector<float> data;
  std::vector<double> data_dbl;
  KernelData(int32_t size, int32_t n, int32_t floats)
      : sincos(size), sincos_dbl(size / 2), bitrev(2 * size), bitrev32(size), input(noise(floats)) {
    make_fft_tables(0, n, size, sincos.data(), bitrev.data());
    make_sincos_table_dbl(0, size, sincos_dbl.data());
    for (int32_t i = 0; i < size; i++) bitrev32[i] = bitrev[i];
  }
  // Fills just the array of the precision asked for; the other one stays empty. A kernel that
  // works on data_dbl therefore needs dbl set in its entry.
  void refill(bool dbl) {
    if (dbl) {
      data_dbl.assign(input.begin(), input.end());
    } else {
      data = input;
    }
  }
};

int32_t log2_of(int64_t size) {
  // Finds the least n with 2^n >= size: 1024 gives 10, and a size between two powers is rounded
  // up.
  int32_t n = 0;
  while ((int64_t{1} << n) < size) n++;
  return n;
}

using Kernel = std::function<void(KernelData&, int32_t size, int32_t n)>;

void register_kernels() {
  struct Entry {
    const char* name;
    int32_t floats_per_point;  // 4 for the twin kernels: two transforms
    Kernel kernel;
    bool dbl = false;
  };
  // Each body asks for the data pointer at the call, because the first refill is what gives the
  // array its size. swap_fft_halves transforms nothing; its ratio is the cost of the swap as a
  // part of a transform.
  const std::vector<Entry> kernels = {
      {"radix2_dif_fwd", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_fwd(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"radix2_dif_inv", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_inv(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"twin_radix2_dif_fwd", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix2_dif_fwd(s, n, k.data.data(), k.sincos.data(), k.bitrev.data(), 0);
       }},
      {"radix2_dif_fwd_dbl", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_fwd_dbl(s, n, k.data_dbl.data(), k.sincos_dbl.data(), k.bitrev.data());
       },
       true},
      {"radix2_dif_inv_dbl", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_inv_dbl(s, n, k.data_dbl.data(), k.sincos_dbl.data(), k.bitrev.data());
       },
       true},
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
      {"twin_radix4_dit_passes", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix4_dit_passes(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"twin_radix4_dit_simd", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix4_dit_simd(s, n, k.data.data(), k.sincos.data());
       }},
      {"radix2_dif_x86", 2,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_radix2_dif_x86(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"twin_radix2_dif_x86", 4,
       [](KernelData& k, int32_t s, int32_t n) {
         fft_twin_radix2_dif_x86(s, n, k.data.data(), k.sincos.data(), 0);
       }},
      {"swap_fft_halves", 2,
       [](KernelData& k, int32_t s, int32_t n) { swap_fft_halves(s, k.data.data()); }},
  };
  for (const Entry& e : kernels) {
    // The entry is captured by value: the table is local to this function and gone when the
    // benchmarks run.
    benchmark::RegisterBenchmark(e.name, [e](benchmark::State& state) {
      const int32_t size = static_cast<int32_t>(state.range(0)), n = log2_of(size);
      KernelData k(size, n, e.floats_per_point * size);
      // Two floats make one complex point, so 2 / 2 is one transform and 4 / 2 the two of a twin
      // kernel.
      against_fftw(
          state, e.floats_per_point / 2, [&] { e.kernel(k, size, n); }, [&] { k.refill(e.dbl); });
    })->Apply(sizes);
  }
  // 2N real points give N bins.
  benchmark::RegisterBenchmark("split_radix_real", [](benchmark::State& state) {
    const int32_t size = static_cast<int32_t>(state.range(0)), n = log2_of(size);
    std::vector<SinCos> table(size);
    make_sincos_table(2, size, table.data());
    const std::vector<float> input = noise(2 * size);
    // Left empty here: refill copies the input in before each call, and the body takes data.data()
    // only then.
    std::vector<float> data;
    against_fftw(
        state, 1, [&] { fft_split_radix_real(data.data(), 2 * size, n, table.data()); },
        [&] { data = input; });
  })->Apply(sizes);
}

void transform_row(benchmark::State& state, int32_t row, int32_t channels) {
  Fft1Setup s;
  s.row = row;
  s.channels = channels;
  s.n = log2_of(state.range(0));
  // The row, the channels and n have to be in place before this call, which takes its settings
  // from s.
  setup_fft1(s);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int32_t> dist(-30000, 30000);
  int16_t* values = reinterpret_cast<int16_t*>(s.ring.data());
  for (size_t i = 0; i < s.ring.size() / 2; i++) values[i] = static_cast<int16_t>(dist(gen));
  int32_t pos = 0;
  // The count is per call: s.transforms for each channel. Nothing is refilled, since each call
  // moves on to the next block of the ring.
  against_fftw(
      state, s.transforms * channels,
      [&] {
        transform_fft1_block(pos, s.slots.data(), s.work.data(), 0);
        // The mask wraps the position to the ring's start, given a ring size that is a power of
        // two: with a mask of 65535 and blocks of 16384 bytes, 49152 goes to 0.
        pos = (pos + timf1_blockbytes) & timf1_mask;
      },
      [] {});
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
                    {10, 2},
                    {0, 1},
                    {4, 1},
                    {8, 1},
                    {4, 2},
                    {8, 2},
                    {9, 2},
                    {11, 2}}) {
    // The real rows need a bit-reverse table of 2N entries and the sizing
    // keeps row 11 to a table of 32768: N <= 2^15.
    bool real = (c.row >= 1 && c.row <= 4) || c.row == 11;
    // The reporter cuts the name at its first slash to split off the size, so a row's name must
    // not hold one.
    std::string name = "row " + std::to_string(c.row) + " " + fft_implementations[c.row].name +
                       ", " + std::to_string(c.channels) + " ch";
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
      transform_row(state, c.row, c.channels);
    })->Apply(real ? sizes_to_32768 : sizes);
  }
}

// Collects the least disturbed run of every case for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // By name, then by size. The map sorts by name, so order keeps the sequence in which the cases
  // ran for the printout.
  std::map<std::string, std::map<int64_t, std::pair<double, double>>> runs;  // ns, ratio
  std::vector<std::string> order;

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      // The library passes its mean, median and other aggregates too; only the least of the
      // repetitions goes into the table.
      if (run.error_occurred || run.aggregate_name != "min") continue;
      std::string full = run.benchmark_name();
      size_t slash = full.find('/');
      std::string name = full.substr(0, slash);
      // stoll stops at the first character that is not a digit, so what follows the size does no
      // harm: name/1024/manual_time_min gives 1024.
      int64_t size = std::stoll(full.substr(slash + 1));
      if (!runs.count(name)) order.push_back(name);
      // The time comes in the unit of the run and is brought to nanoseconds, so that the table
      // doesn't depend on that unit.
      runs[name][size] = {run.GetAdjustedRealTime() * nanoseconds_per(run.time_unit),
                          run.counters.at("vs_fftw")};
    }
  }

  void print_ratios() const {
    std::printf(
        "\nOur time per transform of N bins over FFTW's time for one N-point complex"
        " transform\n%-44s",
        "N");
    for (int32_t n = first_n; n <= last_n; n++) std::printf("%8d", 1 << n);
    std::printf("\n");
    for (const std::string& name : order) {
      std::printf("%-44s", name == "FFTW" ? "FFTW alone (us)" : name.c_str());
      for (int32_t n = first_n; n <= last_n; n++) {
        auto it = runs.at(name).find(1 << n);
        // A size may have no result, as with 65536 for the rows registered up to 32768, or when a
        // filter left it out.
        if (it == runs.at(name).end()) {
          std::printf("%8s", "-");
        } else {
          // The FFTW line shows its time, nanoseconds / 1000 = microseconds, as its ratio would
          // just be 1.
          std::printf("%8.2f", name == "FFTW" ? it->second.first / 1000 : it->second.second);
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
  benchmark::Initialize(&argc, argv);
  // Registered first, so FFTW heads the table with the absolute times that the ratios below it
  // refer to.
  benchmark::RegisterBenchmark("FFTW", fftw_alone)->Apply(sizes);
  register_kernels();
  register_rows();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Nothing was collected if the filter matched no case or the flags only asked for a list.
  if (!reporter.order.empty()) reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
