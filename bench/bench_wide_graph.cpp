// The wide graph's drawing at 1920 x 1080: one waterfall line, the redraw
// of the whole waterfall from memory, the layout, and the spectrum curve of
// several points per column (case 2).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/wg_spectrum.h"
#include "graphs/graph_windows.h"
#include "graphs/wide_graph.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_corrections.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;
// A power of two, so that the mask made from 16 * N below is valid.
constexpr int N = 8192;

// A chain of 8192 points of 23.4 Hz on the full-width default graph: 1872
// columns of 2 points each.
struct Graph {
  // Storage behind the global chain pointers: `power` holds 16 rows of N bins, the others one
  // value per bin. The Graph must outlive every drawing call, since the globals point straight
  // into these vectors.
  std::vector<float> power = std::vector<float>(16 * N, 0.0f), sum = std::vector<float>(N), mark =
                                                                 std::vector<float>(N, 0.0f),
                     ampl = std::vector<float>(N, 1.0f), weight = std::vector<float>(N);
  // Stands in for the receiver's own set-up. The settings and chain sizes come first, then
  // init_wg_window, and last the spectrum and waterfall contents, which need the memory and sizes
  // of the finished window.
  Graph() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_wide_graph";
    std::filesystem::create_directories(dir);
    // Moves the whole process to a scratch directory, so the relative parameter file name below
    // refers to a file there. The directory stays current afterwards.
    std::filesystem::current_path(dir);
    create_frame_buffer(W, H);
    select_font(2);
    ui = UiParams{};
    ui.rx_rf_channels = 1;
    ui.rx_ad_speed = 192000;
    ui.rx_input_mode = IQ_DATA;
    rx_mode = MODE_SSB;
    for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[MODE_SSB][i];
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
    no_of_processors = 4;
    fft1_size = N;
    fft1_hz_per_bin = 192000.0f / N;
    fft1_seconds = 0.004f;
    floats_per_bin = 2;
    fft1_power_floats = 16 * N;
    // 131072 floats give the mask 131071.
    fft1_power_mask = fft1_power_floats - 1;
    fft1_power = power.data();
    fft1_power_sum = sum.data();
    fft1_strong_mark = mark.data();
    fft1_filter_ampl = ampl.data();
    wg_wf_weight = weight.data();
    fft1_first_bin = 0;
    fft1_last_bin = N - 1;
    fft1_pass_last = N - 1;
    // A file left by an earlier run would replace the default graph that the benchmarks count on.
    std::filesystem::remove("par_ssb_wg");
    init_wg_window();
    // A floor of 13 levels from 1e4 to 1.3e5, and on every 500th bin a carrier of 1e9, 50 dB above
    // the lowest level. The curve therefore has both small steps and tall peaks to draw.
    for (int k = 0; k < N; k++) sum[k] = 1e4f * (1 + (k * 7919) % 13) + (k % 500 == 0 ? 1e9f : 0);
    for (int i = 0; i < wg_waterfall_ring; i++) wg_waterfall[i] = static_cast<int16_t>(2000 + (i * 7919) % 3000);
    reset_wg_waterfall();
    compute_wf_colour_factors();
  }
  ~Graph() { free_wg_waterfall(); }
};

void WaterfallLine(benchmark::State& state) {
  Graph graph;
  for (auto _ : state) {
    // One line each time, without the redraw that a full band brings.
    wg_wf_row = wg_wf_band_bottom;
    draw_wg_waterfall_line();
  }
  state.SetLabel(std::to_string(wg_pixels) + " columns");
  // Items are columns, so the reported rate is columns per second.
  state.SetItemsProcessed(state.iterations() * wg_pixels);
}
BENCHMARK(WaterfallLine)->Unit(benchmark::kMicrosecond)->UseRealTime();

void WaterfallRedraw(benchmark::State& state) {
  Graph graph;
  for (auto _ : state) redraw_wg_waterfall();
  state.SetLabel(std::to_string(wg_wf_lines - wg_wf_band_lines) + " lines of " + std::to_string(wg_pixels));
  // Counts the lines below the band only, times the columns of each.
  state.SetItemsProcessed(state.iterations() * (wg_wf_lines - wg_wf_band_lines) * wg_pixels);
}
BENCHMARK(WaterfallRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void WideGraphLayout(benchmark::State& state) {
  Graph graph;
  for (auto _ : state) make_wg_window(0);
  state.SetLabel("1920 x 378 window, its waterfall memory and boxes");
}
BENCHMARK(WideGraphLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two spectra in turn, so that every column is drawn again.
void CurveSeveralPointsPerColumn(benchmark::State& state) {
  Graph graph;
  std::vector<float> other(graph.sum);
  // Three times the power lifts the whole curve by about 4.8 dB, enough to make the two spectra
  // differ in every bin.
  for (float& p : other) p *= 3;
  bool flip = false;
  for (auto _ : state) {
    // Only the pointer changes, so no copying is timed.
    fft1_power_sum = flip ? other.data() : graph.sum.data();
    flip = !flip;
    update_wg_spectrum();
  }
  // `other` is destroyed before `graph`, so the global must point back to the graph's own row by
  // then.
  fft1_power_sum = graph.sum.data();
  state.SetLabel(std::to_string(wg_pixels) + " columns of " + std::to_string(wg_par.xpoints_per_pixel) + " points");
  state.SetItemsProcessed(state.iterations() * wg_pixels);
}
BENCHMARK(CurveSeveralPointsPerColumn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
