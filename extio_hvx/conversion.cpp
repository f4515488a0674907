/*
 * Turns interleaved I/Q integers into scaled floats, with one template serving both sample widths.
 */
#include "extio_hvx/conversion.h"

#include <cstring>

namespace hvx {

namespace {
template <typename Wire>
void convert(const unsigned char* wire, int32_t samples, float g, float scale, bool swap_iq, float* out) {
  const int32_t first = swap_iq ? 1 : 0;
  for (int32_t k = 0; k < samples; ++k) {
    Wire pair[2];
    // Copied rather than cast, because the wire bytes need not be aligned for the sample type.
    std::memcpy(pair, wire + k * sizeof pair, sizeof pair);
    // With swap_iq, first is 1: pair 0 goes to out[1] and out[0].
    out[2 * k + first] = g * (static_cast<float>(pair[0]) / scale);
    out[2 * k + 1 - first] = g * (static_cast<float>(pair[1]) / scale);
  }
}
}  // namespace

void ConvertBlock(const unsigned char* wire, int32_t wire_sample_bits, int32_t samples, double gain, float scale,
                  bool swap_iq, float* out) {
  const float g = static_cast<float>(gain);
  // Any width other than 16 is read as 32 bits.
  if (wire_sample_bits == 16)
    convert<int16_t>(wire, samples, g, scale, swap_iq, out);
  else
    convert<int32_t>(wire, samples, g, scale, swap_iq, out);
}

}  // namespace hvx
