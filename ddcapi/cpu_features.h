// Processor features of the DDC library and the choice of its kernel forms.
#pragma once

#include <cstdint>

using CpuFeatureFlags = uint32_t;

enum : uint32_t {
  CPU_MMX = 0x1,
  CPU_SSE = 0x2,
  CPU_SSE2 = 0x4,
  CPU_SSE3 = 0x8,
  CPU_SSSE3 = 0x10,
  CPU_SSE41 = 0x20,
  CPU_SSE42 = 0x40,
  CPU_AVX = 0x80,
  CPU_3DNOW = 0x100,
  CPU_MMXEXT = 0x200,
  CPU_3DNOWEXT = 0x400,
  CPU_SSE4A = 0x800,
  CPU_XOP = 0x1000,
};

struct CpuidRegisters {
  uint32_t eax, ebx, ecx, edx;
};

// Where CPUID answers come from: the processor, or a table a test puts in.
// False means the instruction is missing.
using CpuidSource = bool (*)(uint32_t leaf, CpuidRegisters& out);
extern CpuidSource cpuid_source;
bool ProcessorCpuid(uint32_t leaf, CpuidRegisters& out);

// Probes of these bits fail (tests: a processor whose system has not
// enabled a feature's state).
extern uint32_t failing_cpu_probes;

bool HasCpuid();
bool ProbeCpuFeature(uint32_t bit);
CpuFeatureFlags DetectCpuFeatures();
void SelectDspKernels();

// One class of a kernel family: the feature it needs (0 for the plain
// form, which every processor runs) and its kernels. A family lists its
// classes in the order they are tested; the first one the processor has wins.
template <class Kernels>
struct KernelClass {
  const char* name;
  uint32_t feature;
  Kernels kernels;
};

template <class Kernels, int N>
const Kernels& PickKernelClass(const KernelClass<Kernels> (&classes)[N], CpuFeatureFlags flags) {
  for (const KernelClass<Kernels>& c : classes) {
    if (c.feature == 0 || (flags & c.feature) != 0) return c.kernels;
  }
  return classes[N - 1].kernels;
}
