// The adaptive polarization estimate on two RF channels, the second
// carrying the signal of the first with a known gain and phase: where the
// coefficients go in "Adapt" and "Fixed" mode, how often they move and ask
// for the window, and what the chosen polarization does to the output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "narrowband/polarization_estimate.h"
#include "narrowband_fixture.h"

namespace {

struct Pol {
  double c1, c2, c3;
};

// The polarization of a signal whose second channel is `b` times its first,
// and the one orthogonal to it.
Pol polarization_of(cfloat b) {
  const double n = std::sqrt(1 + std::norm(b));
  return {1 / n, b.real() / n, b.imag() / n};
}
Pol orthogonal_to(cfloat b) {
  const double n = std::sqrt(1 + std::norm(b));
  return {std::abs(b) / n, -std::cos(std::arg(b)) / n, -std::sin(std::arg(b)) / n};
}

Pol coefficients() {
  const Polarization c = current_polarization();
  return {c.c1, c.c2, c.c3};
}

double dot(const Pol& p, const Pol& q) { return p.c1 * q.c1 + p.c2 * q.c2 + p.c3 * q.c3; }

class PolarizationEstimate : public ::testing::Test {
 protected:
  void build(int32_t adapt, int32_t avg, int32_t morse = 0, int32_t graph_width = 400) {
    StageShape shape;
    shape.rf = 2;
    shape.morse = morse;
    shape.graph_width = graph_width;
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
    pg_current.adapt = adapt;
    pg_current.avg = avg;
    set_current_polarization({1, 0, 0});
    pol_history_count = 0;
  }
  void TearDown() override { stages.release(); }

  // `points` timf3 points of a tone whose second channel is b times the
  // first, in pieces the timf3 ring holds; `each_call` sees every call.
  void feed(cfloat b, int32_t points, const std::function<void()>& each_call = [] {}) {
    for (int32_t done = 0; done < points; done += piece) {
      stages.put_timf3(NarrowbandStages::timf3_tone(80, 1000, b), piece);
      stages.run_baseband([&](int32_t, int32_t) { each_call(); });
    }
  }

  // The mean power of the filtered baseband over the next `points`.
  double output_power(cfloat b, int32_t points) {
    double sum = 0;
    int64_t count = 0;
    for (int32_t done = 0; done < points; done += piece) {
      stages.put_timf3(NarrowbandStages::timf3_tone(80, 1000, b), piece);
      stages.run_baseband([&](int32_t first, int32_t n) {
        for (int32_t i = 0; i < n; i++, count++) sum += baseb_power[(first + i) & baseb_mask];
      });
    }
    return sum / static_cast<double>(count);
  }

  static constexpr int32_t piece = 16384;
  NarrowbandStages stages;
};

// "Adapt" finds the signal's polarization whatever its averaging, and the
// coefficients move only on an accepted estimate, never in the five calls
// after one.
TEST_F(PolarizationEstimate, AdaptConvergesToTheSignal) {
  struct Case {
    cfloat b;
    int32_t avg;
    int32_t morse;
    int32_t graph_width;
  };
  const Case cases[] = {
      {std::polar(0.5, 0.7), 1, 0, 400}, {std::polar(2.0, -2.0), 1, 0, 400}, {std::polar(1.0, 3.0), 10, 0, 400},
      {std::polar(0.7, -0.4), 10, 0, 400}, {std::polar(1.5, 1.2), 1, 1, 400},
      // The noise groups reach beyond the shown points.
      {std::polar(1.5, 1.2), 1, 1, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "b " << c.b << ", avg " << c.avg << ", morse " << c.morse << ", width "
                                      << c.graph_width);
    build(0, c.avg, c.morse, c.graph_width);
    std::vector<int32_t> moves;
    int32_t call = 0;
    Pol last = coefficients();
    feed(c.b, 400000, [&] {
      const Pol now = coefficients();
      if (now.c1 != last.c1 || now.c2 != last.c2 || now.c3 != last.c3) moves.push_back(call);
      last = now;
      call++;
    });
    const Pol p = coefficients();
    ASSERT_FALSE(std::isnan(p.c1) || std::isnan(p.c2) || std::isnan(p.c3));
    EXPECT_NEAR(dot(p, p), 1, 1e-4);
    EXPECT_GE(p.c2, 0);
    EXPECT_GT(std::abs(dot(p, polarization_of(c.b))), 0.99);
    ASSERT_FALSE(moves.empty());
    for (size_t i = 1; i < moves.size(); i++) EXPECT_GE(moves[i] - moves[i - 1], 6) << "call " << moves[i];
    stages.release();
  }
}

// "Fixed" leaves the coefficients and the history alone.
TEST_F(PolarizationEstimate, FixedChangesNothing) {
  build(1, 1);
  set_current_polarization({0.6f, 0.8f, 0});
  feed(std::polar(1.0, 1.0), 100000);
  const Pol p = coefficients();
  EXPECT_EQ(p.c1, 0.6f);
  EXPECT_EQ(p.c2, 0.8f);
  EXPECT_EQ(p.c3, 0);
  EXPECT_EQ(pol_history_count, 0);
}

// A signal in the first channel only has no cross term at all: the
// estimate is accepted, keeps (1, 0, 0) with no NaN and shows it.
TEST_F(PolarizationEstimate, FirstChannelOnlyKeepsThePlainPolarization) {
  start_clock();
  build(0, 1);
  pg_update_time = 0;
  recent_time = current_time();
  const int32_t before = screen_request[SCREQ_PG_UPDATE];
  bool accepted = false;
  feed(0, 100000, [&] { accepted = accepted || pol_history_count == 0; });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(screen_request[SCREQ_PG_UPDATE] - before, 1);
  const Pol p = coefficients();
  EXPECT_EQ(p.c1, 1);
  EXPECT_EQ(p.c2, 0);
  EXPECT_EQ(p.c3, 0);
}

// The window is asked to follow at most every 0.1 s of the chain's time.
TEST_F(PolarizationEstimate, UpdateRequestAtMostEveryTenthSecond) {
  start_clock();
  build(0, 10);
  pg_update_time = 0;
  recent_time = current_time();
  const int32_t before = screen_request[SCREQ_PG_UPDATE];
  feed(std::polar(0.5, 0.7), 100000);
  EXPECT_EQ(screen_request[SCREQ_PG_UPDATE] - before, 1);
  recent_time = current_time() + 0.2;
  feed(std::polar(0.5, 0.7), 100000);
  EXPECT_EQ(screen_request[SCREQ_PG_UPDATE] - before, 2);
}

// Set to the orthogonal polarization the signal all but leaves the
// output; set to its own it comes back.
TEST_F(PolarizationEstimate, OrthogonalPolarizationRemovesTheSignal) {
  const cfloat b = std::polar(0.8, 2.2);
  build(1, 1);
  const Pol own = polarization_of(b);
  const Pol other = orthogonal_to(b);
  set_current_polarization({static_cast<float>(own.c1), static_cast<float>(own.c2), static_cast<float>(own.c3)});
  feed(b, 60000);
  const double kept = output_power(b, 60000);
  set_current_polarization(
      {static_cast<float>(other.c1), static_cast<float>(other.c2), static_cast<float>(other.c3)});
  feed(b, 60000);
  const double removed = output_power(b, 60000);
  EXPECT_GT(10 * std::log10(kept / removed), 20);
}

}  // namespace
