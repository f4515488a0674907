// The fill figures of the RX output stream.
#include <gtest/gtest.h>

#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "support.h"

namespace {

// The ring set up here holds 8 blocks of 256 frames at 4 bytes each, so 2048 frames or 8192 bytes.
// min_used_frames starts at the full 2048, which lets a test see a lower count pull it down.
class SndCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    ui = UiParams{};
    snd[RXDA] = SndStream{};
    snd[RXDA].no_of_blocks = 8;
    snd[RXDA].block_frames = 256;
    snd[RXDA].tot_frames = 8 * 256;
    snd[RXDA].framesize = 4;
    snd[RXDA].tot_bytes = 8 * 256 * 4;
    snd[RXDA].min_used_frames = 8 * 256;
    rxda_device_state = 0;
  }
  // The device state and the thread command are globals that outlive the fixture, so a running
  // output left here would reach later tests.
  void TearDown() override {
    rxda_device_state = -1;
    thread_command[THREAD_RXDA] = THRCMD_NONE;
  }
};

TEST_F(SndCounts, OutputThreadNotRunningLeavesAllFramesFree) {
  update_snd_counts(RXDA);
  EXPECT_EQ(snd[RXDA].free_frames, 2048);
  EXPECT_EQ(snd[RXDA].used_frames, 0);
  EXPECT_EQ(snd[RXDA].used_bytes, 0);
  EXPECT_EQ(snd[RXDA].free_bytes, 8192);
  EXPECT_EQ(snd[RXDA].min_used_frames, 0);
}

TEST_F(SndCounts, RunningOutputCountsByRoute) {
  thread_command[THREAD_RXDA] = THRCMD_RUN;
  ui.native_alsa = SND_PA_RXDA;
  // On this route one block counts as used: 2048 - 256 = 1792 frames are free and 256 * 4 = 1024
  // bytes are used.
  update_snd_counts(RXDA);
  EXPECT_EQ(snd[RXDA].free_frames, 2048 - 256);
  EXPECT_EQ(snd[RXDA].used_frames, 256);
  EXPECT_EQ(snd[RXDA].used_bytes, 1024);
  EXPECT_EQ(snd[RXDA].min_used_frames, 256);

  // The wave layer: the buffers not queued to the device are free (none of
  // them is queued while no device plays).
  ui.native_alsa = 0;
  update_snd_counts(RXDA);
  EXPECT_EQ(snd[RXDA].free_frames, 2048);
  EXPECT_EQ(snd[RXDA].min_used_frames, 0);
}

TEST_F(SndCounts, ClosedOutputChangesNothing) {
  rxda_device_state = -1;
  // 17 is no multiple of the block size, so a recount would show.
  snd[RXDA].free_frames = 17;
  update_snd_counts(RXDA);
  EXPECT_EQ(snd[RXDA].free_frames, 17);
}

TEST_F(SndCounts, OtherStreamIsFatal) {
  TmverrRecorder recorder;
  update_snd_counts(RXAD);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{234177});
}

}  // namespace
