// The Zembra kit as the tests see it through the tests' libftdi: a library
// directory with the built libzembra.so beside that libftdi, the writes the
// libftdi logged, and a decoder of its own that turns the written bytes
// back into the synthesiser's words and a word pair into Hz.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_log_reading.h"
#include "support.h"
#include "test_library_dir.h"

// The built library and the tests' libftdi in `dir`: the library takes the
// libftdi beside it.
inline void add_zembra_over_fake_ftdi(TestLibraryDir& dir) {
  std::filesystem::copy_file(std::string(TAMREL_BINARY_DIR) + "/lib/libzembra.so", dir.path() + "libzembra.so",
                             std::filesystem::copy_options::overwrite_existing);
  dir.add_fake("libftdi");
}

// The words a transaction clocks in, read as the synthesiser reads them:
// bit 1 of the byte that lowers the clock while the frame sync is low.
inline std::vector<uint16_t> clocked_words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> words;
  size_t i = 0;
  while (i < bytes.size()) {
    if ((bytes[i] & 4) != 0) {
      i++;
      continue;
    }
    uint32_t word = 0;
    int bits = 0;
    bool clock = (bytes[i] & 1) != 0;
    for (i++; i < bytes.size() && (bytes[i] & 4) == 0; i++) {
      const bool high = (bytes[i] & 1) != 0;
      if (clock && !high) {
        word = (word << 1) | ((bytes[i] >> 1) & 1);
        bits++;
      }
      clock = high;
    }
    EXPECT_EQ(bits, 16) << "a word has sixteen bits";
    words.push_back(static_cast<uint16_t>(word));
  }
  return words;
}

// The frequency the first register pair of the words tunes the DX kit to:
// the 28-bit word at the 75 MHz clock, doubled; -1 without a pair.
inline double tuned_hz(const std::vector<uint16_t>& words) {
  const auto lo = std::find_if(words.begin(), words.end(), [](uint16_t w) { return (w >> 14) == 1; });
  if (lo == words.end() || lo + 1 == words.end() || (lo[1] >> 14) != 1) return -1;
  const uint32_t word = (lo[0] & 0x3FFFu) | (static_cast<uint32_t>(lo[1] & 0x3FFFu) << 14);
  return 2 * word * 75e6 / (1 << 28);
}

// The band filter a transaction selects: bits 4 to 6, the same in every
// byte; -1 when they differ.
inline int filter_bits(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return -1;
  for (uint8_t b : bytes)
    if ((b & 0x70) != (bytes[0] & 0x70)) return -1;
  return bytes[0] & 0x70;
}
