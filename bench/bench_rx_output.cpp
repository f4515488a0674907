// fill_rxda_ring at 48 kHz stereo 16-bit from a 6 kHz baseband (8 output
// frames per point) with the output rate divider 1 and 8: frames written
// per second of processor time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"

namespace {

constexpr int32_t POINTS = 1 << 16;
constexpr int32_t RING = 1 << 16;
std::vector<float> baseband(2 * POINTS);
std::vector<uint8_t> ring(RING);

void set_up(int32_t divider_log2) {
  for (int32_t i = 0; i < POINTS; i++) {
    baseband[2 * i] = static_cast<float>(8000 * std::cos(0.05 * i));
    baseband[2 * i + 1] = static_cast<float>(8000 * std::sin(0.05 * i));
  }
  rx_mode = MODE_CW;
  bfo_in_use = 1;
  genparm[GENPARM_OUTPUT_SPEED] = 48000;
  bg_par.agc_flag = 0;
  bg_par.bfo_freq = 700;
  baseb_size = POINTS;
  baseb_mask = POINTS - 1;
  baseb_out_channels = 1;
  baseb_output = baseband.data();
  rx_output_channels = 2;
  rx_output_bytes = 2;
  output_full_scale = 32000;
  bg_output_scale = 1;
  output_limit_level = 1e9f;
  output_rate_divider_log2 = divider_log2;
  output_rate_divider = 1 << divider_log2;
  output_baseband_ratio = da_next_ratio = 8;
  set_bfo_step(2 * M_PI * 700 / 48000);
  rxda_buffer = ring.data();
  rxda_buffer_size = RING;
  rxda_mask = RING - 1;
  da_block_points = 16;
  da_min_points = 2;
  clear_rx_output_filters();
  thread_command[THREAD_RXDA] = THRCMD_RUN;
}

void fill(benchmark::State& state) {
  set_up(static_cast<int32_t>(state.range(0)));
  int64_t frames = 0;
  for (auto _ : state) {
    // Always a full baseband ahead of the output; every call empties the
    // ring first, as a device would.
    rxda_read_pos = rxda_write_pos.load();
    baseb_write_index = (baseb_output_index + POINTS - 8) & baseb_mask;
    const int32_t before = rxda_write_pos;
    fill_rxda_ring();
    frames += ((rxda_write_pos - before + RING) & (RING - 1)) / 4;
  }
  state.SetItemsProcessed(frames);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(fill)->Arg(0)->Arg(3)->ArgName("divider_log2");
