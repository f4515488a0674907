/*
 * Runs the middle passes of the radix-2 transform with SSE, from one template made for a single
 * transform or for two side by side; on other processors the same two functions hand over to the
 * portable kernels. Each pass gives its twiddle maker and its butterfly to sweep_groups, which
 * sets the order of the groups. The SSE form needs data that starts on a 16-byte boundary.
 */
#include "wideband/fft_x86_kernels.h"

#include "frame/events.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_sse.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The passes in single precision: they round where the portable passes do.
// A register holds one twin point or, for one transform, two adjacent
// points with their own twiddles.
template <int32_t PointsPerRegister>
void radix2_dif_passes(int32_t size, int32_t n, float* x, const SinCos* table, int32_t yield) {
  // Pass p = 0 here is the second of the transform, since the caller does the first. For size 1024
  // the distance h runs from 256 down to 2, so two adjacent points fit in a register; the last
  // pass, with h = 1, would have to pair points inside it.
  for (int32_t p = 0; p <= n - 3; p++) {
    if (yield) yield_thread();
    const int32_t h = size >> (p + 2), tw_step = 2 << p;
    fft_sse::sweep_groups<fft_sse::Twiddle>(
        size, 2 * h, h, PointsPerRegister,
        [=](int32_t k) {
          if constexpr (PointsPerRegister == 2) {
            return fft_sse::twiddle(table[k * tw_step], table[(k + 1) * tw_step]);
          } else {
            return fft_sse::twiddle(table[k * tw_step]);
          }
        },
        [=](int32_t i, const fft_sse::Twiddle& w) {
          float* a = x + 4 / PointsPerRegister * i;
          float* b = a + 4 / PointsPerRegister * h;
          const __m128 u = fft_sse::load(a), v = fft_sse::load(b);
          fft_sse::store(a, u + v);
          fft_sse::store(b, fft_sse::times(u - v, w));
        });
  }
}

}  // namespace

void fft_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table, int32_t yield) {
  radix2_dif_passes<2>(size, n, data, table, yield);
}

void fft_twin_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table,
                             int32_t yield) {
  radix2_dif_passes<1>(size, n, data, table, yield);
}

#else

void fft_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table, int32_t yield) {
  fft_radix2_dif_passes(size, n, data, table, yield);
}

void fft_twin_radix2_dif_x86(int32_t size, int32_t n, float* data, const SinCos* table,
                             int32_t yield) {
  fft_twin_radix2_dif_passes(size, n, data, table, yield);
}

#endif
