// The converter's scaling rule and its output samples.
#include <gtest/gtest.h>

#include "io/wav_files.h"

// The converter picks a multiplier from the largest sample and then writes 16-bit or 24-bit
// values. Headroom is how many times the largest sample fits into the 32-bit range: 0x7FFFFFFF /
// 0x12345678 gives 7. The multiplier follows it but stops at 8, even for silence.
TEST(RawToWav, TheHeadroomChoosesMultiplierAndBits) {
  const struct {
    int64_t largest;
    int32_t headroom, multiplier, bits;
  } cases[] = {
      {0x01002000, 127, 8, 16}, {0x7FFFE000, 1, 1, 18}, {0x40002000, 1, 1, 18},
      {0x20002000, 3, 3, 17},   {0x12345678, 7, 7, 17},  {0, 2147483647, 8, 16},
  };
  for (const auto& c : cases) {
    RawToWavScale s = raw_to_wav_scale(c.largest);
    EXPECT_EQ(s.headroom, c.headroom) << c.largest;
    EXPECT_EQ(s.multiplier, c.multiplier) << c.largest;
    EXPECT_EQ(s.significant_bits, c.bits) << c.largest;
  }
}

TEST(RawToWav, SixteenBitOutputIsTheUpperHalfOfTheScaledSample) {
  const int32_t in[3] = {0x01002000, -0x01002000, 0x12345678};
  uint8_t out[6];
  wav_samples_16(in, 3, 8, out);
  int16_t s[3];
  memcpy(s, out, 6);
  // 0x01002000 times 8 is 0x08010000, so the upper half is 0x0801.
  EXPECT_EQ(s[0], static_cast<int16_t>((0x01002000 * 8) >> 16));
  EXPECT_EQ(s[1], static_cast<int16_t>((-0x01002000 * 8) >> 16));
  EXPECT_EQ(s[2], INT16_MAX);  // 8 times too large: held at full scale
  uint8_t out24[9];
  wav_samples_24(in, 3, out24);
  // The upper three bytes of 0x01002000, lowest first: 20 00 01.
  EXPECT_EQ(out24[0], 0x20);
  EXPECT_EQ(out24[1], 0x00);
  EXPECT_EQ(out24[2], 0x01);
  EXPECT_EQ(out24[6], 0x56);
  uint8_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two frames of two 2-byte values: the values change places, their bytes do not.
  swap_frame_values(frames, 2, 2);
  const uint8_t swapped[8] = {3, 4, 1, 2, 7, 8, 5, 6};
  EXPECT_EQ(memcmp(frames, swapped, 8), 0);
}
