// Byte images of files for the readers' tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct Bytes {
  std::vector<uint8_t> data;
  template <typename T>
  Bytes& put(T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    data.insert(data.end(), p, p + sizeof(T));
    return *this;
  }
  Bytes& text(const char* s) {
    data.insert(data.end(), s, s + strlen(s));
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
    return *this;
  }
};

// A stream over a copy of the bytes, closed with fclose.
inline FILE* open_bytes(std::vector<uint8_t>& data) {
  return fmemopen(data.empty() ? nullptr : data.data(), data.size(), "rb");
}
