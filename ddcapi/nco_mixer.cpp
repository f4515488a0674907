/*
 * Shifts complex samples in frequency by multiplying them with a rotating unit vector read from a
 * table. FrequencyToPhaseStep sets the step in an NcoState, and the kernels advance its phase from
 * sample to sample and block to block. InitMixerKernels must run first: until then the tables are
 * zero and so is the output.
 */
#include "ddcapi/nco_mixer.h"

#include <xmmintrin.h>

#include <cmath>

MixerTable mixer_table_f32;
MixerTable mixer_table_s16;
MixerTable mixer_table_s32;

// The step is the frequency's share of a 2^31 turn, after whole multiples of the rate are dropped.
// At a rate of 48000, 12000 gives 0x20000000 and -12000 gives 0x60000000, three quarters of a turn
// forward.
void FrequencyToPhaseStep(int32_t frequency, uint32_t rate, NcoState& state) {
  if (rate == 0) {
    state.step = 0;
    return;
  }
  if (frequency >= 0) {
    uint32_t r = static_cast<uint32_t>(frequency) % rate;
    state.step = static_cast<uint32_t>(static_cast<double>(r) * 2147483648.0 / rate);
  } else {
    // Negating as unsigned keeps the lowest int32_t value from overflowing.
    uint32_t r = (0u - static_cast<uint32_t>(frequency)) % rate;
    state.step = static_cast<uint32_t>(static_cast<double>(rate - r) * 2147483648.0 / rate + 0.5);
  }
}

namespace {

constexpr uint32_t kPhaseMask = 0x7FFFFFFF;
constexpr uint32_t kFractionMask = (1u << kMixerFractionBits) - 1;
constexpr uint32_t kFractionOne = 1u << kMixerFractionBits;

template <class In>
const MixerEntry* TableFor();
template <>
const MixerEntry* TableFor<float>() { return mixer_table_f32; }
template <>
const MixerEntry* TableFor<int16_t>() { return mixer_table_s16; }
template <>
const MixerEntry* TableFor<int32_t>() { return mixer_table_s32; }

// Acc is the precision of every intermediate value: double for the plain
// form, float for the SSE form. Each sample is read before its output is
// written, so output may be input.
template <class Acc, bool prefetch, class In>
void Mix(float* output, const In* input, int count, NcoState& state) {
  // The phase must arrive below 2^31, since it is masked only after each sample. Its top 13 bits
  // pick an entry and its low 18 bits weigh that entry against the next.
  const MixerEntry* table = TableFor<In>();
  uint32_t phase = state.phase;
  const uint32_t step = state.step;
  for (int n = 0; n < count; n++) {
    if constexpr (prefetch) _mm_prefetch(reinterpret_cast<const char*>(input + 2 * n) + 128, _MM_HINT_T0);
    const MixerEntry& a = table[phase >> kMixerFractionBits];
    // From entry 8191 this reads entry 8192, the extra one that closes the turn.
    const MixerEntry& b = table[(phase >> kMixerFractionBits) + 1];
    Acc u = static_cast<Acc>(phase & kFractionMask);
    Acc v = static_cast<Acc>(kFractionOne - (phase & kFractionMask));
    Acc cr = Acc(a.re) * v + Acc(b.re) * u;
    Acc ci = Acc(a.im) * v + Acc(b.im) * u;
    Acc x = static_cast<Acc>(input[2 * n]);
    Acc y = static_cast<Acc>(input[2 * n + 1]);
    output[2 * n] = static_cast<float>(x * cr - y * ci);
    output[2 * n + 1] = static_cast<float>(x * ci + y * cr);
    phase = (phase + step) & kPhaseMask;
  }
  state.phase = phase;
}

// The angle is a running sum, so long double keeps its rounding error far below what a float entry
// can show.
void FillTable(MixerTable& table, long double scale) {
  const long double step = 0.0007669903939428206L;  // 2 pi / 8192
  long double angle = 0;
  for (int k = 0; k < kMixerTableSize; k++) {
    table[k].re = static_cast<float>(cosl(angle) * scale);
    table[k].im = static_cast<float>(-sinl(angle) * scale);
    angle += step;
  }
}

}  // namespace

const KernelClass<MixerKernels> mixer_kernel_classes[2] = {
    {"SSE", CPU_SSE, {Mix<float, true, int32_t>, Mix<float, true, int16_t>, Mix<float, true, float>}},
    {"plain", 0, {Mix<double, false, int32_t>, Mix<double, false, int16_t>, Mix<double, false, float>}},
};

MixerS32Fn MixerKernelS32 = Mix<double, false, int32_t>;
MixerS16Fn MixerKernelS16 = Mix<double, false, int16_t>;
MixerF32Fn MixerKernelF32 = Mix<double, false, float>;

void InitMixerKernels(CpuFeatureFlags flags) {
  // The two weights add up to 2^18, which the scale divides out along with full scale: 18 + 15
  // bits for 16-bit input and 18 + 31 for 32-bit.
  FillTable(mixer_table_f32, ldexpl(1.0L, -18));
  FillTable(mixer_table_s16, ldexpl(1.0L, -33));
  FillTable(mixer_table_s32, ldexpl(1.0L, -49));
  const MixerKernels& k = PickKernelClass(mixer_kernel_classes, flags);
  MixerKernelS32 = k.s32;
  MixerKernelS16 = k.s16;
  MixerKernelF32 = k.f32;
}
