// The per-block stages of a receive channel in their processor forms:
// DDC1 conversion, level measurement, AGC and the gains.
#pragma once

#include <cstdint>

#include "ddcapi/cpu_features.h"

// The AGC's loop state and its linear coefficients.
struct AgcState {
  float envelope = 0;  // e
  float gain = 1;      // h
  float attack = 0, decay = 0;
  float smoothing = 0, smoothing_rest = 1;  // x, 1 - x
  float reference = 1;                      // A
  float max_gain = 1;                       // Gmax
};

// count complex samples; the conversions take multiples of 4 (8 for the
// SSE form of the 32-bit one).
using ConvertS32Fn = void (*)(float* out, const int32_t* in, int count);
using ConvertS16Fn = void (*)(float* out, const int16_t* in, int count);
// Largest and summed I^2 + Q^2 of count complex samples.
using MeasureLevelFn = void (*)(const float* block, int count, float& largest, float& sum);
using ApplyFixedGainFn = void (*)(float* block, int count, float gain);
using ApplyAgcFn = void (*)(float* block, int count, AgcState& agc);
// count real values.
using ApplyAudioGainFn = void (*)(float* values, int count, float gain);

struct StageKernels {
  ConvertS32Fn convert_s32;
  ConvertS16Fn convert_s16;
  MeasureLevelFn measure_level;
  ApplyFixedGainFn fixed_gain;
  ApplyAgcFn agc;
  ApplyAudioGainFn audio_gain;
};

// The forms by class: [0] SSE with SSE3, [1] SSE only, [2] plain.
extern const StageKernels stage_kernel_forms[3];

extern ConvertS32Fn ConvertDdc1S32;
extern ConvertS16Fn ConvertDdc1S16;
extern MeasureLevelFn MeasureLevel;
extern ApplyFixedGainFn ApplyFixedGain;
extern ApplyAgcFn ApplyAgc;
extern ApplyAudioGainFn ApplyAudioGain;

void SelectStageKernels(CpuFeatureFlags flags);
