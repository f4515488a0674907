// Replay list lines and the stored sample formats' conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "frame/par_files.h"
#include "io/replay.h"
#include "support.h"

// A replay list line is split in place: the buffer is cut down to the path, and a second word goes
// into alt_parfile_name. Either word may be refused for its length, with an error number of its
// own. The conversions tested afterwards also work in place and widen stored samples to the 16-bit
// or 32-bit form of timf1.
TEST(ReplayList, ALineGivesThePathAndTheAlternativeParameterFile) {
  const struct {
    const char* line;
    const char* path;
    const char* alt;
  } cases[] = {
      {"D:\\rec\\a.raw  par_ssb_x\r\n", "D:\\rec\\a.raw", "par_ssb_x"},
      {"/data/b.raw\r\nnext", "/data/b.raw", ""},
      {"/data/c.raw", "/data/c.raw", ""},
      {"/data/d.raw par_x", "/data/d.raw", "par_x"},
      {"/data/e.raw   \n", "/data/e.raw", ""},
  };
  for (const auto& c : cases) {
    char line[REPLAY_LINE_BYTES + 1] = {};
    strcpy(line, c.line);
    // A line without a second word has to clear the name left by an earlier line.
    alt_parfile_name = "stale";
    ASSERT_EQ(parse_replay_line(line), 0) << c.line;
    EXPECT_STREQ(line, c.path);
    EXPECT_EQ(alt_parfile_name, c.alt);
  }
}

TEST(ReplayList, WordsTooLongAreFatal) {
  TmverrRecorder recorder;
  char line[REPLAY_LINE_BYTES + 1] = {};
  std::string path(101, 'p');
  strcpy(line, path.c_str());
  EXPECT_EQ(parse_replay_line(line), 1);
  // The longest words that pass: 100 characters of path and 99 of parameter file name. One more in
  // either is fatal.
  std::string ok = std::string(100, 'p') + " " + std::string(99, 'a');
  strcpy(line, ok.c_str());
  EXPECT_EQ(parse_replay_line(line), 0);
  EXPECT_EQ(alt_parfile_name.size(), 99u);
  std::string alt = "x " + std::string(100, 'a');
  strcpy(line, alt.c_str());
  EXPECT_EQ(parse_replay_line(line), 1);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1104, 1115}));
}

TEST(ReplayConversions, StoredFormatsBecomeTimf1Samples) {
  // Four stored bytes become eight, so the buffer must have room for the result. A byte b becomes
  // b * 256 - 32640: 0 gives -32640 and 255 gives 32640.
  uint8_t bytes[8] = {0, 255, 128, 1};
  replay_bytes_to_int16(bytes, 4);
  int16_t s16[4];
  memcpy(s16, bytes, 8);
  EXPECT_EQ(s16[0], -32640);
  EXPECT_EQ(s16[1], 32640);
  EXPECT_EQ(s16[2], 128);
  EXPECT_EQ(s16[3], -32384);

  // Three bytes become four with a zero lowest byte, so 0x123456 gives 0x12345600.
  uint8_t pcm24[8] = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
  replay_pcm24_to_int32(pcm24, 6);
  int32_t s24[2];
  memcpy(s24, pcm24, 8);
  EXPECT_EQ(s24[0], 0x12345600);
  EXPECT_EQ(s24[1], -256);

  const float floats[7] = {0.5f, -1.0f, 1.0f, 1.5f, -7.0f, NAN, -0.25f};
  // Full scale is 2^31, so 0.5 gives 1073741824. 1.0 would be one above the largest integer and is
  // held there, as is anything louder, and a value that is not a number becomes silence.
  const int32_t expected[7] = {1073741824, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, 0, -536870912};
  uint8_t f32[28];
  memcpy(f32, floats, 28);
  replay_float_to_int32(f32, 28);
  int32_t s32[7];
  memcpy(s32, f32, 28);
  for (int i = 0; i < 7; i++) EXPECT_EQ(s32[i], expected[i]) << floats[i];
}
