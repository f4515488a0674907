// Loading the library fills every kernel slot once, before any device exists.
#include "ddcapi/cpu_features.h"
#include "ddcapi/demodulator.h"
#include "ddcapi/nco_mixer.h"
#include "ddcapi/stage_kernels.h"

namespace {

__attribute__((constructor)) void attach_process() {
  const CpuFeatureFlags flags = DetectCpuFeatures();
  SelectDspKernels();
  InitMixerKernels(flags);
  SelectStageKernels(flags);
  InitDemodulatorKernels(flags);
}

}  // namespace
