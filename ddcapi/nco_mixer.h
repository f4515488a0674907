// The table-driven oscillator that shifts complex streams in frequency.
#pragma once

#include <cstdint>

#include "ddcapi/cpu_features.h"

// One full turn is 2^31; only the low 31 bits of the phase are used.
struct NcoState {
  uint32_t phase = 0;
  uint32_t step = 0;
};

void FrequencyToPhaseStep(int32_t frequency, uint32_t rate, NcoState& state);

constexpr int kMixerTableSize = 8193;
constexpr int kMixerFractionBits = 18;

struct MixerEntry {
  float re, im;
};
// Entry k: (cos, -sin) of k/8192 of a turn, scaled so that a full-scale
// input of the table's type leaves the mixer with magnitude 1.
using MixerTable = MixerEntry[kMixerTableSize];

extern MixerTable mixer_table_f32;
extern MixerTable mixer_table_s16;
extern MixerTable mixer_table_s32;

// (output, input, count, state): count complex samples in, count complex
// floats out (interleaved re, im); the phase is stored back after the block.
using MixerS32Fn = void (*)(float* output, const int32_t* input, int count, NcoState& state);
using MixerS16Fn = void (*)(float* output, const int16_t* input, int count, NcoState& state);
using MixerF32Fn = void (*)(float* output, const float* input, int count, NcoState& state);

struct MixerKernels {
  MixerS32Fn s32;
  MixerS16Fn s16;
  MixerF32Fn f32;
};

extern const KernelClass<MixerKernels> mixer_kernel_classes[2];

extern MixerS32Fn MixerKernelS32;
extern MixerS16Fn MixerKernelS16;
extern MixerF32Fn MixerKernelF32;

void InitMixerKernels(CpuFeatureFlags flags);
