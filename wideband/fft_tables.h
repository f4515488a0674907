// The precomputed tables of every transform: windows, sine/cosine tables and
// bit-reverse permutations, and the descriptor that bundles them.
#pragma once

#include <cstdint>

// Entry k of the table of an n-point transform: sin and cos of 2*pi*k/n.
struct SinCos {
  float sin;
  float cos;
};
struct SinCosDbl {
  double sin;
  double cos;
};
// The 16-bit form, laid out for pairwise multiply-add of (re, im) values.
struct SinCos16 {
  int16_t cos;
  int16_t sin;
  int16_t neg_sin;
  int16_t cos_again;
};
static_assert(sizeof(SinCos) == 8 && sizeof(SinCosDbl) == 16 && sizeof(SinCos16) == 8);

enum WindowLayout : int32_t {
  WINDOW_HALF = 0,
  WINDOW_RADIX2_PAIRS = 1,
  WINDOW_HALF_DOUBLE = 2,
  WINDOW_INVERSE = 3,
  WINDOW_FULL = 4,
  WINDOW_ERFC_EDGE = 5,
  WINDOW_ERFC_INVERSE = 6,
};

enum BitrevKind : int32_t {
  BITREV_PLAIN = 0,
  BITREV_SWAP_HALVES = 1,
  BITREV_DOUBLE = 2,
};

// One transform: its tables and geometry.
struct FftSpec {
  float* window;
  float* window_edge_cos;
  float* window_edge_sin;
  uint16_t* bitrev;
  SinCos* sincos;
  uint32_t overlap_points;
  uint32_t new_points;
  uint32_t window_edge_points;
  uint32_t size;
  uint32_t n;
};

// Window of `n` points for a "power of sin" parameter (0 writes nothing;
// 8 Gaussian, 9 erfc edges), placed as `layout` says.
void make_window(int32_t layout, int32_t n, int32_t power, float* dst);
// The 16-bit window of the MMX transforms; layouts 0 and 3 are used.
void make_window_int16(int32_t layout, int32_t n, int32_t power, int16_t* dst);

// Kind 2 makes the table of a transform twice as long (n entries).
void make_sincos_table(int32_t kind, int32_t n, SinCos* table);
void make_sincos_table_dbl(int32_t kind, int32_t n, SinCosDbl* table);
void make_sincos_table_int16(int32_t n, SinCos16* table);

// At most 65536 entries (fatal error 937 above).
void make_bitrev_table(int32_t kind, int32_t bits, int32_t size, uint16_t* table);
void make_bitrev_table_i32(int32_t kind, int32_t bits, int32_t size, int32_t* table);

void make_fft_tables(int32_t kind, int32_t bits, int32_t size, SinCos* sincos, uint16_t* bitrev);
void make_fft_tables_dbl(int32_t kind, int32_t bits, int32_t size, SinCosDbl* sincos,
                         uint16_t* bitrev);
