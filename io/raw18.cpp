/*
 * Packs groups of four 32-bit samples into 9 bytes by keeping the top 18 bits of each, and unpacks
 * them again. Both loops rely on one bit layout and must change together.
 */
#include "io/raw18.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the packed words are little-endian");

void raw18_pack(const int32_t* samples, int32_t groups, uint8_t* packed) {
  for (int32_t g = 0; g < groups; g++) {
    uint32_t s[4];
    memcpy(s, samples, sizeof s);
    // The upper halves, low byte first, are the samples' bytes 2 and 3.
    uint64_t words = (s[0] >> 16) | (s[1] >> 16) << 16 | static_cast<uint64_t>(s[2] >> 16) << 32 |
                     static_cast<uint64_t>(s[3] >> 16) << 48;
    memcpy(packed, &words, 8);
    packed[8] = static_cast<uint8_t>((s[0] >> 14 & 3) | (s[1] >> 12 & 0xc) | (s[2] >> 10 & 0x30) | (s[3] >> 8 & 0xc0));
    samples += 4;
    packed += RAW18_GROUP_BYTES;
  }
}

void raw18_unpack(const uint8_t* packed, int32_t groups, int32_t* samples) {
  for (int32_t g = 0; g < groups; g++) {
    uint8_t low = packed[8];
    for (int k = 0; k < 4; k++) {
      uint32_t word = packed[2 * k] | static_cast<uint32_t>(packed[2 * k + 1]) << 8;
      uint32_t bits = (low >> (2 * k)) & 3;
      // 0x12345678 is packed as 0x1234 and bits 01, and comes back as 0x12346000: 0x2000 is the
      // middle of the lost range.
      samples[k] = static_cast<int32_t>(word << 16 | bits << 14 | 0x2000);
    }
    samples += 4;
    packed += RAW18_GROUP_BYTES;
  }
}
