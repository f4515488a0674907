// One block of wire samples into the host's float pairs.
#pragma once

#include <cstdint>

namespace hvx {

// `samples` pairs of I, Q (signed little-endian, 16 or 32 bits each) into
// float pairs g x I / scale, g x Q / scale; Q first when `swap_iq`.
void ConvertBlock(const unsigned char* wire, int32_t wire_sample_bits, int32_t samples, double gain, float scale,
                  bool swap_iq, float* out);

}  // namespace hvx
