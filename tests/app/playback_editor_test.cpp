// The playback time editor of a replayed raw recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/playback_editor.h"
#include "frame/popups.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/replay.h"
#include "io/sound_streams.h"

namespace {

constexpr double DAY = 86400;

// A recording of 10 s of 16-bit mono input at 1000 Hz behind a 100-byte
// header, in blocks of 0.1 s; it starts at 23.59.55 on day 20000.
class PlaybackEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = make_scratch_dir(running_test_name());
    make_test_screen(640, 480);
    clear_global_state();
    ui = UiParams{};
    ui.rx_ad_speed = 1000;
    ui.rx_input_mode = 0;
    snd[RXAD].framesize = 2;
    snd[RXAD].block_bytes = 200;
    replay_file = fopen((dir + "rec.raw").c_str(), "w+b");
    std::vector<char> bytes(100 + 20000, 1);
    fwrite(bytes.data(), 1, bytes.size(), replay_file);
    replay_file_name = "rec.raw";
    replay_data_start = 100;
    replay_start_time = 20000 * DAY + 86395;
    replay_start_block = replay_end_block = -7;
  }
  void TearDown() override {
    fclose(replay_file);
    replay_file = nullptr;
    snd[RXAD] = SndStream{};
    ui = UiParams{};
  }
  void edit(const std::string& keys) {
    type_keys(keys);
    ASSERT_TRUE(returns_in_time(edit_playback_times));
    EXPECT_EQ(screen_saved, 0);
  }
};

TEST_F(PlaybackEditor, TimesBeforeTheStartMeanTheNextDay) {
  edit("00.00.02\r23.59.58\r");
  EXPECT_EQ(replay_start_block, 70);  // 7 s after the start
  EXPECT_EQ(replay_start_position, 100 + 70 * 200);
  EXPECT_EQ(ftell(replay_file), 100 + 70 * 200);
  EXPECT_EQ(replay_end_block, 30);
}

TEST_F(PlaybackEditor, EmptyAnswersPlayTheWholeFile) {
  edit("\r\r");
  EXPECT_EQ(replay_start_block, -1);
  EXPECT_EQ(replay_start_position, 100);
  EXPECT_EQ(ftell(replay_file), 100);
  EXPECT_EQ(replay_end_block, -1);
}

TEST_F(PlaybackEditor, WrongTimesAreAskedAgainOrLeftWithX) {
  // Letters, a minute of 61, a start at the end: each shows the error and
  // asks again after a key; a stop at the end means no stop.
  edit("12:00\ry23.61.00\ry00.00.05\ry23.59.56\r00.00.10\r");
  EXPECT_EQ(replay_start_block, 10);
  EXPECT_EQ(replay_end_block, -1);
  // X after an error leaves the editor with nothing changed.
  replay_start_block = replay_end_block = -7;
  edit("bad\rX");
  EXPECT_EQ(replay_start_block, -7);
  EXPECT_EQ(replay_end_block, -7);
}

TEST_F(PlaybackEditor, PackedSamplesTakeLessOfTheFile) {
  // 18-bit samples are packed 4 in 9 bytes: a block of 320 bytes in memory
  // is 180 bytes of the file.
  ui.rx_input_mode = DWORD_INPUT;
  snd[RXAD].framesize = 4;
  snd[RXAD].block_bytes = 320;
  edit("23.59.56\r\r");
  EXPECT_EQ(replay_start_block, 13);  // 1 s = 4000 bytes = 12.5 blocks, rounded
  EXPECT_EQ(replay_start_position, 100 + 13 * 180);
}

}  // namespace
