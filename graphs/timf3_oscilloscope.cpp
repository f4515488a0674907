/*
 * Finds the strongest sample in each step of the timf3 ring, copies the samples around it into
 * timf3_display as screen rows and draws them as traces. That array is also the record for
 * erasing, so the old traces must be erased before it is refilled.
 */
#include "graphs/timf3_oscilloscope.h"

#include "frame/fatal.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/unsynchronised_reads.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t timf3_scope_rd;

namespace {

// The traces in timf3_display (n rows per column) are on the screen.
bool traces_drawn;

// Row j of column x is at x * n + j. Erasing draws the same lines in colour 0.
void draw_traces(int32_t n, bool erase) {
  const int16_t* y = timf3_display;
  for (int32_t j = 0; j < n; j++) {
    const uint8_t colour = erase ? 0 : (j % 2 == 0 ? 10 : 13);
    for (int32_t x = 1; x < screen_width / 2; x++) {
      draw_line(x - 1, y[(x - 1) * n + j], x, y[x * n + j], colour);
      if (kill_all_flag) return;
    }
  }
}

}  // namespace

void reset_timf3_oscilloscope() {
  timf3_scope_rd = 0;
  traces_drawn = false;
}

void draw_timf3_oscilloscope() {
  const int32_t step = timf3_display_floats, mask = timf3_mask, n = floats_per_bin;
  if (narrowband_state < 0 || !bg_par.oscill_on || !timf3_buf || !timf3_display || step <= 0 || n <= 0) return;
  const int32_t rd = timf3_scope_rd & mask;
  if (((timf3_wr - rd + mask) & mask) <= step) return;
  // The narrowband thread writes the ring meanwhile, ahead of the step.
  const platform::UnsynchronisedReads written_meanwhile;
  // The first strongest sample of the step.
  int32_t strongest = -1;
  // A step of pure zeros finds no strongest sample: the old traces stay, but the read position
  // still moves on.
  float most = 0;
  for (int32_t k = 0; k < step; k += n) {
    float sum = 0;
    for (int32_t j = 0; j < n; j++) {
      const float v = timf3_buf[(rd + k + j) & mask];
      sum += v * v;
    }
    if (sum > most) {
      most = sum;
      strongest = (rd + k) & mask;
    }
  }
  if (strongest >= 0) {
    if (traces_drawn) draw_traces(n, true);
    // The start lies a quarter screen before the strongest sample: with n = 4 and width 1600, 5000
    // becomes 3400. Clearing the low bits aligns it to a sample's first float, which needs n to be
    // a power of two.
    const int32_t start = ((strongest - screen_width / 4 * n) & mask) & ~(n - 1);
    const float gain = bg_par.oscill_gain;
    for (int32_t x = 0; x < screen_width / 2; x++)
      for (int32_t j = 0; j < n; j++) {
        const float v = timf3_buf[(start + x * n + j) & mask];
        timf3_display[x * n + j] = static_cast<int16_t>(
            clamp_to_int(timf3_display_levels[n - j] - gain * static_cast<double>(v), 0, screen_height - 1));
      }
    draw_traces(n, false);
    traces_drawn = true;
  }
  timf3_scope_rd = (rd + step) & mask;
}
