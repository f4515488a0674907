/*
 * Averages the real frame rate from block counts and clock time, starting over whenever the
 * caller's restart count changes.
 */
#include "io/rate_measure.h"

static void restart(RateMeasure& m, int32_t restart_count) {
  m.restart_seen = restart_count;
  m.countdown = m.step_blocks;
  m.settling = 25;
}

void start_rate_measure(RateMeasure& m, float blocks_per_second, int32_t restart_count, double now) {
  float step = blocks_per_second * 0.2f;
  // NaN, tiny or huge steps become 1, keeping the cast defined.
  m.step_blocks = step >= 1 && step < 1e9f ? static_cast<int32_t>(step) : 1;
  m.block_sum = 0;
  m.since = now;
  restart(m, restart_count);
}

bool measure_rate(RateMeasure& m, int32_t block_frames, int32_t restart_count, double now, float& rate) {
  if (restart_count != m.restart_seen) restart(m, restart_count);
  if (--m.countdown > 0) return false;
  m.countdown = m.step_blocks;
  m.block_sum += m.step_blocks;
  if (m.settling == 0) {
    if (now <= m.since) return false;
    rate = static_cast<float>(static_cast<double>(block_frames) * m.block_sum / (now - m.since));
    return true;
  }
  // The second step starts the average, dropping start-up jitter; the 26th gives the first rate,
  // over 24 steps.
  if (--m.settling == 23) {
    m.since = now;
    m.block_sum = 0;
  }
  return false;
}
