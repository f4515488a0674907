// The FFT implementation table, its version lists and the processor
// features they depend on.
#pragma once

#include <cstdint>

// Bit 0 MMX, bit 1 FXSR, bit 2 SSE; 0 without CPUID.
int32_t detect_cpu_simd();
// Non-zero when the implementation chosen for the first FFT is a GPU one.
int32_t fft1_implementation_gpu();
