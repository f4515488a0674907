// The radar thread's search on a power ring of the test's own: a pulse
// train written row by row, each row run through the pulse step as the
// thread does it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graph_fixture.h"
#include "graphs/radar.h"

namespace {

// Rows between pulse starts; the pulses, and the echo, follow one another.
struct Train {
  int32_t first_pulse = 10;
  std::vector<int32_t> intervals;
  int32_t bin = 100;
  // The power outside the peak in a pulse row: the receiver's muting
  // leaves it low.
  float pulse_floor = 0.001f;
  // Rows after a pulse's end, and power, of a weak carrier echo.
  int32_t echo_delay = 15;
  float echo = 50;
};

constexpr int32_t PULSE_ROWS = 2;
constexpr float PULSE_PEAK = 1e4f;

std::vector<int32_t> periodic(int32_t pulses, int32_t period) { return std::vector<int32_t>(pulses - 1, period); }

class RadarTracker : public GraphTest {
 protected:
  void use_ring(int32_t size, int32_t rows, int32_t cols = 120, int32_t picture_rows = 80) {
    set_chain(GraphChain{size, 10, rows, 1});
    ratio_.assign(rows, 0);
    noise_.assign(rows, 0);
    peak_.assign(rows, 0);
    list_.assign(rows, 0);
    scratch_.assign(rows, 0);
    picture_.assign(static_cast<size_t>(cols) * picture_rows, 0);
    rg_row_ratio = ratio_.data();
    rg_row_noise = noise_.data();
    rg_row_peak_bin = peak_.data();
    rg_pulse_list = list_.data();
    rg_interval_scratch = scratch_.data();
    rg_picture = picture_.data();
    rg_picture_cols = cols;
    rg_picture_rows = picture_rows;
    rg_par = RgParRecord{0, 0, 0, 0, 3.0f, 10, 1};
    rg_pulse_interval = 100;
    rg_bins = 0;
    rg_pulses_since_update = 0;
    compute_rg_averaging();
    start_rg_tracker(rows - 1);
    next_row_ = 0;
  }
  void TearDown() override {
    rg_row_ratio = rg_row_noise = rg_picture = nullptr;
    rg_row_peak_bin = rg_pulse_list = rg_interval_scratch = nullptr;
    GraphTest::TearDown();
  }

  int32_t mask() const { return fft1_power_floats / fft1_size - 1; }
  float* row(int32_t r) { return fft1_power + static_cast<int64_t>(r & mask()) * fft1_size; }

  // Gives the next `rows` power rows to the pulse step.
  void feed(int32_t rows) {
    for (int32_t k = 0; k < rows; k++) {
      rg_power_pos = (next_row_ & mask()) * fft1_size;
      rg_pulse_step();
      rg_tracker.row = (rg_tracker.row + 1) & mask();
      next_row_++;
    }
  }
  // The train in the ring's rows from row 0 on: noise of power 1 in every
  // bin, the pulses at their bin, the echo after each.
  void write_train(const Train& t, int32_t rows) {
    for (int32_t r = 0; r < rows; r++) std::fill(row(r), row(r) + fft1_size, 1.0f);
    int32_t start = t.first_pulse;
    for (size_t p = 0; p <= t.intervals.size(); p++) {
      for (int32_t r = start; r < start + PULSE_ROWS; r++) {
        std::fill(row(r), row(r) + fft1_size, t.pulse_floor);
        row(r)[t.bin] = PULSE_PEAK;
      }
      row(start + PULSE_ROWS + t.echo_delay)[t.bin] = t.echo;
      if (p < t.intervals.size()) start += t.intervals[p];
    }
  }
  bool acquired() const { return rg_bins > 0; }

  std::vector<float> ratio_, noise_, picture_;
  std::vector<int32_t> peak_, list_, scratch_;
  int32_t next_row_ = 0;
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
    use_ring(256, 1024);
    Train train;
    train.intervals.assign(intervals.begin(), intervals.begin() + c.pulses - 1);
    write_train(train, 560);
    feed(560);
    EXPECT_EQ(acquired(), c.acquired);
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
  use_ring(256, 1024);
  Train train;
  train.first_pulse = 60;
  train.intervals = periodic(12, 40);
  write_train(train, 560);
  // The scan runs once more than 500 rows have come.
  feed(502);
  EXPECT_FALSE(acquired());
  // The pulse's rows are examined one row before their power row.
  const int32_t centre = train.first_pulse - 1 + PULSE_ROWS / 2;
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
    use_ring(c.size, 1024, c.cols, 40);
    Train train;
    train.bin = c.bin;
    train.intervals = periodic(12, 40);
    write_train(train, 520);
    feed(520);
    ASSERT_TRUE(acquired());
    EXPECT_EQ(rg_first_bin, c.first);
    EXPECT_EQ(rg_end_bin, c.end);
    EXPECT_EQ(rg_bins, c.end - c.first);
  }
}

// Pulses whose rows carry the noise as the others do are no radar train.
TEST_F(RadarTracker, NoiseTestRejectsPulsesInFullNoise) {
  use_ring(256, 1024);
  Train train;
  train.intervals = periodic(12, 40);
  train.pulse_floor = 1.0f;
  write_train(train, 560);
  feed(560);
  EXPECT_FALSE(acquired());
  EXPECT_EQ(rg_tracker.tracking, 0);
}

// The echo stands in the picture at the row of its delay (the picture
// starts 10 rows before the first row after the pulse), and tracking goes
// on adding the pulses that come after the acquisition.
TEST_F(RadarTracker, PictureShowsTheEchoAtTheRowOfItsDelay) {
  use_ring(256, 2048);
  Train train;
  train.intervals = periodic(30, 40);
  write_train(train, 1300);
  feed(520);
  ASSERT_TRUE(acquired());
  const int32_t after_acquisition = rg_tracker.pulses;
  feed(700);
  EXPECT_EQ(rg_tracker.tracking, 1);
  EXPECT_GE(rg_tracker.pulses, after_acquisition + 16);
  // Between the pulse (rows 8 and 9) and the next one (row 48).
  const int32_t column = train.bin - rg_first_bin;
  auto at = [&](int32_t r) { return picture_[r * rg_bins + column]; };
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
    use_ring(256, 1024);
    Train train;
    train.intervals = periodic(12, 40);
    write_train(train, 560);
    // Between the first two pulses. The highest ratio is that of the
    // pulse rows, whose noise is the floor outside the peak.
    float* odd = row(train.first_pulse + 20);
    if (kind == ZEROS) {
      std::fill(odd, odd + fft1_size, 0.0f);
    } else {
      const float highest = PULSE_PEAK / train.pulse_floor;
      odd[train.bin] = 0.003f * highest;
    }
    feed(560);
    EXPECT_TRUE(acquired());
    EXPECT_EQ(rg_pulse_interval, 40);
    EXPECT_TRUE(std::isfinite(ratio_[train.first_pulse + 19]));
  }
}

// The search for the end of a pulse's tail stops after one turn of the
// ring, and the period's intervals do not need a picture as large.
TEST_F(RadarTracker, StaysWithinTheRingAndASmallPicture) {
  use_ring(256, 1024, 2, 2);
  Train train;
  train.intervals = periodic(12, 40);
  write_train(train, 560);
  feed(560);
  ASSERT_TRUE(acquired());
  EXPECT_EQ(rg_pulse_interval, 40);
  EXPECT_EQ(rg_bins, 2);
  // Every row holds the pulse bin's power above 1 % of the highest.
  for (int32_t r = 0; r <= mask(); r++) std::fill(row(r), row(r) + fft1_size, 1.0f);
  rg_pulses_since_update = 0;
  accumulate_rg_echo(500);
  EXPECT_EQ(rg_pulses_since_update, 1);
}

}  // namespace
