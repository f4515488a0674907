// The radar thread's search on a power ring of the test's own: a pulse
// train written row by row, each row run through the pulse step as the
// thread does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graph_fixture.h"
#include "graphs/radar.h"
#include "radar_ring.h"

namespace {

class RadarTracker : public GraphTest {
 protected:
  RadarRing ring_;
};

// A scan needs ten pulses; the period is the fourth smallest of the nine
// intervals between them (neither the mean nor the median).
TEST_F(RadarTracker, AcquiresTenPulsesWithTheFourthSmallestInterval) {
  const std::vector<int32_t> intervals{50, 41, 47, 43, 45, 49, 42, 48, 44};
  struct Case {
    int32_t pulses;
    bool acquired;
  } cases[] = {{9, false}, {10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pulses);
    ring_.use(256, 1024);
    RadarTrain train;
    train.intervals.assign(intervals.begin(), intervals.begin() + c.pulses - 1);
    ring_.write_train(train, 560);
    ring_.feed(560);
    EXPECT_EQ(ring_.acquired(), c.acquired);
    EXPECT_EQ(rg_tracker.tracking, c.acquired ? 1 : 0);
    if (!c.acquired) continue;
    EXPECT_EQ(rg_pulse_interval, 44);
    EXPECT_EQ(rg_pulse_bin, train.bin);
    EXPECT_EQ(rg_rows_per_pulse, 64);
  }
}

// The search start goes to 17 rows before a first pulse that comes more
// than 32 rows after it, and the step ends there.
TEST_F(RadarTracker, MovesTheSearchStartToALateFirstPulse) {
  ring_.use(256, 1024);
  RadarTrain train;
  train.first_pulse = 60;
  train.intervals = periodic_intervals(12, 40);
  ring_.write_train(train, 560);
  // The scan runs once more than 500 rows have come.
  ring_.feed(502);
  EXPECT_FALSE(ring_.acquired());
  // The pulse's rows are examined one row before their power row.
  const int32_t centre = train.first_pulse - 1 + RADAR_PULSE_ROWS / 2;
  EXPECT_EQ(rg_tracker.start, centre - 17);
}

// The bin window holds min(picture columns, fft1 size) bins around the
// pulse bin, shifted (not cut) at the edges of the transform.
TEST_F(RadarTracker, ShiftsTheBinWindowAtTheEdges) {
  struct Case {
    int32_t size, cols, bin, first, end;
  } cases[] = {
      {4096, 600, 3, 0, 600},
      {4096, 600, 4094, 3496, 4096},
      {4096, 600, 2000, 1700, 2300},
      {256, 600, 100, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin);
    ring_.use(c.size, 1024, c.cols, 40);
    RadarTrain train;
    train.bin = c.bin;
    train.intervals = periodic_intervals(12, 40);
    ring_.write_train(train, 520);
    ring_.feed(520);
    ASSERT_TRUE(ring_.acquired());
    EXPECT_EQ(rg_first_bin, c.first);
    EXPECT_EQ(rg_end_bin, c.end);
    EXPECT_EQ(rg_bins, c.end - c.first);
  }
}

// Pulses whose rows carry the noise as the others do are no radar train.
TEST_F(RadarTracker, NoiseTestRejectsPulsesInFullNoise) {
  ring_.use(256, 1024);
  RadarTrain train;
  train.intervals = periodic_intervals(12, 40);
  train.pulse_floor = 1.0f;
  ring_.write_train(train, 560);
  ring_.feed(560);
  EXPECT_FALSE(ring_.acquired());
  EXPECT_EQ(rg_tracker.tracking, 0);
}

// The echo stands in the picture at the row of its delay (the picture
// starts 10 rows before the first row after the pulse), and tracking goes
// on adding the pulses that come after the acquisition.
TEST_F(RadarTracker, PictureShowsTheEchoAtTheRowOfItsDelay) {
  ring_.use(256, 2048);
  RadarTrain train;
  train.intervals = periodic_intervals(30, 40);
  ring_.write_train(train, 1300);
  ring_.feed(520);
  ASSERT_TRUE(ring_.acquired());
  const int32_t after_acquisition = rg_tracker.pulses;
  ring_.feed(700);
  EXPECT_EQ(rg_tracker.tracking, 1);
  EXPECT_GE(rg_tracker.pulses, after_acquisition + 16);
  // Between the pulse (rows 8 and 9) and the next one (row 48).
  const int32_t column = train.bin - rg_first_bin;
  auto at = [&](int32_t r) { return ring_.picture[r * rg_bins + column]; };
  int32_t best = 10;
  for (int32_t r = 10; r < 40; r++)
    if (at(r) > at(best)) best = r;
  EXPECT_EQ(best, 10 + train.echo_delay);
  EXPECT_GT(at(best), 10 * at(best + 1));
}

// A row whose ratio is exactly the threshold, and a row of zeros (noise 0),
// are passed as no pulse: the scan goes on past them to the pulses behind.
TEST_F(RadarTracker, PassesRowsAtTheThresholdAndRowsOfZeros) {
  enum Kind { AT_THRESHOLD, ZEROS };
  for (Kind kind : {AT_THRESHOLD, ZEROS}) {
    SCOPED_TRACE(kind);
    ring_.use(256, 1024);
    RadarTrain train;
    train.intervals = periodic_intervals(12, 40);
    ring_.write_train(train, 560);
    // Between the first two pulses. The highest ratio is that of the
    // pulse rows, whose noise is the floor outside the peak.
    float* odd = ring_.row(train.first_pulse + 20);
    if (kind == ZEROS) {
      std::fill(odd, odd + fft1_size, 0.0f);
    } else {
      const float highest = RADAR_PULSE_PEAK / train.pulse_floor;
      odd[train.bin] = 0.003f * highest;
    }
    ring_.feed(560);
    EXPECT_TRUE(ring_.acquired());
    EXPECT_EQ(rg_pulse_interval, 40);
    EXPECT_TRUE(std::isfinite(ring_.ratio[train.first_pulse + 19]));
  }
}

// The search for the end of a pulse's tail stops after one turn of the
// ring, and the period's intervals do not need a picture as large.
TEST_F(RadarTracker, StaysWithinTheRingAndASmallPicture) {
  ring_.use(256, 1024, 2, 2);
  RadarTrain train;
  train.intervals = periodic_intervals(12, 40);
  ring_.write_train(train, 560);
  ring_.feed(560);
  ASSERT_TRUE(ring_.acquired());
  EXPECT_EQ(rg_pulse_interval, 40);
  EXPECT_EQ(rg_bins, 2);
  // Every row holds the pulse bin's power above 1 % of the highest.
  for (int32_t r = 0; r <= ring_.mask(); r++) std::fill(ring_.row(r), ring_.row(r) + fft1_size, 1.0f);
  rg_pulses_since_update = 0;
  accumulate_rg_echo(500);
  EXPECT_EQ(rg_pulses_since_update, 1);
}

}  // namespace
