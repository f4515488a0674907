// Reading the logs the tests' fake libraries write: one line a call, and a
// "write" line carries the written bytes in hex.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The lines of such a log.
inline std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The bytes a "write" line carries; none for any other line.
inline std::vector<uint8_t> written_bytes(const std::string& line) {
  std::vector<uint8_t> bytes;
  if (line.rfind("write", 0) != 0) return bytes;
  std::istringstream hex(line.substr(5));
  for (unsigned value; hex >> std::hex >> value;) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

// The bytes of every write in such a log, one entry a write.
inline std::vector<std::vector<uint8_t>> logged_writes(const std::string& text) {
  std::vector<std::vector<uint8_t>> all;
  for (const std::string& line : log_lines(text))
    if (line.rfind("write", 0) == 0) all.push_back(written_bytes(line));
  return all;
}

// The little-endian 32-bit word at `at` of a write.
inline long little_endian_word(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<long>(bytes[at + 3]) << 24;
}
