#include "io/raw18.h"

void raw18_pack(const int32_t* samples, int32_t groups, uint8_t* packed) {
  for (int32_t g = 0; g < groups; g++) {
    uint8_t low = 0;
    for (int k = 0; k < 4; k++) {
      uint32_t s = static_cast<uint32_t>(samples[k]);
      packed[2 * k] = static_cast<uint8_t>(s >> 16);
      packed[2 * k + 1] = static_cast<uint8_t>(s >> 24);
      low |= static_cast<uint8_t>(((s >> 14) & 3) << (2 * k));
    }
    packed[8] = low;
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
      samples[k] = static_cast<int32_t>(word << 16 | bits << 14 | 0x2000);
    }
    samples += 4;
    packed += RAW18_GROUP_BYTES;
  }
}
