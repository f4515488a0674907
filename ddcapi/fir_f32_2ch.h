// The time-domain FIR filter for an interleaved I/Q stream: both channels
// through the same real coefficients.
#pragma once

#include "ddcapi/cpu_features.h"
#include "ddcapi/fir_bank.h"

class TFIR_F32_2CH : public FirBank<2, TFIR_F32_2CH> {
 public:
  TFIR_F32_2CH();
  // Clears the history and restarts the decimation; coefficients and the
  // polyphase row stay.
  void Reset();
};

extern FirKernelTable<TFIR_F32_2CH> FirF32x2Kernel;
extern const KernelClass<FirKernelTable<TFIR_F32_2CH>> fir_f32x2_kernel_classes[3];

void SelectFirF32x2Kernels(CpuFeatureFlags flags);
