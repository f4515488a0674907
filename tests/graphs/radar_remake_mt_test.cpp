// The radar thread at work on a replayed pulse train while the window is
// made anew at another size: it keeps off the block while it is replaced,
// and acquires the train again for the new picture.
#include <gtest/gtest.h>

#include <algorithm>

#include "graph_fixture.h"
#include "graphs/radar.h"
#include "narrowband/mix1.h"

namespace {

constexpr int32_t SIZE = 256;
constexpr int32_t ROWS = 1024;
constexpr int32_t PERIOD = 40;
constexpr int32_t BIN = 100;

class RadarRemake : public GraphTest {
 protected:
  void SetUp() override {
    start_clock();
    GraphTest::SetUp();
    rx_mode = MODE_RADAR;
    set_chain(GraphChain{SIZE, 10, ROWS, 1});
    // One fft1 slot per power row; the thread only counts the slots.
    fft1_stored_transforms = 8;
    fft1_slot_mask = 7;
    fft1_transform_floats = 2 * SIZE;
    fft1_mask = 8 * fft1_transform_floats - 1;
    fft1_corr_index = 0;
    replay_state = REPLAY_OPEN;
    create_mode_events();
    make_plain_wide_graph();
    // The screen thread's slot looks up, so the radar thread begins.
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
  }
  void TearDown() override {
    if (thread_command[THREAD_RADR] != THRCMD_NONE) stop_thread(THREAD_RADR);
    thread_status[THREAD_SCRE] = THRSTAT_NONE;
    close_mode_events();
    rg_window_open = 0;
    replay_state = 0;
    GraphTest::TearDown();
  }

  // The next power rows of the train, each summed from `transforms`
  // transforms as the correction makes them; returns when the thread has
  // taken them.
  void feed(int32_t rows, int32_t transforms = 1) {
    for (int32_t k = 0; k < rows; k++, row_++) {
      float* p = fft1_power + fft1_power_wr;
      const bool pulse = row_ % PERIOD < 2;
      for (int32_t t = 0; t < transforms; t++) {
        // A row in the making holds the transforms so far.
        std::fill(p, p + SIZE, (t + 1) * (pulse ? 0.001f : 1.0f));
        if (pulse) p[BIN] = (t + 1) * 1e4f;
        if (t + 1 == transforms) fft1_power_wr = (fft1_power_wr + SIZE) & fft1_power_mask;
        fft1_corr_index = (fft1_corr_index + 1) & fft1_slot_mask;
        set_event(EVENT_FFT_DATA);
        ASSERT_TRUE(eventually([] { return mix1_fft1_slot == fft1_corr_index; }));
      }
      ASSERT_TRUE(eventually([] { return rg_power_pos == fft1_power_wr; }));
    }
  }
  int32_t row_ = 5;
};

TEST_F(RadarRemake, RemadeWindowIsAcquiredAgainForItsPicture) {
  rg_par = RgParRecord{310, 470, 200, 600, 3.0f, 10, 1};
  save_window_pars(WINPAR_RG);
  init_rg_window();
  start_thread(THREAD_RADR);
  feed(600);
  ASSERT_GT(rg_bins, 0) << "the train is not acquired";
  ASSERT_EQ(rg_pulse_interval, PERIOD);
  EXPECT_EQ(rg_rows_per_pulse, PERIOD + 20);
  // Smaller than the picture that the thread sums into: a release of the
  // bottom edge makes the window anew.
  rg_par.ybottom = rg_par.ytop + 6 * text_height;
  rg_par.xright = rg_par.xleft + 10 * text_width + 10;
  save_mouse_rect(WindowRect{310, 470, 200, 600, 310});
  make_rg_window(1);
  EXPECT_EQ(thread_command[THREAD_RADR], THRCMD_RUN);
  EXPECT_EQ(rg_bins, 0);
  EXPECT_EQ(rg_pulse_interval, 100);
  feed(600);
  ASSERT_GT(rg_bins, 0) << "the train is not acquired again";
  EXPECT_EQ(rg_pulse_interval, PERIOD);
  EXPECT_LE(rg_bins, rg_picture_cols);
  EXPECT_EQ(rg_rows_per_pulse, rg_picture_rows);
}

// With several transforms summed into each power row, the thread reads a
// row only once it is complete: the period is counted in rows.
TEST_F(RadarRemake, ReadsOnlyCompleteRows) {
  init_rg_window();
  start_thread(THREAD_RADR);
  feed(600, 3);
  ASSERT_GT(rg_bins, 0) << "the train is not acquired";
  EXPECT_EQ(rg_pulse_interval, PERIOD);
  EXPECT_EQ(rg_pulse_bin, BIN);
  EXPECT_EQ(mix1_fft1_slot, fft1_corr_index);
}

}  // namespace
