// The timf3 oscilloscope on the frame buffer: one trace per real value of
// a sample on its base row, the strongest sample of the step a quarter of
// the screen width in, and the read position stepping on.

#include <string>
#include <vector>

#include "graphs/graph_fixture.h"
#include "graphs/timf3_oscilloscope.h"

namespace {

constexpr int32_t RING = 4096;
constexpr int32_t STEP = 64;

class Timf3Oscilloscope : public GraphTest {
 protected:
  void use_channels(int32_t rf) {
    floats_per_bin = 2 * rf;
    ring_.assign(RING, 0.0f);
    rows_.assign(static_cast<size_t>(floats_per_bin) * screen_width / 2, 0);
    timf3_buf = ring_.data();
    timf3_display = rows_.data();
    timf3_mask = RING - 1;
    timf3_display_floats = STEP;
    for (int32_t k = 1; k <= 8; k++)
      timf3_display_levels[k - 1] = screen_height - k * screen_height / (floats_per_bin + 2);
    narrowband_state = 0;
    bg_par.oscill_on = 1;
    bg_par.oscill_gain = 1;
    reset_timf3_oscilloscope();
    clear_screen();
  }
  void TearDown() override {
    timf3_buf = nullptr;
    timf3_display = nullptr;
    timf3_display_floats = 0;
    timf3_wr = 0;
    narrowband_state = -1;
    GraphTest::TearDown();
  }
  std::vector<float> ring_;
  std::vector<int16_t> rows_;
};

TEST_F(Timf3Oscilloscope, TracesOfEveryRealValueAroundTheStrongestSample) {
  for (int32_t rf : {1, 2}) {
    SCOPED_TRACE(rf);
    use_channels(rf);
    const int32_t n = 2 * rf;
    // A weaker and then the strongest sample in the first step.
    for (int32_t j = 0; j < n; j++) {
      ring_[4 * n + j] = 5;
      ring_[8 * n + j] = j % 2 == 0 ? 20.0f + 10 * j : -20.0f;
    }
    timf3_wr = 3 * STEP;
    draw_timf3_oscilloscope();
    EXPECT_EQ(timf3_scope_rd, STEP);
    const int32_t centre = screen_width / 4;
    for (int32_t j = 0; j < n; j++) {
      SCOPED_TRACE(j);
      const int32_t base = timf3_display_levels[n - j];
      const int32_t colour = j % 2 == 0 ? 10 : 13;
      EXPECT_EQ(pixel_at(5, base), colour) << "silence on the base row";
      EXPECT_EQ(pixel_at(centre, base - static_cast<int32_t>(ring_[8 * n + j])), colour) << "the strongest sample";
      EXPECT_EQ(pixel_at(centre - 4, base - 5), colour) << "the weaker one before it";
    }
    // Only silence in the next step: nothing drawn, the position goes on.
    clear_screen();
    draw_timf3_oscilloscope();
    EXPECT_EQ(timf3_scope_rd, 2 * STEP);
    EXPECT_EQ(pixel_at(5, timf3_display_levels[n]), 0);
    // No more than a step waits: nothing happens.
    draw_timf3_oscilloscope();
    EXPECT_EQ(timf3_scope_rd, 2 * STEP);
  }
}

TEST_F(Timf3Oscilloscope, StepOfNothingDrawsNothing) {
  use_channels(1);
  ring_[4] = 100;
  timf3_wr = 3 * STEP;
  timf3_display_floats = 0;
  draw_timf3_oscilloscope();
  EXPECT_EQ(timf3_scope_rd, 0);
  EXPECT_EQ(pixel_at(5, timf3_display_levels[2]), 0);
}

}  // namespace
