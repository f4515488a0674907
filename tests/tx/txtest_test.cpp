// The TX test's segments over the wide graph's span: where they lie, how
// many fit, and the spans that have no place for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "graphs/wide_graph.h"
#include "narrowband/mix1.h"
#include "support.h"
#include "tx/txtest.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// Spans of the wide graph are laid over a small made-up receiver set-up, and the segments that
// setup_txtest_analysis derives from them are checked. A test puts a Span into the graph's globals
// with lay_out, runs the set-up and reads the txtest_ globals, the mixer's weights and the
// recorded errors. Where a span has room, the mixer's reach of 256 bins on either side has to stay
// inside it. Where it has none, one error is reported and no segments are left.
struct Span {
  float hz_per_bin;
  int32_t first, points;
  int32_t per_pixel;  // fft1 bins per pixel, or 0
  int32_t pixels;     // pixels per bin when per_pixel is 0
};

class TxtestSegments : public ::testing::Test {
 protected:
  static constexpr int32_t MIX1_SIZE = 512;
  // The set-up writes weights of 0 and 1, so an entry that it leaves alone shows as -1.
  // mix1_freq_window points into this vector, which must therefore live as long as the set-up uses
  // it.
  std::vector<float> weights = std::vector<float>(MIX1_SIZE / 2 + 16, -1.0f);

  void SetUp() override {
    screen_width = 1000;
    fft1_size = 131072;
    floats_per_bin = 2;
    fft1_seconds = 0.05f;
    mix1.size = MIX1_SIZE;
    mix1.new_points = MIX1_SIZE / 2;
    mix1_freq_window = weights.data();
    timf3_size = 1024;
    wg_spek_factor = 1;
    genparm[GENPARM_FIRST_FFT_WINDOW] = 0;
    wg_first_px = 20;
    wg_par = WgParRecord{};
    wg_par.xright = 900;
    wg_par.spek_avgnum = 4;
  }

  void lay_out(const Span& s) {
    fft1_hz_per_bin = s.hz_per_bin;
    wg_par.first_xpoint = s.first;
    wg_par.xpoints = s.points;
    wg_par.xpoints_per_pixel = s.per_pixel;
    wg_par.pixels_per_xpoint = s.pixels;
  }

  // The set-up on a thread of its own, so that one that never ends fails.
  static bool set_up_returns() {
    std::atomic<bool> done{false};
    std::thread t([&done] {
      setup_txtest_analysis();
      done = true;
    });
    // Joining a set-up that never ends would hang the test as well, and destroying a thread that
    // is still joinable would end the program, so a late one is detached.
    const bool returned = eventually([&done] { return done.load(); }, 3000);
    if (returned)
      t.join();
    else
      t.detach();
    return returned;
  }
};

TEST_F(TxtestSegments, SegmentsFillTheSpanWithTheMixersReachInside) {
  const Span spans[] = {{10, 0, 3000, 5, 0}, {10, 400, 2500, 4, 0}, {2.5f, 100, 6000, 8, 0}};
  for (const Span& s : spans) {
    SCOPED_TRACE(s.first);
    TmverrRecorder errors;
    lay_out(s);
    ASSERT_TRUE(set_up_returns());
    EXPECT_TRUE(recorded_errors().empty());
    const int32_t last = s.first + s.points;
    // In the first span, segments of 600 Hz are 60 bins of 10 Hz. The first bin then has to lie
    // from 256 to 315: lower and the reach leaves the span, higher and another segment would fit
    // before it. In the same way the end has to lie from 2941 to 3000.
    const int32_t half = MIX1_SIZE / 2;
    ASSERT_GT(txtest_segments, 1);
    EXPECT_GE(txtest_first_bin - half, s.first) << "the first segment's reach starts in the span";
    EXPECT_LT(txtest_first_bin - txtest_seg_bins - half, s.first) << "and is the first that does";
    const int32_t end = half + txtest_segments * txtest_seg_bins + txtest_first_bin;
    EXPECT_LE(end, last) << "the segments end in the span";
    EXPECT_GT(end + txtest_seg_bins, last) << "and one more would not";
    const float px = s.per_pixel > 0 ? static_cast<float>(txtest_first_bin - s.first) / s.per_pixel
                                     : static_cast<float>((txtest_first_bin - s.first) * s.pixels);
    EXPECT_NEAR(txtest_first_x, wg_first_px + px, 1.0) << "the column of the first segment's bin";
    EXPECT_EQ(txtest_seg_pixels,
              s.per_pixel > 0 ? txtest_seg_bins / s.per_pixel : txtest_seg_bins * s.pixels);
  }
}

TEST_F(TxtestSegments, TheMixerPassesOnlyTheMiddle2400Hz) {
  lay_out({10, 0, 3000, 5, 0});
  setup_txtest_analysis();
  // 240 bins of 10 Hz pass: entry k weighs the bins MIX1_SIZE/2 - k away.
  const int32_t zeros = (MIX1_SIZE - 240) / 2;
  for (int32_t k = 0; k <= MIX1_SIZE / 2; k++) EXPECT_EQ(weights[k], k < zeros ? 0.0f : 1.0f) << k;
  EXPECT_EQ(mix1_channel_freq[0], 2400);
}

// The spans are 50 bins of 10 Hz and 110 bins of 5 Hz, so 500 and 550 Hz. Both are narrower than
// the mixer's reach, so only the segment's own bin is required to lie inside.
TEST_F(TxtestSegments, ASpanUnder600HzIsOneSegment) {
  for (const Span& s : {Span{10, 1000, 50, 0, 4}, Span{5, 200, 110, 0, 2}}) {
    TmverrRecorder errors;
    lay_out(s);
    setup_txtest_analysis();
    EXPECT_TRUE(recorded_errors().empty());
    EXPECT_EQ(txtest_segments, 1);
    EXPECT_GE(txtest_first_bin, s.first);
    EXPECT_LE(txtest_first_bin, s.first + s.points);
    EXPECT_GE(txtest_seg_pixels, 1);
  }
}

// Both ways to error 1160 give a width below one: 60 bins at 100 to the pixel are 0.6 of a column,
// and 600 Hz in bins of 750 Hz are 0.8 of a bin. A search stepping by a width rounded to zero
// would not advance, hence the time limit.
TEST_F(TxtestSegments, SpansWithoutRoomForTheSegmentsStopTheMode) {
  struct Case {
    const char* name;
    Span span;
    int32_t error;
  };
  const Case cases[] = {
      // 600 kHz in segments of 600 Hz: more than the 1000 columns.
      {"more segments than columns", {10, 0, 60000, 64, 0}, 1159},
      {"segments under a pixel", {10, 0, 3000, 100, 0}, 1160},
      // Bins of 750 Hz: a segment would be less than a bin wide.
      {"bins wider than a segment, points per pixel", {750, 0, 40, 1, 0}, 1160},
      {"bins wider than a segment, pixels per point", {750, 0, 40, 0, 2}, 1160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmverrRecorder errors;
    lay_out(c.span);
    ASSERT_TRUE(set_up_returns()) << "the set-up must not search for ever";
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error});
    EXPECT_EQ(txtest_segments, 0);
  }
}

}  // namespace
