// The end of every input block: the order of its steps, shown with small
// blocks, and the test signal.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/run_state.h"
#include "frame/events.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "chain_fixture.h"

namespace {

// Blocks of 8 frames keep the runs short. Tests that need another sample format release the chain
// and build a new one before they set any state.
class BlockCompletion : public ::testing::Test {
 protected:
  ChainFixture chain;
  void SetUp() override {
    ChainShape shape;
    shape.block_frames = 8;
    shape.fft1_size = 64;
    chain.build(shape);
  }
  void TearDown() override { chain.release(); }

  // Writes one block of 16-bit samples of value v at timf1_wr.
  void write_block16(int16_t v) {
    // The mask is applied to every sample address, so a block may run across the ring's end.
    for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++)
      reinterpret_cast<int16_t*>(timf1_buf + ((timf1_wr + 2 * i) & timf1_mask))[0] = v;
  }
  int16_t sample16(int32_t block_start, int32_t i) {
    return *reinterpret_cast<int16_t*>(timf1_buf + ((block_start + 2 * i) & timf1_mask));
  }
  // Completes one block of constant value; returns where it started.
  int32_t complete16(int16_t v) {
    // Taken before the call, because finishing the block moves timf1_wr on to the next one.
    int32_t start = timf1_wr;
    write_block16(v);
    finish_timf1_block();
    return start;
  }
  bool block_is(int32_t start, int16_t v) {
    for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++)
      if (sample16(start, i) != v) return false;
    return true;
  }
};

// What is announced is the start of the block just finished, hence everything before it, and only
// once that lies at least timf1_wake_bytes beyond the last announced position.
TEST_F(BlockCompletion, EachBlockIsAnnouncedOneCallLater) {
  timf1_wake_bytes = snd[RXAD].block_bytes;
  complete16(5);
  EXPECT_EQ(timf1_ready, 0) << "the first block's start equals the announced position";
  EXPECT_EQ(timf1_wr, snd[RXAD].block_bytes);
  complete16(5);
  EXPECT_EQ(timf1_ready, snd[RXAD].block_bytes) << "the second call announces the first block";
  EXPECT_EQ(timf1_block_count, 2);

  // With a larger wake-up amount only every other block is announced.
  timf1_wake_bytes = 2 * snd[RXAD].block_bytes;
  // This block starts at two block lengths, only one beyond the announced position, so nothing
  // happens. The next starts at three, two beyond it, and is announced.
  complete16(5);
  EXPECT_EQ(timf1_ready, snd[RXAD].block_bytes);
  complete16(5);
  EXPECT_EQ(timf1_ready, 3 * snd[RXAD].block_bytes);
}

TEST_F(BlockCompletion, MutingStartsAndEndsAfterItsDelays) {
  rx_mute_on_blocks = 3;
  rx_mute_off_blocks = 3;
  tx_keyed = 1;
  std::vector<bool> muted;
  // A muted block is recognised by samples of 1, not 0.
  for (int b = 0; b < 6; b++) muted.push_back(block_is(complete16(100), 1));
  EXPECT_EQ(muted, (std::vector<bool>{false, false, false, true, true, true}))
      << "the first keyed block loads the countdown, the fourth is the first muted one";
  tx_keyed = 0;
  muted.clear();
  for (int b = 0; b < 5; b++) muted.push_back(block_is(complete16(100), 1));
  EXPECT_EQ(muted, (std::vector<bool>{true, true, true, false, false}))
      << "the fourth block after the key is up passes again";
}

// A delay of 0 has to act in the very block that sees the key change, without a countdown that
// would have to pass through a nonzero value first.
TEST_F(BlockCompletion, MutingWithoutDelaysFollowsTheKeyAtOnce) {
  rx_mute_on_blocks = 0;
  rx_mute_off_blocks = 0;
  tx_keyed = 1;
  EXPECT_TRUE(block_is(complete16(100), 1));
  tx_keyed = 0;
  EXPECT_TRUE(block_is(complete16(100), 100)) << "the receiver must not stay muted";
}

TEST_F(BlockCompletion, TruncationLeavesMultiplesOf256Plus128) {
  truncate_mask = 255;
  int32_t start = timf1_wr;
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++)
    reinterpret_cast<int16_t*>(timf1_buf + start)[i] = static_cast<int16_t>(i * 997 - 3000);
  finish_timf1_block();
  // The mask 255 takes 8 of the 16 bits.
  EXPECT_EQ(effective_bits, 8);
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++) {
    int32_t s = sample16(start, i);
    // The remainder of a negative number is negative or zero in C++, so 256 is added before the
    // second remainder: -128 gives -128 + 256 = 128.
    EXPECT_EQ(((s % 256) + 256) % 256, 128) << s;
  }
}

// Test signal, then muting, then truncation, then noise, then the peaks:
// each step sees what the one before left.
TEST_F(BlockCompletion, StepsFollowTheirOrder) {
  amplitude_margins_on = 1;
  // A count that differs from the restart count makes this block restart the peaks, so the 128
  // below cannot be a leftover.
  ad_peak_sync = rx_restart_count - 1;
  test_signal_on = 1;
  rx_mute_on_blocks = 0;
  tx_keyed = 1;
  truncate_mask = 255;
  int32_t start = complete16(0);
  EXPECT_TRUE(block_is(start, 128)) << "the test signal is muted to 1, then truncated to 128";
  EXPECT_EQ(ad_peak[0], 128) << "the peak sees the truncated block";
  EXPECT_EQ(ad_peak_sync, rx_restart_count);

  test_noise_level = 1;
  start = complete16(0);
  int32_t largest = 0;
  bool changed = false;
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++) {
    int32_t s = sample16(start, i);
    largest = std::max(largest, std::abs(s));
    changed |= s != 128;
  }
  EXPECT_TRUE(changed) << "the noise comes after the truncation";
  // No restart happens between the two blocks, so the peak still holds the 128 of the first and
  // only grows if the noise goes beyond it.
  EXPECT_EQ(ad_peak[0], std::max(128, largest)) << "the peaks come after the noise";
}

TEST_F(BlockCompletion, PeaksRestartWithTheRestartCountAndTrackEveryChannel) {
  chain.release();
  ChainShape shape;
  shape.block_frames = 8;
  shape.fft1_size = 64;
  // IQ data of two channels make four values per frame, each with its own peak.
  shape.iq = true;
  shape.dword = true;
  shape.rf_channels = 2;
  chain.build(shape);
  amplitude_margins_on = 1;
  ad_peak_sync = rx_restart_count;
  ad_peak[0] = 5000;
  int32_t* s = reinterpret_cast<int32_t*>(timf1_buf + timf1_wr);
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 4; i++) s[i] = (i % 4 + 1) << 16;
  // The upper 16 bits are exactly -1000 and the sample belongs to the third value of the frame.
  // The peak of 1000 shows that the magnitude counts, not the signed value.
  s[2] = -(1000 << 16);
  finish_timf1_block();
  EXPECT_EQ(ad_peak[0], 5000) << "no reset without a restart";
  EXPECT_EQ(ad_peak[2], 1000) << "32-bit samples count with their upper 16 bits";
  rx_restart_count++;
  // The pointer must be taken again, since the finished block has moved timf1_wr.
  s = reinterpret_cast<int32_t*>(timf1_buf + timf1_wr);
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 4; i++) s[i] = 0;
  finish_timf1_block();
  for (int i = 0; i < 4; i++) EXPECT_EQ(ad_peak[i], 1) << "a restart resets every channel to 1";
}

// Both formats are tested at full scale, where any noise of the wrong sign for the range would
// flip the sample's sign if the sum wrapped.
TEST_F(BlockCompletion, NoiseSaturatesInsteadOfWrapping) {
  test_noise_level = 20;
  int32_t start = complete16(32767);
  bool at_top = false;
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++) {
    EXPECT_GT(sample16(start, i), 0) << "a sample near full scale must not wrap to negative";
    at_top |= sample16(start, i) == 32767;
  }
  EXPECT_TRUE(at_top);
  start = complete16(-32768);
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 2; i++) EXPECT_LT(sample16(start, i), 0);

  chain.release();
  ChainShape shape;
  shape.block_frames = 8;
  shape.fft1_size = 64;
  shape.dword = true;
  chain.build(shape);
  test_noise_level = 40;
  // s keeps pointing at this block after the call, so the loop below reads the samples with their
  // noise.
  int32_t* s = reinterpret_cast<int32_t*>(timf1_buf + timf1_wr);
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 4; i++) s[i] = 2147483647;
  finish_timf1_block();
  for (int32_t i = 0; i < snd[RXAD].block_bytes / 4; i++) EXPECT_GT(s[i], 0);
}

// Each block takes one from the countdown. With the checks on, 2 goes to 1 and then through 0 back
// to 2; with them off nothing reloads it and it runs on to 1, 0 and -1.
TEST_F(BlockCompletion, ScreenWakeUpsStopWhileRealTimeChecksAreOff) {
  screen_wake_blocks = 2;
  screen_wake_countdown = 2;
  complete16(0);
  EXPECT_EQ(screen_wake_countdown, 1);
  complete16(0);
  EXPECT_EQ(screen_wake_countdown, 2) << "reloaded when it reaches 0";
  realtime_checks_off = 1;
  complete16(0);
  complete16(0);
  EXPECT_EQ(screen_wake_countdown, 0) << "stays 0 while the checks are off";
  complete16(0);
  EXPECT_EQ(screen_wake_countdown, -1) << "and further blocks take it below zero";
}

TEST_F(BlockCompletion, ReplayedBlocksAreStampedWithTheRecordingsTime) {
  replay_state = 2;
  // Seconds including whole days. Only the time within the day may reach the block time: 5 h plus
  // 1 s plus 250 ms is 18001250 ms.
  replay_start_time = 86400.0 * 20000 + 3600 * 5 + 0.25;  // 05:00:00.250 of some day
  replay_blocks_read = 1000;
  ui.rx_ad_speed = 8000;
  complete16(0);
  // 1000 blocks of 8 frames at 8000 Hz: one second later.
  EXPECT_EQ(block_time_ms, (3600 * 5 + 1) * 1000 + 250);
}

TEST_F(BlockCompletion, TestSignalHasItsLevelInBothChannels) {
  chain.release();
  ChainShape shape;
  shape.block_frames = 64;
  shape.fft1_size = 64;
  shape.iq = true;
  shape.rf_channels = 2;
  chain.build(shape);
  test_signal_on = 1;
  test_signal_level = 2;  // 20 dB down
  // Set before the block is completed, because the position in the cycle decides what the test
  // signal contains.
  test_block_count = 50;  // past the tone's quarter of the cycle
  int32_t start = complete16(0);
  for (int32_t f = 0; f < 64; f++) {
    int32_t i1 = sample16(start, 4 * f);
    int32_t q1 = sample16(start, 4 * f + 1);
    EXPECT_EQ(sample16(start, 4 * f + 2), i1);
    EXPECT_EQ(sample16(start, 4 * f + 3), q1);
    // The length of the I/Q pair does not depend on the phase, so it can be checked frame by
    // frame. 3225.6 is a tenth of 32256, as 20 dB is a factor of 10 in amplitude; the tolerance
    // covers the rounding to integers.
    EXPECT_NEAR(std::hypot(i1, q1), 3225.6, 1.5);
  }
}

}  // namespace
