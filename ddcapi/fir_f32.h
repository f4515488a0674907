// The time-domain FIR filter for one real channel: single-rate, decimating
// by M or resampling by L/M.
#pragma once

#include "ddcapi/cpu_features.h"
#include "ddcapi/fir_bank.h"

class TFIR_F32 : public FirBank<1, TFIR_F32> {
 public:
  TFIR_F32();
};

extern FirKernelTable<TFIR_F32> FirF32Kernel;
extern const KernelClass<FirKernelTable<TFIR_F32>> fir_f32_kernel_classes[5];

void SelectFirF32Kernels(CpuFeatureFlags flags);
