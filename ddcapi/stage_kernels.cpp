/*
 * Does the per-block arithmetic on samples: conversion to float, level measurement, fixed or
 * automatic gain, and audio gain. Most steps exist in a plain and an SSE form that take the same
 * arguments. SelectStageKernels points the global slots at one set; before that they hold the
 * plain forms and already work. Apart from the gain control, which carries its state in an
 * AgcState, the kernels keep nothing between blocks.
 */
#include "ddcapi/stage_kernels.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace {

void ConvertS32Plain(float* out, const int32_t* in, int count) {
  // The product is taken in double, so the 32-bit value is rounded once, on the way to float. The
  // lowest input gives -1 and the highest rounds to 1.
  for (int i = 0; i < 2 * count; ++i) out[i] = static_cast<float>(in[i] * (1.0 / 2147483648.0));
}

void ConvertS32Sse(float* out, const int32_t* in, int count) {
  const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
  int i = 0;
  // Count is in complex samples, so there are 2 * count values. Eight go at a time and the scalar
  // loop takes the rest.
  for (; i + 8 <= 2 * count; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(a), scale));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(b), scale));
  }
  for (; i < 2 * count; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 2147483648.0f);
}

void ConvertS16Plain(float* out, const int16_t* in, int count) {
  for (int i = 0; i < 2 * count; ++i) out[i] = static_cast<float>(in[i] * (1.0 / 32768.0));
}

// The results are powers, I^2 + Q^2, with no square root and no division by count; an empty block
// gives 0 for both. Summing in double keeps small samples from being lost in a long block.
void MeasurePlain(const float* block, int count, float& largest, float& sum) {
  double p = 0, s = 0;
  for (int i = 0; i < count; ++i) {
    double v = double(block[2 * i]) * block[2 * i] + double(block[2 * i + 1]) * block[2 * i + 1];
    p = std::max(p, v);
    s += v;
  }
  largest = static_cast<float>(p);
  sum = static_cast<float>(s);
}

// Four partial sums of the squares; Pair adds each I^2 to its Q^2.
template <class Pair>
void MeasureSseForm(const float* block, int count, float& largest, float& sum) {
  __m128 top = _mm_setzero_ps(), total = _mm_setzero_ps();
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 a = _mm_loadu_ps(block + 2 * i);
    __m128 b = _mm_loadu_ps(block + 2 * i + 4);
    __m128 power = Pair::Run(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
    top = _mm_max_ps(top, power);
    total = _mm_add_ps(total, power);
  }
  float t[4], s[4];
  _mm_storeu_ps(t, top);
  _mm_storeu_ps(s, total);
  float p = std::max(std::max(t[0], t[1]), std::max(t[2], t[3]));
  // Joins the four partial sums before the last one to three samples are added, so the float
  // rounding can differ slightly from the plain form.
  float q = (s[0] + s[1]) + (s[2] + s[3]);
  for (; i < count; ++i) {
    float v = block[2 * i] * block[2 * i] + block[2 * i + 1] * block[2 * i + 1];
    p = std::max(p, v);
    q += v;
  }
  largest = p;
  sum = q;
}

struct SsePairs {
  static __m128 Run(__m128 a, __m128 b) {
    __m128 even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_add_ps(even, odd);
  }
};

struct Sse3Pairs {
  // The horizontal add makes the same four sums in one instruction, which only an SSE3 processor
  // has, hence the target attribute on this function alone.
  __attribute__((target("sse3"))) static __m128 Run(__m128 a, __m128 b) { return _mm_hadd_ps(a, b); }
};

void FixedGainPlain(float* block, int count, float gain) {
  for (int i = 0; i < 2 * count; ++i) block[i] = std::clamp(block[i] * gain, -1.0f, 1.0f);
}

void FixedGainSse(float* block, int count, float gain) {
  const __m128 g = _mm_set1_ps(gain), hi = _mm_set1_ps(1.0f), lo = _mm_set1_ps(-1.0f);
  int i = 0;
  for (; i + 4 <= 2 * count; i += 4)
    _mm_storeu_ps(block + i, _mm_max_ps(lo, _mm_min_ps(hi, _mm_mul_ps(_mm_loadu_ps(block + i), g))));
  for (; i < 2 * count; ++i) block[i] = std::clamp(block[i] * gain, -1.0f, 1.0f);
}

// Steers the gain towards reference / envelope, one sample at a time. Each gain depends on the one
// before, and both envelope and gain carry over to the next block.
void AgcOneForm(float* block, int count, AgcState& agc) {
  float e = agc.envelope, h = agc.gain;
  // A fresh state takes the first sample's magnitude as its envelope, instead of climbing from
  // zero with far too high a gain.
  if (e == 0 && count > 0) e = std::sqrt(block[0] * block[0] + block[1] * block[1]);
  for (int i = 0; i < count; ++i) {
    float& re = block[2 * i];
    float& im = block[2 * i + 1];
    float l = std::sqrt(re * re + im * im);
    e = e * agc.smoothing + l * agc.smoothing_rest;
    // Keeps the division below finite during silence.
    if (e < 1e-20f) e = 1e-20f;
    float o = agc.reference / e - h;
    // A gain that must rise moves at the decay rate, one that must fall at the attack rate. With
    // reference 0.5, envelope 0.25 and gain 1 the gap is 1, so a decay of 0.01 gives 1.01.
    h += o * (o >= 0 ? agc.decay : agc.attack);
    if (h > agc.max_gain) h = agc.max_gain;
    // Caps this sample's magnitude at 1, and the lowered gain stays for the samples that follow. A
    // zero magnitude cannot get here, so the division holds.
    if (l * h >= 1) h = 1 / l;
    re *= h;
    im *= h;
  }
  agc.envelope = e;
  agc.gain = h;
}

// Here count is in single values, not complex pairs.
void AudioGainPlain(float* values, int count, float gain) {
  for (int i = 0; i < count; ++i) values[i] = std::clamp(values[i] * gain, -1.0f, 1.0f);
}

// 16 values a step.
void AudioGainSse(float* values, int count, float gain) {
  const __m128 g = _mm_set1_ps(gain), hi = _mm_set1_ps(1.0f), lo = _mm_set1_ps(-1.0f);
  int i = 0;
  for (; i + 16 <= count; i += 16)
    for (int k = 0; k < 16; k += 4)
      _mm_storeu_ps(values + i + k, _mm_max_ps(lo, _mm_min_ps(hi, _mm_mul_ps(_mm_loadu_ps(values + i + k), g))));
  for (; i < count; ++i) values[i] = std::clamp(values[i] * gain, -1.0f, 1.0f);
}

}  // namespace

// SelectStageKernels picks by position: SSE3, SSE, plain. The 16-bit conversion and the gain
// control have one form, shared by all rows.
const StageKernels stage_kernel_forms[3] = {
    {ConvertS32Sse, ConvertS16Plain, MeasureSseForm<Sse3Pairs>, FixedGainSse, AgcOneForm, AudioGainSse},
    {ConvertS32Sse, ConvertS16Plain, MeasureSseForm<SsePairs>, FixedGainSse, AgcOneForm, AudioGainSse},
    {ConvertS32Plain, ConvertS16Plain, MeasurePlain, FixedGainPlain, AgcOneForm, AudioGainPlain},
};

ConvertS32Fn ConvertDdc1S32 = ConvertS32Plain;
ConvertS16Fn ConvertDdc1S16 = ConvertS16Plain;
MeasureLevelFn MeasureLevel = MeasurePlain;
ApplyFixedGainFn ApplyFixedGain = FixedGainPlain;
ApplyAgcFn ApplyAgc = AgcOneForm;
ApplyAudioGainFn ApplyAudioGain = AudioGainPlain;

void SelectStageKernels(CpuFeatureFlags flags) {
  bool sse = flags & CPU_SSE;
  // SSE3 counts only together with SSE, because its row also uses the SSE kernels.
  const StageKernels& k = stage_kernel_forms[sse && (flags & CPU_SSE3) ? 0 : sse ? 1 : 2];
  ConvertDdc1S32 = k.convert_s32;
  ConvertDdc1S16 = k.convert_s16;
  MeasureLevel = k.measure_level;
  ApplyFixedGain = k.fixed_gain;
  ApplyAgc = k.agc;
  ApplyAudioGain = k.audio_gain;
}
