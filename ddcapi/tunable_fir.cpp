/*
 * Convolves sample streams with FIR taps that can be redesigned between blocks. The setters store
 * a value and mark what it makes stale; RedesignIfOutOfDate then rebuilds the window if needed,
 * computes the taps in double precision and passes them to SetCoefficients. The kernels read
 * history, coefficients and position from the same object without a lock, so redesigning and
 * filtering one filter must not overlap. SetLength has to succeed first, because it allocates the
 * block that the arrays point into. SelectTunableFirKernels replaces the plain kernels by the form
 * that suits the CPU flags.
 */
#include "ddcapi/tunable_fir.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "ddcapi/kernel_memory.h"

namespace {

constexpr size_t kPage = 4096;

}  // namespace

TFFIR_F32_Base::~TFFIR_F32_Base() { FreeKernelBlock(block); }

// One block holds the floats first (history, then a doubled coefficient table) and the doubles
// behind them. 64 taps of width 1 take 768 + 1792 = 2560 bytes. The pointers are cleared before
// the new request, so a failure leaves none of them dangling. A new block also loses the values
// put into custom_response.
float* TFFIR_F32_Base::AllocateBlock(int width) {
  FreeKernelBlock(block);
  block = nullptr;
  coefficients = nullptr;
  design = window = response = custom_response = cosine_table = nullptr;
  const size_t n = length;
  const size_t half = n / 2;
  const size_t bytes = 3 * n * width * sizeof(float) + (2 * n + 3 * half) * sizeof(double);
  block = AllocateKernelBlock(bytes, kPage);
  if (block == nullptr) return nullptr;
  auto* history = static_cast<float*>(block);
  coefficients = history + n * width;
  design = reinterpret_cast<double*>(coefficients + 2 * n * width);
  cosine_table = design + n;
  window = cosine_table + n;
  response = window + half;
  custom_response = response + half;
  return history;
}

bool TFFIR_F32_Base::SetLength(unsigned requested) {
  // Rounds up to a multiple of 64, so 65 gives 128; the kernels step by up to 16 taps and have no
  // remainder loop. The cap comes first because adding 63 to a larger request would wrap round.
  unsigned n = requested <= 64 ? 64 : (requested > 0xFFFFFFC0u ? 0xFFFFFFC0u : (requested + 63) & ~63u);
  // After a failed allocation the same length allocates again.
  if (n == length && block != nullptr) return true;
  length = n;
  position = 0;
  if (!Init()) return false;
  design_out_of_date = cosine_table_out_of_date = window_out_of_date = true;
  return true;
}

void TFFIR_F32_Base::SetSampleRate(double rate) {
  if (rate == sample_rate) return;
  sample_rate = rate;
  if (low_frequency > rate / 2 - 1) low_frequency = rate / 2 - 1;
  if (high_frequency > rate / 2) high_frequency = rate / 2;
  design_out_of_date = true;
}

// The low edge stops 1 Hz short of half the sample rate, so that pushing the high edge to hz + 1
// stays within range. At 8000 Hz the limit is 3999, and the high edge can still be 4000.
void TFFIR_F32_Base::SetLowFrequency(double hz) {
  hz = std::fmax(0.0, std::fmin(hz, sample_rate / 2 - 1));
  if (hz == low_frequency) return;
  low_frequency = hz;
  if (high_frequency <= hz) high_frequency = hz + 1;
  design_out_of_date = true;
}

void TFFIR_F32_Base::SetHighFrequency(double hz) {
  hz = std::fmax(1.0, std::fmin(hz, sample_rate / 2));
  if (hz == high_frequency) return;
  high_frequency = hz;
  if (low_frequency >= hz) low_frequency = hz - 1;
  design_out_of_date = true;
}

void TFFIR_F32_Base::SetDeemphasis(double db_per_octave) {
  double v = std::fmax(-9.9, std::fmin(db_per_octave, 0.0));
  if (v == deemphasis) return;
  deemphasis = v;
  // For other filter types the value is just stored; SetFilterType marks the design later if the
  // type changes to one that uses it.
  if (filter_type == FIR_LOWPASS || filter_type == FIR_HIGHPASS || filter_type == FIR_BANDPASS) {
    design_out_of_date = true;
  }
}

void TFFIR_F32_Base::SetFilterType(int type) {
  if (type == filter_type) return;
  filter_type = type;
  design_out_of_date = true;
}

void TFFIR_F32_Base::SetWindowType(int type) {
  if (type == window_type) return;
  window_type = type;
  design_out_of_date = window_out_of_date = true;
}

void TFFIR_F32_Base::RedesignIfOutOfDate() {
  if (!design_out_of_date || block == nullptr) return;
  if (window_out_of_date) {
    window_out_of_date = false;
    // The window spans length - 1 taps, an odd number with a centre tap, while its array has room
    // for length / 2 values: 32 for 63 taps.
    MakeWindow(static_cast<uint32_t>(window_type), length - 1, window_parameters, window);
  }
  design_out_of_date = false;
  Design();
}

void TFFIR_F32_Base::Design() {
  if (block == nullptr) return;
  const unsigned n = length;
  // The taps fill n - 1 places; the last one is padding that keeps the kernels' count a multiple
  // of 64.
  design[n - 1] = 0;
  if ((filter_type == FIR_HIGHPASS || filter_type == FIR_BANDPASS) && deemphasis != 0 && sample_rate > 0) {
    DesignSloped();
  } else if (filter_type == FIR_CUSTOM_RESPONSE) {
    // Scales into the working array, so that custom_response stays as supplied and a later
    // redesign does not scale it twice.
    for (unsigned j = 0; j < n / 2; j++) response[j] = custom_response[j] / n;
    DesignFromResponse();
  } else {
    DesignWindowedTaps(static_cast<uint32_t>(filter_type), low_frequency, high_frequency, sample_rate, gain, window,
                       n, design);
  }
  SetCoefficients(design);
}

// Samples the wanted response at h + 1 = n / 2 points from 0 to half the sample rate; 64 taps at
// 48 kHz give h = 31 and a spacing of about 774 Hz.
void TFFIR_F32_Base::DesignSloped() {
  const unsigned n = length;
  const unsigned h = (n - 2) / 2;
  const double df = (sample_rate / 2) / h;
  // The slope is measured in octaves above f0, so a low edge of 0 is taken as 1 Hz to keep the
  // ratio finite.
  const double f0 = low_frequency == 0 ? 1.0 : low_frequency;
  const double fe = filter_type == FIR_HIGHPASS ? sample_rate / 2 : high_frequency;
  for (unsigned j = 0; j <= h; j++) response[j] = 0;
  const unsigned k0 = static_cast<unsigned>(std::fmin(std::floor(f0 / df), h));
  response[k0] = 1.0 / h;
  double last = 1.0 / (n - 1);
  unsigned k = k0;
  for (unsigned j = 1; f0 + j * df <= fe && k0 + j <= h; j++) {
    k = k0 + j;
    // With -6 dB per octave, a point at twice f0 gets 10^(-0.3), about 0.5 of the passband level.
    last = response[k] = std::pow(10.0, deemphasis * std::log2((f0 + j * df) / f0) * 0.05) / (n - 1);
  }
  if (filter_type == FIR_HIGHPASS) {
    // A high-pass holds its last value up to the top point; for a band-pass the points above fe
    // stay 0.
    for (unsigned j = k + 1; j <= h; j++) response[j] = last;
  }
  DesignFromResponse();
}

void TFFIR_F32_Base::DesignFromResponse() {
  // The table depends on the length alone, so it is built at the first design that needs it and
  // kept until SetLength marks it stale.
  if (cosine_table_out_of_date) {
    cosine_table_out_of_date = false;
    BuildCosineTable(cosine_table, length);
  }
  DesignFromResponseTaps(response, cosine_table, window, gain, length, design);
}

bool TFFIR_F32::Init() {
  history = AllocateBlock(width);
  return history != nullptr;
}

void TFFIR_F32::Reset() {
  position = 0;
  if (history != nullptr) std::memset(history, 0, sizeof(float) * length * width);
}

// Stores the taps twice in a row, so that the kernel can read length consecutive taps from any
// position without wrapping.
void TFFIR_F32::SetCoefficients(const double* d) {
  if (block == nullptr) return;
  for (unsigned i = 0; i < length; i++) {
    float v = static_cast<float>(d[i]);
    for (int ch = 0; ch < width; ch++) {
      coefficients[i * width + ch] = v;
      coefficients[(length + i) * width + ch] = v;
    }
  }
}

namespace {

// One output per input sample; Dot forms the sums over the whole history
// from the coefficients at the current position. Without a block (its
// allocation failed) the filter writes zeros.
template <int Width, class Dot>
void RunTunable(TFFIR_F32* f, float* out, const float* in, int count) {
  const int n = static_cast<int>(f->length);
  if (count <= 0) return;
  if (f->block == nullptr) {
    std::memset(out, 0, sizeof(float) * Width * count);
    return;
  }
  int position = f->position;
  for (int t = 0; t < count; t++) {
    // Input slot and coefficient start move in opposite directions, so the history is never
    // shifted. With n = 64 and position 0 a sample goes to slot 63 and meets tap 63. At the next
    // step position is 63, the new sample takes slot 0, and the older one meets table entry 126,
    // which is tap 62.
    for (int ch = 0; ch < Width; ch++) f->history[(n - 1 - position) * Width + ch] = in[t * Width + ch];
    float y[Width];
    Dot::Run(f->coefficients + position * Width, f->history, n, y);
    position = position == 0 ? n - 1 : position - 1;
    for (int ch = 0; ch < Width; ch++) out[t * Width + ch] = y[ch];
  }
  f->position = position;
}

// Sums in double, so its results can differ from the SSE form in the last bits.
struct PlainTunableDot {
  static void Run(const float* c, const float* h, int n, float* y) {
    double s = 0;
    for (int i = 0; i < n; i += 4) {
      s += static_cast<double>(c[i]) * h[i] + static_cast<double>(c[i + 1]) * h[i + 1] +
           static_cast<double>(c[i + 2]) * h[i + 2] + static_cast<double>(c[i + 3]) * h[i + 3];
    }
    y[0] = static_cast<float>(s);
  }
};

struct PlainTunableDot2 {
  static void Run(const float* c, const float* h, int n, float* y) {
    double si = 0, sq = 0;
    for (int i = 0; i < 2 * n; i += 8) {
      si += static_cast<double>(c[i]) * h[i] + static_cast<double>(c[i + 2]) * h[i + 2] +
            static_cast<double>(c[i + 4]) * h[i + 4] + static_cast<double>(c[i + 6]) * h[i + 6];
      sq += static_cast<double>(c[i + 1]) * h[i + 1] + static_cast<double>(c[i + 3]) * h[i + 3] +
            static_cast<double>(c[i + 5]) * h[i + 5] + static_cast<double>(c[i + 7]) * h[i + 7];
    }
    y[0] = static_cast<float>(si);
    y[1] = static_cast<float>(sq);
  }
};

// The coefficients start at any position and need the unaligned load. The history starts the
// page-aligned block and i is a multiple of 4, so the aligned load holds.
inline __m128 MulAt(const float* c, const float* h, int i) {
  return _mm_mul_ps(_mm_loadu_ps(c + i), _mm_load_ps(h + i));
}

// 16 taps per step: taps 0-3 and 8-11 into one accumulator, 4-7 and 12-15
// into the other.
struct SseTunableDot {
  static void Run(const float* c, const float* h, int n, float* y) {
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    for (int i = 0; i < n; i += 16) {
      a = _mm_add_ps(a, _mm_add_ps(MulAt(c, h, i), MulAt(c, h, i + 8)));
      b = _mm_add_ps(b, _mm_add_ps(MulAt(c, h, i + 4), MulAt(c, h, i + 12)));
    }
    float s[4];
    _mm_storeu_ps(s, _mm_add_ps(a, b));
    y[0] = (s[0] + s[2]) + (s[1] + s[3]);
  }
};

// 16 pairs per step, eight products alternately into two accumulators.
struct SseTunableDot2 {
  static void Run(const float* c, const float* h, int n, float* y) {
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    for (int i = 0; i < 2 * n; i += 32) {
      for (int k = 0; k < 32; k += 8) {
        a = _mm_add_ps(a, MulAt(c, h, i + k));
        b = _mm_add_ps(b, MulAt(c, h, i + k + 4));
      }
    }
    float s[4];
    _mm_storeu_ps(s, _mm_add_ps(a, b));
    // Lanes 0 and 2 carry the first value of a pair, lanes 1 and 3 the second.
    y[0] = s[0] + s[2];
    y[1] = s[1] + s[3];
  }
};

template <class Dot>
void RunReal(TFFIR_F32* f, float* out, const float* in, int count) {
  RunTunable<1, Dot>(f, out, in, count);
}

template <class Dot>
void RunPairs(TFFIR_F32_2CH* f, float* out, const float* in, int count) {
  RunTunable<2, Dot>(f, out, in, count);
}

}  // namespace

const KernelClass<TunableFirKernels> tunable_fir_kernel_classes[2] = {
    {"SSE", CPU_SSE, {RunReal<SseTunableDot>, RunPairs<SseTunableDot2>}},
    {"plain", 0, {RunReal<PlainTunableDot>, RunPairs<PlainTunableDot2>}},
};

// The plain forms are preset, so filtering works before a selection has been made.
FfirF32Fn FfirF32Kernel = RunReal<PlainTunableDot>;
FfirF32x2Fn FfirF32x2Kernel = RunPairs<PlainTunableDot2>;

void SelectTunableFirKernels(CpuFeatureFlags flags) {
  const TunableFirKernels& k = PickKernelClass(tunable_fir_kernel_classes, flags);
  FfirF32Kernel = k.f32;
  FfirF32x2Kernel = k.f32x2;
}
