// A par_si570 for the tests and the Si570 board of the tests' libusb fakes
// (tests/drivers/fakes/si570_boards.h) that goes with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/si570.h"
#include "support.h"
#include "test_library_dir.h"

inline const char* const SI570_TEST_KEYS[SI570_PAR_COUNT] = {
    "Libusb version",     "SI570 RX firmware", "RX USB index",       "Min RX freq",       "Max RX freq",
    "RX LO multiplier",   "RX LO freq offset", "RX passband direction", "RX freq adjust ppm", "RX serial id 1",
    "RX serial id 2",     "RX serial id 3",    "RX serial id 4",     "SI570 TX firmware", "TX USB index",
    "Min TX freq",        "Max TX freq",       "TX LO multiplier",   "TX LO freq offset", "TX passband direction",
    "TX freq adjust ppm", "TX serial id 1",    "TX serial id 2",     "TX serial id 3",    "TX serial id 4"};

// These values over the defaults of a Velqor board.
struct Si570Settings {
  int32_t libusb = 1, firmware = 1, ppb = 0, multiplier = 4000, offset = 0, rx_direction = 1;
  std::string serial;  // STATIC when not empty
  int32_t tx_firmware = 1;
};

// The serial's 16 bytes as four little-endian words.
inline std::vector<int32_t> si570_serial_words(const std::string& serial) {
  std::vector<int32_t> words(4, 0);
  for (size_t b = 0; b < serial.size() && b < 16; b++)
    words[b / 4] |= static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(serial[b])) << (8 * (b % 4)));
  return words;
}

// par_si570 in the current directory.
inline void write_si570_settings(const Si570Settings& s) {
  std::vector<int32_t> v = {s.libusb, s.firmware, s.serial.empty() ? 0 : 1, 1800, 29700, s.multiplier, s.offset,
                            s.rx_direction, s.ppb};
  for (int32_t w : si570_serial_words(s.serial)) v.push_back(w);
  for (int32_t x : {s.tx_firmware, 0, 1800, 29700, 4000, 0, 1, 0, 0, 0, 0, 0}) v.push_back(x);
  std::ofstream file("par_si570");
  for (int k = 0; k < SI570_PAR_COUNT; k++) file << SI570_TEST_KEYS[k] << " [" << v[k] << "]\n";
}

// One Velqor board behind libusb-1.0 and its settings, in a directory of
// the test's own while it lives.
class FakeSi570Board {
 public:
  explicit FakeSi570Board(const Si570Settings& settings = {}) {
    libraries_.add_fake("libusb1");
    std::filesystem::current_path(make_test_scratch_dir());
    setenv("TAMREL_FAKE_SI570", "1:BOARD1", 1);
    write_si570_settings(settings);
  }
  ~FakeSi570Board() {
    close_si570();
    unsetenv("TAMREL_FAKE_SI570");
    std::filesystem::current_path(previous_);
  }
  FakeSi570Board(const FakeSi570Board&) = delete;
  FakeSi570Board& operator=(const FakeSi570Board&) = delete;

 private:
  std::filesystem::path previous_ = std::filesystem::current_path();
  TestLibraryDir libraries_{"si570_board"};
};
