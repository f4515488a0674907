#include "graphs/wg_spectrum.h"

#include "frame/fatal.h"
#include "frame/main_menu.h"
#include "graphs/wide_graph.h"
#include "wideband/fft1_correction.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// sum = seed + the rows of a ring parallel to the power ring with `width`
// floats per bin, `groups` rows from the row at float offset `oldest` on.
void sum_rows(float* sum, const float* ring, int32_t width, int32_t oldest, int32_t first, int32_t last,
              float seed) {
  const int32_t n = fft1_size;
  for (int32_t k = width * first; k < width * (last + 1); k++) sum[k] = seed + ring[width * oldest + k];
  for (int32_t g = 1, row = oldest; g < wg_avg_groups; g++) {
    row = (row + n) & fft1_power_mask;
    for (int32_t k = width * first; k < width * (last + 1); k++) sum[k] += ring[width * row + k];
  }
}

}  // namespace

void sum_wg_spectra(int32_t newest, int32_t first, int32_t last) {
  fft1_sums_dirty = 0;
  if (mode_exit_code == -6) return;
  if (first < 0) {
    tmverr(521233);
    return;
  }
  if (last < first) {
    tmverr(521234);
    return;
  }
  if (last >= fft1_size) {
    tmverr(521235);
    return;
  }
  const int32_t oldest = (newest + fft1_power_floats - fft1_size * (wg_avg_groups - 1)) & fft1_power_mask;
  sum_rows(fft1_power_sum, fft1_power, 1, oldest, first, last, 1e-7f);
  if (correlation_on) sum_rows(fft1_cross_sum, fft1_cross, 2, oldest, first, last, 0);
}
