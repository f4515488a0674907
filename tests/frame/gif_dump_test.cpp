// The screen dump of the real frame buffer, read back with giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frame/gif_dump.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "screen_support.h"

namespace {

// Runs the dump as a user would: the file name is typed in advance, make_gif_dump reads it from
// the keyboard, and the file and the screen are examined afterwards. Besides the file, the tests
// watch two side effects, that the prompt or error screen leaves the picture as it was and that
// the screen thread pauses and resumes. Each call runs under a time limit, since a dump that waits
// for a missing key would never return.
constexpr int32_t W = 320;
constexpr int32_t H = 200;

class GifDump : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
    setenv("TAMREL_DATA_DIR", dir.c_str(), 1);
    make_test_screen(W, H);
    clear_global_state();
    rx_mode = MODE_SSB;
    // Five colours of the palette, in bands and a diagonal.
    for (int32_t y = 0; y < H; y++)
      for (int32_t x = 0; x < W; x++)
        set_pixel(x, y, x == y ? 14 : static_cast<uint8_t>(y < 100 ? 36 + (x / 64) % 3 : 0));
    picture = screen_picture();
  }
  void TearDown() override { unsetenv("TAMREL_DATA_DIR"); }
  int32_t dump(const std::string& keys) {
    int32_t result = -1;
    // The keys have to be waiting before the dump starts, because nobody types once it blocks.
    type_keys(keys);
    EXPECT_TRUE(returns_in_time([&] { result = make_gif_dump(); }));
    return result;
  }
  std::string dir;
  std::vector<uint8_t> picture;
};

TEST_F(GifDump, FileHoldsThePictureInItsOwnColours) {
  EXPECT_EQ(dump("shot\r"), GIF_WRITE_OK);
  EXPECT_EQ(screen_picture(), picture);  // the prompt is gone again
  int error = 0;
  GifFileType* gif = DGifOpenFileName((dir + "shot.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, W);
  EXPECT_EQ(gif->SHeight, H);
  // A GIF colour table has a power of two entries, so 5 colours take 8.
  EXPECT_EQ(gif->SColorMap->ColorCount, 8);  // 5 colours used
  const uint8_t* raster = gif->SavedImages[0].RasterBits;
  for (int32_t y = 0; y < H; y++) {
    for (int32_t x = 0; x < W; x++) {
      int32_t red, green, blue;
      get_palette_colour(pixel_at(x, y), red, green, blue);
      const GifColorType& c = gif->SColorMap->Colors[raster[y * W + x]];
      // Palette intensities run from 0 to 63 and are stretched to 0 to 255 by integer division: 36
      // becomes 145.
      ASSERT_EQ(c.Red, red * 255 / 63) << x << "," << y;
      ASSERT_EQ(c.Green, green * 255 / 63);
      ASSERT_EQ(c.Blue, blue * 255 / 63);
    }
  }
  DGifCloseFile(gif, &error);
  // A name with its extension and directory is kept.
  std::filesystem::path own = std::filesystem::temp_directory_path() / "tamrel_dump.gif";
  std::filesystem::remove(own);
  EXPECT_EQ(dump(own.string() + "\r"), GIF_WRITE_OK);
  EXPECT_TRUE(std::filesystem::exists(own));
  std::filesystem::remove(own);
}

TEST_F(GifDump, EnterSkipsTheFile) {
  EXPECT_EQ(dump("\r"), GIF_WRITE_OK);
  EXPECT_EQ(screen_picture(), picture);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The error screen empties the keyboard before it waits, so its key comes
// while the dump waits.
int32_t dump_with_error_screen(const std::string& keys) {
  std::atomic<bool> done{false};
  int32_t result = -1;
  type_keys(keys);
  bool in_time = returns_in_time([&] {
    std::thread presser([&] {
      while (!done) {
        store_key(' ');
        sleep_us(40000);
      }
    });
    result = make_gif_dump();
    // Has to come before the join: the presser loops until it sees the flag, and the join would
    // wait for ever.
    done = true;
    presser.join();
  });
  EXPECT_TRUE(in_time);
  return result;
}

TEST_F(GifDump, WriteErrorRestoresThePicture) {
  // Writing to /dev/full fails with a full disk, although opening it succeeds.
  std::filesystem::create_symlink("/dev/full", dir + "full.gif");
  EXPECT_EQ(dump_with_error_screen("full\r"), GIF_WRITE_ERROR);
  EXPECT_EQ(screen_picture(), picture);
  // A directory of that name makes the opening itself fail, the other way into the error screen.
  std::filesystem::create_directory(dir + "taken.gif");
  EXPECT_EQ(dump_with_error_screen("taken\r"), GIF_WRITE_ERROR);
  EXPECT_EQ(screen_picture(), picture);
}

void idle_screen_thread() { thread_body_idle(THREAD_SCRE); }

TEST_F(GifDump, ScreenThreadIsPausedAndRunsAgain) {
  ThreadBody saved = thread_bodies[THREAD_SCRE];
  thread_bodies[THREAD_SCRE] = idle_screen_thread;
  start_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_RUNNING; }));
  bool paused = false;
  ASSERT_TRUE(returns_in_time([&] {
    std::thread look([&] {
      // Enter is sent only after the pause was seen or the wait gave up. Until then the dump sits
      // at its name prompt, which holds the paused state long enough to observe.
      paused = eventually([] { return thread_status[THREAD_SCRE] == THRSTAT_PAUSED; });
      store_key('\r');
    });
    make_gif_dump();
    look.join();
  }));
  EXPECT_TRUE(paused);
  EXPECT_EQ(thread_command[THREAD_SCRE], THRCMD_RUN);
  // The thread is stopped before its original body is put back for later tests.
  stop_thread(THREAD_SCRE);
  thread_bodies[THREAD_SCRE] = saved;
}

}  // namespace
