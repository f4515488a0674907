// Threads Tf2 and fft2 on a small chain: room in timf2, waits and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "second_fft_fixture.h"
#include "frame/fatal.h"
#include "support.h"

namespace {

class Timf2Threads : public ::testing::Test {
 protected:
  SecondFftChain c;
  void TearDown() override { c.release(); }

  // Transform t of the test: every bin weak, its value a function of t.
  void write_transform(int32_t t) {
    float* x = c.chain.slot(t & fft1_slot_mask);
    for (int32_t i = 0; i < fft1_transform_floats; i++) x[i] = static_cast<float>((t * 31 + i * 7) % 97) - 48;
  }
  void commit(int32_t count) {
    fft1_wr_pos = (fft1_wr_pos + count * fft1_transform_floats) & fft1_mask;
    fft1_wr_index = fft1_wr_pos / fft1_transform_floats;
    fft1_filled_slots = std::min(fft1_filled_slots + count, fft1_slot_mask);
  }
  static bool waiting(int32_t thread) {
    return eventually([thread] { return thread_status[thread] == THRSTAT_WAITING; });
  }
};

// With half-overlapped fft1 transforms a block writes two steps of timf2;
// held-back fft2 must find every value before its read position intact.
TEST_F(Timf2Threads, NoUnreadValueIsLostWhileFft2IsHeldBack) {
  SecondFftShape s;
  s.interleave = 32;
  s.stored_transforms = 32;
  // What the transforms give in a ring too long to wrap.
  s.timf2_samples = 4096;
  c.build(s);
  for (int32_t t = 0; t < 24; t++) write_transform(t);
  commit(24);
  while (fft1_corr_index != fft1_wr_index) process_timf2_batch();
  const std::vector<float> reference(timf2_float, timf2_float + timf2_values);
  c.release();

  s.timf2_samples = 512;
  c.build(s);
  for (int32_t t = 0; t < 24; t++) write_transform(t);
  start_thread(THREAD_TF2);
  commit(24);
  set_event(EVENT_TIMF2_WORK);
  ASSERT_TRUE(eventually([] { return timf2_limited > 0; }));
  ASSERT_TRUE(waiting(THREAD_TF2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(fft1_corr_index, fft1_wr_index) << "the rest of the fft1 transforms wait";
  EXPECT_GT(fft1_corr_index, 4);
  // fft2 reads part of a block: Tf2 may go on only as far as the room
  // allows a whole block.
  const int32_t done = fft1_corr_index;
  const int32_t read = 4 * 48;
  const int32_t unread_end = timf2_limited;
  timf2_fft2_rd = read;
  set_event(EVENT_TIMF2_WORK);
  EXPECT_TRUE(eventually([done] { return fft1_corr_index > done; }));
  ASSERT_TRUE(waiting(THREAD_TF2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int32_t v = read; v < unread_end; v++) ASSERT_EQ(timf2_float[v], reference[v]) << v;
  stop_thread(THREAD_TF2);
  EXPECT_EQ(thread_status[THREAD_TF2], THRSTAT_NONE);
}

TEST_F(Timf2Threads, Fft2WaitsForAWholeTransformAndStopsWhileWaiting) {
  SecondFftShape s;
  c.build(s);
  timf2_limited = 4 * (fft2_size - 1);
  start_thread(THREAD_FFT2);
  ASSERT_TRUE(waiting(THREAD_FFT2));
  set_event(EVENT_FFT2_DATA);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fft2_index, 0) << "less than a transform: nothing computed";
  timf2_limited = 4 * fft2_size;
  set_event(EVENT_FFT2_DATA);
  EXPECT_TRUE(eventually([] { return fft2_index == 1; }));
  EXPECT_EQ(timf2_fft2_rd, 4 * fft2_new_points);
  ASSERT_TRUE(waiting(THREAD_FFT2));
  EXPECT_EQ(fft2_index, 1) << "the rest is less than a transform again";
  stop_thread(THREAD_FFT2);
  EXPECT_EQ(thread_status[THREAD_FFT2], THRSTAT_NONE);
}

// Both threads together: every transform of a long run reaches fft2.
TEST_F(Timf2Threads, TransformsFlowThroughBothThreads) {
  SecondFftShape s;
  s.interleave = 32;
  s.timf2_samples = 1024;
  s.stored_transforms = 16;
  c.build(s);
  // A waterfall row per transform counts the transforms.
  wg_par.waterfall_avgnum = 1;
  wg_fft2_per_px = 1;
  start_thread(THREAD_FFT2);
  start_thread(THREAD_TF2);
  int32_t written = 0;
  for (int32_t round = 0; round < 40; round++) {
    while (((fft1_wr_index - fft1_corr_index + fft1_stored_transforms) & fft1_slot_mask) < 8) {
      write_transform(written++);
      commit(1);
    }
    set_event(EVENT_TIMF2_WORK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(eventually([] { return fft1_corr_index == fft1_wr_index; }));
  // Every fft2 transform takes fft2_new_points of the 32 new points per
  // fft1 transform; the limiter holds back less than a transform's worth.
  const int32_t expected = (written * 32 - fft2_size - 64) / fft2_new_points;
  EXPECT_TRUE(eventually([expected] { return fft2_new_waterfall_rows >= expected; })) << fft2_new_waterfall_rows;
  stop_thread(THREAD_TF2);
  stop_thread(THREAD_FFT2);
  EXPECT_EQ(tmverr_code, 0);
}

}  // namespace
