// The high-resolution graph's work per second-FFT transform at 10 MS/s I/Q
// on a 1920 x 1080 screen: the averaged spectrum rebuilt from the stored
// transforms, the two polarization sums of the visible bins, and the
// curves drawn. Each figure is processor time over the period of one fft2
// transform (fft2 size / input rate; below 1: it keeps up).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/hires_graph.h"
#include "graphs/polarization.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "wideband/fft2_step.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr double RATE = 10e6;
// Must stay a power of two, since STORED - 1 also serves as the slot mask. The averages take 15 of
// the 16 slots.
constexpr int32_t STORED = 16;

// Owns the memory behind the global fft2 and hg pointers, so two of these must not be alive at
// once. The setup runs in order: screen and parameters, sizes, buffers, then the window calls that
// work on them.
struct Graph {
  std::vector<float> power, bins, average, display, pol_rows;
  explicit Graph(int32_t n, int32_t rf) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_hires_graph";
    std::filesystem::create_directories(dir);
    // The working directory belongs to the whole process and is not put back by the destructor.
    std::filesystem::current_path(dir);
    std::filesystem::remove("par_ssb_hg");
    create_frame_buffer(1920, 1080);
    select_font(2);
    ui = UiParams{};
    ui.rx_rf_channels = rf;
    ui.rx_input_mode = IQ_DATA;
    ui.rx_ad_speed = static_cast<int32_t>(RATE);
    rx_mode = MODE_SSB;
    for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[MODE_SSB][i];
    // Comes after the loop above, which would otherwise overwrite it with the mode's default.
    genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
    fft1_size = 32768;
    fft1_new_points = fft1_size;
    fft1_bandwidth = static_cast<float>(RATE);
    fft2_size = n;
    fft2_stored_transforms = STORED;
    fft2_slot_mask = STORED - 1;
    fft2_index = 0;
    // One float per bin for one channel, four for two. With n = 262144 and two channels, power
    // holds 4 * 262144 * 16 = 16777216 floats.
    const size_t per_bin = rf == 1 ? 1 : 4;
    power.assign(per_bin * n * STORED, 0.0f);
    bins.assign(size_t{2} * rf * n * STORED, 0.0f);
    average.assign(per_bin * n, 0.0f);
    display.assign(2 * 1920, 0.0f);
    pol_rows.assign(size_t{2} * 1920 * STORED, 0.0f);
    // 7919 shares no factor with 1000, so the values run through all of 0 to 999 before they
    // repeat: 0, 919, 838 and so on. The power rows below add 1 and so never hold zero.
    for (size_t i = 0; i < bins.size(); i++) bins[i] = static_cast<float>((i * 7919) % 1000);
    for (size_t i = 0; i < power.size(); i++) power[i] = static_cast<float>(1 + (i * 7919) % 1000);
    fft2_power = power.data();
    fft2_float = bins.data();
    fft2_is_mmx = 0;
    (rf == 1 ? hg_average : hg_average_2ch) = average.data();
    hg_display_sum = display.data();
    hg_pol_rows = pol_rows.data();
    set_wg_defaults();
    hg_par = HgParRecord{};
    init_hg_window();
    // Set after init_hg_window, so the count used for drawing does not depend on what that call
    // leaves in hg_par.
    hg_par.spek_avgnum = STORED - 1;
    mix1_channel_freq[0] = static_cast<float>(RATE / 2);
    narrowband_state = 0;
    // A unit vector: 0.36 + 0.2304 + 0.4096 = 1.
    set_current_polarization({0.6f, 0.48f, 0.64f});
    draw_hg_frequency_scale();
    redraw_hg_window();
  }
  ~Graph() {
    free_hg_memory();
    // The vectors are freed once this body ends, so the globals must let go of them here.
    hg_average = hg_average_2ch = hg_display_sum = hg_pol_rows = nullptr;
    fft2_power = nullptr;
    fft2_float = nullptr;
    free_frame_buffer();
  }
  // Every row takes a new value, so that each round sums and draws anew.
  void vary(int64_t round) {
    // The step of 97 is odd, so the writes fall on both parts of the complex values and move
    // through the channels. The values repeat after 977 rounds.
    for (size_t i = 0; i < bins.size(); i += 97) bins[i] = static_cast<float>(round % 977);
  }
};

double transform_period(int32_t n) { return n / RATE; }

void label(benchmark::State& state, int32_t n, int32_t rf, const std::string& what) {
  state.SetLabel("fft2 " + std::to_string(n) + ", " + std::to_string(rf) + " ch, " + what);
  // Inverting the rate gives processor time over signal time. 100 iterations at n = 65536 stand
  // for 0.655 s of signal, so 0.0655 s of work shows as 0.1.
  state.counters["transform_periods"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * transform_period(n),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole averaged spectrum summed again from the stored rows, as after
// a change of "spek avgnum".
void AverageRebuild(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0)), rf = static_cast<int32_t>(state.range(1));
  Graph graph(n, rf);
  for (auto _ : state) {
    // Set again in each pass, so that no iteration builds on the sum left by the one before.
    hg_avg_start = -1;
    average_hg_spectrum();
  }
  label(state, n, rf, std::to_string(STORED - 1) + " transforms");
}
BENCHMARK(AverageRebuild)->Args({65536, 1})->Args({262144, 1})->Args({262144, 2})->Unit(benchmark::kMicrosecond);

void PolarizedSums(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  Graph graph(n, 2);
  for (auto _ : state) sum_hg_polarized_display();
  label(state, n, 2, std::to_string(hg_layout.bins_shown) + " bins of " + std::to_string(STORED - 1) + " transforms");
}
BENCHMARK(PolarizedSums)->Arg(65536)->Arg(262144)->Unit(benchmark::kMicrosecond);

void DrawSpectrum(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0)), rf = static_cast<int32_t>(state.range(1));
  Graph graph(n, rf);
  int64_t round = 0;
  for (auto _ : state) {
    // Keeps the rewriting of the bins, about 173000 floats with two channels, and the one-channel
    // averaging out of the figure.
    state.PauseTiming();
    graph.vary(round++);
    if (rf == 1) {
      hg_avg_start = -1;
      average_hg_spectrum();
    }
    state.ResumeTiming();
    draw_hg_spectrum();
  }
  label(state, n, rf, std::to_string(hg_layout.bins_shown) + " columns");
}
BENCHMARK(DrawSpectrum)->Args({262144, 1})->Args({262144, 2})->Unit(benchmark::kMicrosecond);

}  // namespace
