// The two-wire bus read back from the bytes a bit-bang transaction wrote:
// SDA on bit value 1, SCL on 2.
#pragma once

#include <cstdint>
#include <vector>

// The messages on the two-wire bus: each the bytes from a start to its
// stop, read at the rising clock, the acknowledge bit left out.
inline std::vector<std::vector<uint8_t>> bus_messages(uint8_t before, const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> messages;
  bool sda = (before & 1) != 0, scl = (before & 2) != 0, inside = false;
  int bits = 0, word = 0;
  for (uint8_t b : bytes) {
    const bool new_sda = (b & 1) != 0, new_scl = (b & 2) != 0;
    if (scl && new_scl && sda && !new_sda) {
      inside = true;
      messages.emplace_back();
      bits = word = 0;
    } else if (scl && new_scl && !sda && new_sda) {
      inside = false;
    } else if (inside && !scl && new_scl) {
      word = (word << 1) | (new_sda ? 1 : 0);
      if (++bits == 9) {
        messages.back().push_back(static_cast<uint8_t>(word >> 1));
        bits = word = 0;
      }
    }
    sda = new_sda;
    scl = new_scl;
  }
  return messages;
}
