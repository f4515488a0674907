// Fixed-width little-endian values in the program's files, read and written
// one field at a time.
#pragma once

#include <bit>
#include <cstdio>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "the file formats are little-endian");

template <typename T>
bool write_value(FILE* file, const T& value) {
  static_assert(std::is_arithmetic_v<T>);
  return fwrite(&value, sizeof(T), 1, file) == 1;
}

template <typename T>
bool read_value(FILE* file, T& value) {
  static_assert(std::is_arithmetic_v<T>);
  return fread(&value, sizeof(T), 1, file) == 1;
}

// A value at a byte offset of a buffer.
template <typename T>
T value_at(const unsigned char* bytes, size_t offset) {
  static_assert(std::is_arithmetic_v<T>);
  T value;
  __builtin_memcpy(&value, bytes + offset, sizeof(T));
  return value;
}
