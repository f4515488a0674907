// A wave backend of the tests' own: devices described by the test, inputs
// that deliver what the test's source writes, outputs that keep what they
// were given. Together with the layer's failure injection it lets the
// sound streams run every path without a sound card.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/wave_audio.h"

namespace platform {

struct FakeWaveDevice {
  std::string name;
  WaveDirection direction = WaveDirection::input;
  int32_t channels = 4;
  int32_t min_rate = 1000;
  int32_t max_rate = 1000000;
  uint32_t sample_bits = WAVE_BITS_8 | WAVE_BITS_16 | WAVE_BITS_24 | WAVE_BITS_32 | WAVE_BITS_FLOAT;
  // Inputs: fills `bytes` bytes that start `offset` bytes into the stream
  // since the device was opened; null delivers silence.
  std::function<void(char* data, uint32_t bytes, uint64_t offset)> source;
  // Outputs: takes nothing, as a device that stopped playing, until the
  // test restarts it or the layer aborts the transfer.
  bool stalled = false;
  // Outputs: a clock of the device's own that runs this fraction fast (slow
  // when negative), so that it takes rate x (1 + clock_offset) frames a
  // second, and plays silence (kept with what it played) while it has no
  // block; 0 leaves the device to the layer, held to its format's rate.
  double clock_offset = 0;
};

// Puts these devices behind the wave layer (ids by direction, in order).
void fake_wave_install(const std::vector<FakeWaveDevice>& devices);
// ALSA again.
void fake_wave_remove();
// Stops or restarts the output device of this id taking blocks.
void fake_wave_stall(int32_t output_id, bool stalled);
// Everything the output device of this id has played since it was installed.
std::vector<char> fake_wave_played(int32_t output_id);
// Its length in bytes, without the copy.
size_t fake_wave_played_bytes(int32_t output_id);
// The format the device of this id was last opened with.
WaveFormat fake_wave_format(WaveDirection direction, int32_t id);

}  // namespace platform
