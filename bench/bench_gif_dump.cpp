// The GIF writer on a full 1920 x 1080 screen: a noisy picture (every code
// table fills and is reset) and a typical one (large areas of one colour
// with text-like detail).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "frame/gif_dump.h"

static constexpr int32_t width = 1920;
static constexpr int32_t height = 1080;
static std::vector<uint8_t> screen(width * height);

static int32_t screen_pixel(int32_t x, int32_t y) { return screen[y * width + x]; }

static void fill_noisy() {
  std::mt19937 random(1);
  for (uint8_t& p : screen) p = static_cast<uint8_t>(random());
}

static void fill_typical() {
  std::mt19937 random(2);
  for (int32_t y = 0; y < height; y++) {
    for (int32_t x = 0; x < width; x++) {
      uint8_t p = y < height / 3 ? static_cast<uint8_t>(36 + (random() % 20)) : 0;  // waterfall
      if (y % 14 < 10 && x % 8 < 6 && (x / 8 + y / 14) % 5 == 0) p = 7;            // text
      if (y == height / 2 + (x % 200)) p = 15;                                      // a trace
      screen[y * width + x] = p;
    }
  }
}

static void dump(benchmark::State& state) {
  for (auto _ : state) {
    FILE* file = fopen("/dev/null", "wb");
    gif_create(file, width, height, 256, 6);
    for (int32_t k = 0; k < 256; k++) gif_set_colour(k, k & 63, (k >> 2) & 63, 63 - (k & 63));
    gif_compress(0, 0, -1, -1, screen_pixel);
    gif_close();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}

static void GifNoisyScreen(benchmark::State& state) {
  fill_noisy();
  dump(state);
}
BENCHMARK(GifNoisyScreen)->Unit(benchmark::kMillisecond);

static void GifTypicalScreen(benchmark::State& state) {
  fill_typical();
  dump(state);
}
BENCHMARK(GifTypicalScreen)->Unit(benchmark::kMillisecond);
