#include "ddcapi/fir_f32_2ch.h"

#include <xmmintrin.h>

#include "ddcapi/fir_forms.h"

namespace {

inline __m128 MulAt(const float* bank, const float* history, int i) {
  return _mm_mul_ps(_mm_loadu_ps(bank + i), _mm_load_ps(history + i));
}

// Two complex taps per 4-wide product; the accumulators a and c take tap
// positions 0, 1 and b and d positions 2, 3 modulo 4 (four of them, so that
// the additions overlap).
struct SseDot2 {
  static void Run(const float* bank, const float* history, int taps, double* y) {
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
    const int floats = 2 * taps;
    int i = 0;
    for (; i + 16 <= floats; i += 16) {
      a = _mm_add_ps(a, MulAt(bank, history, i));
      b = _mm_add_ps(b, MulAt(bank, history, i + 4));
      c = _mm_add_ps(c, MulAt(bank, history, i + 8));
      d = _mm_add_ps(d, MulAt(bank, history, i + 12));
    }
    if (i < floats) {
      a = _mm_add_ps(a, MulAt(bank, history, i));
      b = _mm_add_ps(b, MulAt(bank, history, i + 4));
    }
    float s[4];
    _mm_storeu_ps(s, _mm_add_ps(_mm_add_ps(a, c), _mm_add_ps(b, d)));
    y[0] = s[0] + s[2];
    y[1] = s[1] + s[3];
  }
};

constexpr FirKernelTable<TFIR_F32_2CH> kPlain = KernelTableOf<TFIR_F32_2CH, PlainDot<2>>();

// Only the float-to-float operation has a form of its own per class.
constexpr FirKernelTable<TFIR_F32_2CH> WithFloatForms(FirKernelTable<TFIR_F32_2CH> forms) {
  FirKernelTable<TFIR_F32_2CH> table = kPlain;
  for (int f = 0; f < FIR_FORM_COUNT; f++) table.form[f].FilterF32ToF32 = forms.form[f].FilterF32ToF32;
  return table;
}

}  // namespace

const KernelClass<FirKernelTable<TFIR_F32_2CH>> fir_f32x2_kernel_classes[3] = {
    {"SSE", CPU_SSE, WithFloatForms(KernelTableOf<TFIR_F32_2CH, SseDot2>())},
    {"3DNow!", CPU_3DNOW, kPlain},
    {"plain", 0, kPlain},
};

FirKernelTable<TFIR_F32_2CH> FirF32x2Kernel = kPlain;

void SelectFirF32x2Kernels(CpuFeatureFlags flags) {
  FirF32x2Kernel = PickKernelClass(fir_f32x2_kernel_classes, flags);
}

TFIR_F32_2CH::TFIR_F32_2CH() : FirBank(FirF32x2Kernel) {
  Init();
  Design(true);
  ChooseForm();
}

void TFIR_F32_2CH::Reset() {
  if (history != nullptr) std::memset(history, 0, sizeof(float) * 2 * cycle());
  polyphase_position = 0;
  position = cycle() - 1;
}
