// The EME station database and moon: the compilation of the largest
// station list the compiler accepts, where every station is merged with
// its duplicate from a second list and the whole is sorted, and one moon
// update's position for the own and a DX station.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame/fonts.h"
#include "frame/screen.h"
#include "graphs/eme_database.h"
#include "graphs/eme_window.h"
#include "support.h"

static void CompileLargestStationList(benchmark::State& state) {
  const std::string dir = make_scratch_dir("bench_eme");
  setenv("TAMREL_EME_DIR", dir.c_str(), 1);
  create_frame_buffer(640, 480);
  select_font(1);
  // 9999 calls, in reverse order for the sort, each again with a position.
  std::string calls, positions;
  for (int i = 9998; i >= 0; i--) {
    char call[16];
    std::snprintf(call, sizeof call, "K%04dA", i);
    calls += std::string(call) + "\n";
    positions += std::string(call) + "," + std::to_string(20 + i % 50) + "N," + std::to_string(i % 170) + "W\n";
  }
  write_file(dir + "allcalls.dta", calls);
  write_file(dir + "dir.skd", positions);
  for (auto _ : state) compile_eme_database();
  state.SetLabel("9999 stations, each merged once");
  free_frame_buffer();
  unsetenv("TAMREL_EME_DIR");
}
BENCHMARK(CompileLargestStationList)->Unit(benchmark::kMillisecond);

static void MoonForTwoStations(benchmark::State& state) {
  double t = 1767225600;
  for (auto _ : state) {
    benchmark::DoNotOptimize(moon_sight(t, 59.3, 18.1, false));
    benchmark::DoNotOptimize(moon_sight(t, 40.7, -74.0, true));
    t += 3;
  }
  state.SetLabel("own and DX station");
}
BENCHMARK(MoonForTwoStations);
