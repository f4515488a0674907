// The check of the signal every fake receiver sends: a strong carrier
// 30 kHz above the tuned frequency and a weak one 70 kHz below stand at
// their columns of the wide graph in the spectrum's direction, the strong
// one higher, with nothing at their mirror images.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "graphs/graph_fixture.h"

// The column of a frequency offset from the tuned frequency, which lies at
// `centre_hz` of the spectrum.
inline double carrier_column(double offset_hz, int32_t direction, double centre_hz) {
  return wg_first_px + (centre_hz + direction * offset_hz - wg_first_hz) / wg_hz_per_px;
}

// The screen thread is paused while the graph is read.
inline void expect_carriers_on_wide_graph(double centre_hz, int32_t direction) {
  pause_screen();
  int32_t tops[2];
  const double offsets[2] = {30000, -70000};
  for (int32_t k = 0; k < 2; k++) {
    SCOPED_TRACE(offsets[k]);
    const int32_t x = static_cast<int32_t>(std::lround(carrier_column(offsets[k], direction, centre_hz)));
    ASSERT_GT(x, wg_first_px + 5);
    ASSERT_LT(x, wg_last_px - 5);
    int32_t best;
    const int32_t peak_x = wg_curve_peak(x, 5, best);
    EXPECT_LE(std::abs(peak_x - x), 1) << "peaks at column " << peak_x << ", not " << x;
    EXPECT_LT(best, wg_curve_top(x + 30) - 10) << "above the noise";
    const int32_t mirror = static_cast<int32_t>(std::lround(carrier_column(offsets[k], -direction, centre_hz)));
    EXPECT_GT(wg_curve_top(mirror), best + 10) << "at the mirror image";
    tops[k] = best;
  }
  EXPECT_LT(tops[0], tops[1]) << "the strong carrier stands higher";
  if (const char* path = std::getenv("TAMREL_SCREEN_DUMP")) write_screen_ppm(path);
  resume_thread(THREAD_SCRE);
}
