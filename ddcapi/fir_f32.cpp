/*
 * Supplies the inner products of the one-channel filter and the choice among them. Each kernel
 * class pairs a product with the three loop forms in one table, and SelectFirF32Kernels copies the
 * table picked for the CPU into FirF32Kernel. A filter refers to that global but copies its seven
 * pointers in ChooseForm, so a selection made after construction reaches it only when the form is
 * next chosen.
 */
#include "ddcapi/fir_f32.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include "ddcapi/fir_forms.h"

namespace {

// Four partial sums, one per tap position modulo 4 (kept in four
// accumulators so that the additions overlap).
inline __m128 PartialSums(const float* bank, const float* history, int taps) {
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
  int i = 0;
  // The bank start moves with the filter's position and may be unaligned, while the history begins
  // its 16-byte aligned block. taps must be a multiple of 4: 24 takes one pass here and two below.
  for (; i + 16 <= taps; i += 16) {
    a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(bank + i), _mm_load_ps(history + i)));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(bank + i + 4), _mm_load_ps(history + i + 4)));
    c = _mm_add_ps(c, _mm_mul_ps(_mm_loadu_ps(bank + i + 8), _mm_load_ps(history + i + 8)));
    d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(bank + i + 12), _mm_load_ps(history + i + 12)));
  }
  for (; i < taps; i += 4) a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(bank + i), _mm_load_ps(history + i)));
  return _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d));
}

struct SseDot {
  static void Run(const float* bank, const float* history, int taps, double* y) {
    float s[4];
    _mm_storeu_ps(s, PartialSums(bank, history, taps));
    y[0] = (s[0] + s[2]) + (s[1] + s[3]);
  }
};

struct Sse3Dot {
  __attribute__((target("sse3"))) static void Run(const float* bank, const float* history, int taps, double* y) {
    __m128 s = PartialSums(bank, history, taps);
    s = _mm_hadd_ps(s, s);
    y[0] = _mm_cvtss_f32(_mm_hadd_ps(s, s));
  }
};

// The wrapper carries the sse3 target because the compiler does not inline a function into a
// caller that lacks its instruction set.
#define SSE3_FORM(Name, Loop)                                                        \
  template <class Dot, class Filter, class Out, class In>                            \
  struct Name {                                                                      \
    __attribute__((target("sse3"))) static int run(Filter* f, Out* o, const In* i, int c) { \
      return Loop<Dot>(f, o, i, c);                                                  \
    }                                                                                \
  };
SSE3_FORM(Sse3SingleRate, FilterSingleRate)
SSE3_FORM(Sse3Polyphase, FilterPolyphase)
SSE3_FORM(Sse3Decimating, FilterDecimating)
#undef SSE3_FORM

constexpr FirKernelTable<TFIR_F32> kPlain = KernelTableOf<TFIR_F32, PlainDot<1>>();

}  // namespace

// 3DNow! and its extension keep their entries and run the plain code.
const KernelClass<FirKernelTable<TFIR_F32>> fir_f32_kernel_classes[5] = {
    {"3DNow!Ext", CPU_3DNOWEXT, kPlain},
    {"3DNow!", CPU_3DNOW, kPlain},
    {"SSE3", CPU_SSE3, KernelTableOf<TFIR_F32, Sse3Dot, Sse3SingleRate, Sse3Polyphase, Sse3Decimating>()},
    {"SSE", CPU_SSE, KernelTableOf<TFIR_F32, SseDot>()},
    {"plain", 0, kPlain},
};

FirKernelTable<TFIR_F32> FirF32Kernel = kPlain;

void SelectFirF32Kernels(CpuFeatureFlags flags) { FirF32Kernel = PickKernelClass(fir_f32_kernel_classes, flags); }

// Init runs here and not in a base constructor, where the virtual call would not reach FirBank's
// version. If it fails, Design returns at once and the kernels, still chosen, write zeros.
TFIR_F32::TFIR_F32() : FirBank(FirF32Kernel) {
  Init();
  Design(true);
  ChooseForm();
}
