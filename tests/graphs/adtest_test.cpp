// The A/D test screen's reading of raw frames: which samples each pixmode
// shows, the values of its traces and where a value lies on the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphs/adtest.h"

namespace {

// Samples are packed into bytes in the machine's own order, as 16-bit or 32-bit frames, and handed
// to the screen's reader. The tests follow the path of a sample: the input format gives a pixmode,
// the pixmode picks samples and scales them into traces, and a trace value becomes a screen row.
std::vector<uint8_t> frame16(std::vector<int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> frame32(std::vector<int32_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST(AdtestScreen, PixmodeFollowsChannelAndInputFormat) {
  struct Case {
    int32_t channel, rf;
    bool iq, dword;
    int32_t pixmode;
  };
  // The expected values add up from bits: 1 for 16-bit samples, 2 for I/Q, 4 for two RF channels
  // and 8 for the second channel. Channel 1 of two with 16-bit I/Q gives 8 + 4 + 2 + 1 = 15.
  const Case cases[] = {
      {0, 1, false, true, 0},  {0, 1, false, false, 1}, {0, 1, true, true, 2},   {0, 1, true, false, 3},
      {0, 2, false, true, 4},  {0, 2, true, false, 7},  {1, 2, false, true, 12}, {1, 2, false, false, 13},
      {1, 2, true, true, 14},  {1, 2, true, false, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adtest_pixmode(c.channel, c.rf, c.iq, c.dword), c.pixmode)
        << c.channel << " " << c.rf << " " << c.iq << " " << c.dword;
}

TEST(AdtestScreen, EachPixmodeReadsItsSamplesFromTheRawFrame) {
  // Every sample of a frame differs, so a wrong index or width shows.
  const std::vector<uint8_t> words = frame16({1000, -2000, 3000, -4000});
  // Multiples of 65536, because a 32-bit trace is the raw value divided by 65536: 655360 shows as
  // 10.
  const std::vector<uint8_t> dwords = frame32({65536 * 10, -65536 * 20, 65536 * 30, -65536 * 40});
  struct Case {
    int32_t pixmode;
    const std::vector<uint8_t>* frame;
    int32_t traces;
    int32_t raw0, raw1;
    float trace0, trace1;
  };
  // Pixmode 14 skips the first channel's I/Q pair and takes samples 2 and 3, while 12 takes sample
  // 1. Pixmode 9 has bit 8 without bit 4 and gives one trace of zero.
  const Case cases[] = {
      {0, &dwords, 1, 655360, 0, 10, 0},
      {4, &dwords, 1, 655360, 0, 10, 0},
      {1, &words, 1, 1000, 0, 1000, 0},
      {5, &words, 1, 1000, 0, 1000, 0},
      {2, &dwords, 2, 655360, -1310720, 10, -20},
      {6, &dwords, 2, 655360, -1310720, 10, -20},
      {3, &words, 2, 1000, -2000, 1000, -2000},
      {7, &words, 2, 1000, -2000, 1000, -2000},
      {12, &dwords, 1, -1310720, 0, -20, 0},
      {13, &words, 1, -2000, 0, -2000, 0},
      {14, &dwords, 2, 1966080, -2621440, 30, -40},
      {15, &words, 2, 3000, -4000, 3000, -4000},
      {9, &words, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixmode);
    // Zeroed first, so the unused second trace reads 0 even if the reader leaves it alone.
    AdtestFrame out{};
    EXPECT_EQ(read_adtest_frame(c.frame->data(), c.pixmode, out), c.traces);
    EXPECT_EQ(out.raw[0], c.raw0);
    EXPECT_EQ(out.raw[1], c.raw1);
    EXPECT_FLOAT_EQ(out.trace[0], c.trace0);
    EXPECT_FLOAT_EQ(out.trace[1], c.trace1);
  }
}

TEST(AdtestScreen, TraceRowsScaleAroundTheCentreAndStopAtTheHalfHeight) {
  // 0.000025 per unit: 20000 units at scale 1 are half the half height.
  EXPECT_EQ(adtest_trace_row(20000, 1, 300, 100), 250);
  // Rows grow downwards: -20000 * 0.000025 * 100 is -50, which lands 50 rows below the centre at
  // 300.
  EXPECT_EQ(adtest_trace_row(-20000, 1, 300, 100), 350);
  EXPECT_EQ(adtest_trace_row(20000, 2, 300, 100), 200);
  EXPECT_EQ(adtest_trace_row(32767, 4, 300, 100), 200) << "clipped at the top";
  EXPECT_EQ(adtest_trace_row(-1e9f, 1, 300, 100), 400) << "clipped at the bottom";
}

}  // namespace
