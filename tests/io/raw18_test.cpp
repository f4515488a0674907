// The 18-bit packing: its golden values and the round trips.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "io/raw18.h"

// These tests pin down how groups of four 32-bit samples become nine packed bytes and back. Eight
// bytes hold the upper 16 bits of each sample, low byte first, and the ninth holds the next two
// bits of each, the first sample lowest: 1, 3, 1 and 0 give 0x1D. Unpacking sets 0x2000, the
// middle of the lost range.
TEST(Raw18, PacksAndUnpacksTheGoldenGroup) {
  const int32_t samples[4] = {0x12345678, static_cast<int32_t>(0xFFFFC000), 0x00004000,
                              static_cast<int32_t>(0x80000000)};
  uint8_t packed[9];
  raw18_pack(samples, 1, packed);
  const uint8_t expected[9] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x1D};
  EXPECT_EQ(std::vector<uint8_t>(packed, packed + 9), std::vector<uint8_t>(expected, expected + 9));
  int32_t back[4];
  raw18_unpack(packed, 1, back);
  EXPECT_EQ(back[0], 0x12346000);
  EXPECT_EQ(back[1], static_cast<int32_t>(0xFFFFE000));
  EXPECT_EQ(back[2], 0x00006000);
  EXPECT_EQ(back[3], static_cast<int32_t>(0x80002000));
}

TEST(Raw18, RoundTripsKeepTheUpper18BitsAndEveryPackedByte) {
  std::mt19937 random(7);
  const int32_t groups = 1000;
  std::vector<int32_t> samples(4 * groups), back(4 * groups);
  for (auto& s : samples) s = static_cast<int32_t>(random());
  std::vector<uint8_t> packed(raw18_packed_bytes(16 * groups)), again(packed.size());
  raw18_pack(samples.data(), groups, packed.data());
  raw18_unpack(packed.data(), groups, back.data());
  for (int32_t i = 0; i < 4 * groups; i++)
    ASSERT_EQ(back[i], static_cast<int32_t>((static_cast<uint32_t>(samples[i]) & 0xFFFFC000u) | 0x2000u)) << i;
  // Packing drops the added 0x2000, so a second pass must give identical bytes.
  raw18_pack(back.data(), groups, again.data());
  EXPECT_EQ(again, packed);
}
