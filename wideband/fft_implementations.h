// The table of FFT implementations, the version lists through which the
// mode parameters choose one per transform, and the processor features that
// decide which of them can run.
#pragma once

#include <cstdint>

#include "frame/genparm.h"

struct Fft1Implementation {
  uint8_t kind;          // window layout: 1 radix-2 DIF, 2 split radix, 4 radix 4
  uint8_t kind2;         // bit-reverse kind: 0 radix 4, 1 radix-2 DIF, 2 split radix
  uint8_t max_log2;      // largest log2 size it is meant for
  uint8_t mmx;           // needs MMX (16-bit data)
  uint8_t simd;          // needs SSE
  uint8_t gpu;           // 0 none, 1 OpenCL, 2 CUDA
  uint8_t real;          // packs two real-input transforms into one complex one
  uint8_t side_by_side;  // complex transforms computed interleaved
  const char* name;
};

constexpr int32_t FFT_IMPLEMENTATION_COUNT = 20;
extern const Fft1Implementation fft_implementations[FFT_IMPLEMENTATION_COUNT];

// Rows of implementation numbers ended by -1; a version parameter indexes a
// row. fft1 rows by fft1mode, the others by RF channels - 1.
struct FftVersionLists {
  int32_t fft1[4][8];
  int32_t back_fft1[2][4];
  int32_t fft2[2][4];
};
extern const FftVersionLists fft_version_lists;

// The implementation number a version selects, -1 for a version outside its
// row or on or past the end mark.
int32_t fft1_implementation_of(int32_t fft1mode, int32_t version);
int32_t back_fft1_implementation_of(int32_t rf_channels, int32_t version);
int32_t fft2_implementation_of(int32_t rf_channels, int32_t version);
// True when the fft2 version is a 16-bit one, whose bins carry the
// attenuation "Second forward FFT att. N" that the level scales undo.
bool fft2_version_is_int16(int32_t rf_channels, int32_t version);

// The largest version the parameter screens allow for the processor
// features (`mmx`, `simd` as in mmx_present and simd_present).
int32_t largest_fft1_version(int32_t fft1mode, int32_t mmx, int32_t simd);
int32_t largest_back_fft1_version(int32_t rf_channels, int32_t mmx);
int32_t largest_fft2_version(int32_t rf_channels, int32_t mmx);

// The check of the versions of a mode parameter file as it is read: the
// reason for refusing it, or null when the versions can run.
const char* check_fft_versions(const GenparmRecord& parameters, int32_t fft1mode,
                               int32_t rf_channels, int32_t mmx, int32_t simd);

// CPUID leaf `leaf` into eax, ebx, ecx, edx; false when the processor has no
// CPUID instruction. Tests put a simulated processor here.
using CpuidReader = bool (*)(uint32_t leaf, uint32_t regs[4]);
extern CpuidReader cpuid_reader;
bool read_cpuid(uint32_t leaf, uint32_t regs[4]);

// Bit 0 MMX, bit 1 FXSR, bit 2 SSE; 0 without CPUID or without leaf 1.
int32_t detect_cpu_simd();
