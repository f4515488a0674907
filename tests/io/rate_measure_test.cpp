// The input rate measurement: its settling and its restart.
#include <gtest/gtest.h>

#include "io/rate_measure.h"

namespace {

// Feeds blocks of 1000 frames at 100 blocks a second; returns the block
// (counted from 1) at which the first rate came, and that rate.
int first_rate(RateMeasure& m, double& t, int restart_at, float& rate) {
  for (int block = 1; block <= 2000; block++) {
    t += 0.01;
    if (measure_rate(m, 1000, block >= restart_at ? 1 : 0, t, rate)) return block;
  }
  return -1;
}

}  // namespace

TEST(RateMeasure, TheFirstRateComesAfterTwentySixSteps) {
  RateMeasure m;
  double t = 0;
  start_rate_measure(m, 100, 0, t);
  EXPECT_EQ(m.step_blocks, 20);
  float rate = 0;
  EXPECT_EQ(first_rate(m, t, 1000000, rate), 26 * 20);
  EXPECT_NEAR(rate, 100000, 1);
  // Then a rate after every step.
  int more = 0;
  for (int block = 0; block < 200; block++) {
    t += 0.01;
    more += measure_rate(m, 1000, 0, t, rate);
  }
  EXPECT_EQ(more, 10);
}

TEST(RateMeasure, ARestartBeginsTheSettlingAgain) {
  RateMeasure m;
  double t = 0;
  start_rate_measure(m, 100, 0, t);
  float rate = 0;
  // The restart count moves at block 300, inside the settling.
  EXPECT_EQ(first_rate(m, t, 300, rate), 300 - 1 + 26 * 20);
  start_rate_measure(m, 0.5f, 0, t);
  EXPECT_EQ(m.step_blocks, 1);
}
