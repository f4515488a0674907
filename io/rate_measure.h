// The measurement of an input's true sampling rate from the blocks that
// arrive, shared by the input threads: blocks are counted in steps of about
// 0.2 s; after a restart the first two steps are dropped and a rate is
// given after 26 steps, then after every step.
#pragma once

#include <cstdint>

struct RateMeasure {
  int32_t step_blocks;  // blocks per step
  int32_t countdown;    // blocks left in this step
  int32_t settling;     // steps left before the first rate
  int32_t block_sum;    // blocks since the reckoning started
  double since;         // when it started
  int32_t restart_seen;
};

void start_rate_measure(RateMeasure& m, float blocks_per_second, int32_t restart_count, double now);
// Once per block; true when `rate` (frames per second) was worked out.
bool measure_rate(RateMeasure& m, int32_t block_frames, int32_t restart_count, double now, float& rate);
