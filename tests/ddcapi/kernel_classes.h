// The kernel classes this machine runs, for tests that call every form.
#pragma once

#include <vector>

#include "ddcapi/cpu_features.h"

// Asks the real processor even if a test has put another CPUID source in place, and restores that
// source afterwards. The swap is unguarded, so nothing else may detect features meanwhile.
inline CpuFeatureFlags MachineFeatures() {
  CpuidSource saved = cpuid_source;
  cpuid_source = ProcessorCpuid;
  CpuFeatureFlags flags = DetectCpuFeatures();
  cpuid_source = saved;
  return flags;
}

// The pointers refer into `classes`, which must outlive the result.
template <class Kernels, int N>
std::vector<const KernelClass<Kernels>*> RunnableClasses(const KernelClass<Kernels> (&classes)[N]) {
  std::vector<const KernelClass<Kernels>*> runnable;
  const CpuFeatureFlags flags = MachineFeatures();
  for (const KernelClass<Kernels>& c : classes) {
    if (c.feature == 0 || (flags & c.feature) != 0) runnable.push_back(&c);
  }
  return runnable;
}
