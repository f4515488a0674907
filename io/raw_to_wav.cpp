// The raw to WAV converter.
#include <cstring>

#include "io/wav_files.h"

RawToWavScale raw_to_wav_scale(int64_t largest) {
  RawToWavScale s;
  // A recording without data blocks has nothing to scale.
  s.headroom = largest > 0 ? static_cast<int32_t>(2147483647 / largest) : 2147483647;
  if (s.headroom < 1) s.headroom = 1;
  s.multiplier = s.headroom > 7 ? 8 : s.headroom;
  s.significant_bits = s.headroom > 7 ? 16 : s.headroom == 1 ? 18 : 17;
  return s;
}

void wav_samples_24(const int32_t* in, int32_t samples, uint8_t* out) {
  for (int32_t i = 0; i < samples; i++) {
    uint32_t v = static_cast<uint32_t>(in[i]);
    out[3 * i] = static_cast<uint8_t>(v >> 8);
    out[3 * i + 1] = static_cast<uint8_t>(v >> 16);
    out[3 * i + 2] = static_cast<uint8_t>(v >> 24);
  }
}

void wav_samples_16(const int32_t* in, int32_t samples, int32_t multiplier, uint8_t* out) {
  for (int32_t i = 0; i < samples; i++) {
    int64_t v = static_cast<int64_t>(in[i]) * multiplier;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
    out[2 * i] = static_cast<uint8_t>(u >> 16);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 24);
  }
}

void swap_frame_values(uint8_t* data, int32_t frames, int32_t bytes_per_value) {
  uint8_t t[4];
  for (int32_t f = 0; f < frames; f++) {
    uint8_t* a = data + 2 * f * bytes_per_value;
    memcpy(t, a, bytes_per_value);
    memmove(a, a + bytes_per_value, bytes_per_value);
    memcpy(a + bytes_per_value, t, bytes_per_value);
  }
}
