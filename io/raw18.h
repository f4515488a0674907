// The 18-bit packing of 32-bit input samples shared by raw recordings and
// the RAW18 network stream: 4 samples in 9 bytes, the upper 16 bits of each
// and then a byte with their next 2 bits.
#pragma once

#include <cstdint>

constexpr int32_t RAW18_GROUP_BYTES = 9;

// Packed bytes of an input block of `block_bytes` (a multiple of 16).
constexpr int32_t raw18_packed_bytes(int32_t block_bytes) { return block_bytes / 16 * RAW18_GROUP_BYTES; }

void raw18_pack(const int32_t* samples, int32_t groups, uint8_t* packed);
// The 14 lost bits come back as half their range.
void raw18_unpack(const uint8_t* packed, int32_t groups, int32_t* samples);
