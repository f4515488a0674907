// The frame buffer on its way to the window, and screens full of text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/fonts.h"
#include "frame/screen.h"
#include "peer_rounds.h"
#include "platform/window.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

// A window of SDL's offscreen driver, so the copy runs to its end: through
// the palette into the window's pixels and onto its surface.
struct Window {
  Window() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    platform::window_create(W, H, "bench", nullptr);
    create_frame_buffer(W, H);
    for (int i = 0; i < screen_totpix; i++) screen_buffer[i] = static_cast<uint8_t>(i % 59);
  }
  ~Window() { platform::window_destroy(); }
};

// A whole refresh, and its processor time over that of a copy of the
// window's 32-bit pixels (memcpy of 1920 x 1080 x 4 bytes), in alternating
// rounds.
void FullScreenRefresh(benchmark::State& state) {
  Window window;
  std::vector<uint32_t> from(W * H, 0x123456), to(W * H);
  PeerRatios ratios;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    mark_screen_dirty();
    refresh_screen();
    const double ours = thread_cpu_seconds() - start;
    start = thread_cpu_seconds();
    std::memcpy(to.data(), from.data(), to.size() * sizeof to[0]);
    benchmark::DoNotOptimize(to.data());
    ratios.add(ours, thread_cpu_seconds() - start);
    state.SetIterationTime(ours);
  }
  state.SetLabel("1920 x 1080, all lines dirty");
  state.SetItemsProcessed(state.iterations() * W * H);
  ratios.report(state, "vs_memcpy");
}
BENCHMARK(FullScreenRefresh)->Unit(benchmark::kMillisecond)->UseManualTime();

// Every line of the screen filled with labels, each in a colour of its own,
// then shown.
void TextHeavyScreen(benchmark::State& state) {
  Window window;
  select_font(static_cast<int32_t>(state.range(0)));
  char label[24];
  int64_t characters = 0;
  for (auto _ : state) {
    for (int line = 0; line <= screen_last_line; line++)
      for (int column = 0; column + 12 <= screen_last_col; column += 12) {
        set_text_colour(9 + (line + column) % 7);
        std::snprintf(label, sizeof label, "%4d:%-6d", line, column);
        write_text(column, line, label);
        characters += 11;
      }
    refresh_screen();
  }
  state.SetLabel("1920 x 1080, font scale " + std::to_string(state.range(0)) + ", a colour per label");
  state.SetItemsProcessed(characters);
}
BENCHMARK(TextHeavyScreen)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
