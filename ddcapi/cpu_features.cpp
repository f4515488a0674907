/*
 * Turns CPUID answers into a mask of CPU_ flags and hands that mask to the three kernel selectors.
 * DetectCpuFeatures reads leaves through cpuid_source, keeps the bits that apply to the vendor,
 * then drops each flag whose probe fails. SelectDspKernels detects afresh on every call, so a test
 * has to set cpuid_source and failing_cpu_probes before calling it.
 */
#include "ddcapi/cpu_features.h"

#include <cpuid.h>

#include <cstring>

#include "ddcapi/fir_f32.h"
#include "ddcapi/fir_f32_2ch.h"
#include "ddcapi/tunable_fir.h"

bool ProcessorCpuid(uint32_t leaf, CpuidRegisters& out) {
  // Every x86-64 processor has CPUID.
  __cpuid_count(leaf, 0, out.eax, out.ebx, out.ecx, out.edx);
  return true;
}

CpuidSource cpuid_source = ProcessorCpuid;
uint32_t failing_cpu_probes = 0;

bool HasCpuid() {
  CpuidRegisters r{};
  return cpuid_source(0, r);
}

// x86-64 Linux always saves the MMX and SSE state, so an instruction whose
// CPUID bit is set runs: the probe only has to ask the test hook.
bool ProbeCpuFeature(uint32_t bit) {
  switch (bit) {
    case CPU_MMX:
    case CPU_SSE:
    case CPU_SSE2:
    case CPU_SSE3:
    case CPU_SSSE3:
      return (failing_cpu_probes & bit) == 0;
    default:
      return true;
  }
}

namespace {

uint32_t BitIf(uint32_t reg, int bit, uint32_t flag) { return (reg >> bit & 1) != 0 ? flag : 0; }

// A source that returns false counts as a leaf of zeros, so all its feature bits read as clear.
CpuidRegisters Leaf(uint32_t leaf) {
  CpuidRegisters r{};
  if (!cpuid_source(leaf, r)) r = {};
  return r;
}

}  // namespace

CpuFeatureFlags DetectCpuFeatures() {
  if (!HasCpuid()) return 0;
  CpuidRegisters r0 = Leaf(0);
  char vendor[12];
  // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". There is no
  // terminator, hence memcmp over 12 bytes.
  std::memcpy(vendor, &r0.ebx, 4);
  std::memcpy(vendor + 4, &r0.edx, 4);
  std::memcpy(vendor + 8, &r0.ecx, 4);
  CpuFeatureFlags flags = 0;
  if (r0.eax >= 1) {
    CpuidRegisters r1 = Leaf(1);
    CpuidRegisters ext{};
    // Leaf 0x80000000 reports the highest extended leaf; below 0x80000001 ext stays zero and its
    // flags stay off.
    if (Leaf(0x80000000).eax >= 0x80000001) ext = Leaf(0x80000001);
    flags |= BitIf(r1.edx, 23, CPU_MMX) | BitIf(r1.edx, 25, CPU_SSE) | BitIf(r1.edx, 26, CPU_SSE2) |
             BitIf(r1.ecx, 0, CPU_SSE3) | BitIf(r1.ecx, 9, CPU_SSSE3) | BitIf(r1.ecx, 19, CPU_SSE41) |
             BitIf(ext.edx, 31, CPU_3DNOW) | BitIf(ext.edx, 30, CPU_3DNOWEXT);
    if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
      flags |= BitIf(ext.ecx, 11, CPU_XOP) | BitIf(ext.ecx, 6, CPU_SSE4A) | BitIf(ext.edx, 22, CPU_MMXEXT);
    } else if (std::memcmp(vendor, "GenuineIntel", 12) == 0) {
      flags |= BitIf(r1.ecx, 28, CPU_AVX) | BitIf(r1.ecx, 20, CPU_SSE42);
    } else if (std::memcmp(vendor, "CyrixInstead", 12) == 0) {
      flags |= BitIf(ext.edx, 24, CPU_MMXEXT);
    }
  }
  for (int bit = 0; bit < 32; bit++) {
    uint32_t flag = 1u << bit;
    if ((flags & flag) != 0 && !ProbeCpuFeature(flag)) flags &= ~flag;
  }
  return flags;
}

void SelectDspKernels() {
  CpuFeatureFlags flags = DetectCpuFeatures();
  SelectFirF32Kernels(flags);
  SelectFirF32x2Kernels(flags);
  SelectTunableFirKernels(flags);
}
