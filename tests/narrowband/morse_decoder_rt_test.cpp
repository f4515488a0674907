// The Morse decoder in the whole receive chain: recordings replayed as the
// demo is, with Morse decoding on and the keyed carrier picked in the wide
// graph. A carrier keyed in regular dots gives its element length; the
// demo's Morse signal leaves the runs of its keying in the run ring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "../io/demo_replay.h"
#include "graphs/baseband_graph.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/morse_decoder.h"

namespace {

// Where the demo's first Morse signal lies, and its speed.
constexpr double DEMO_CW_HZ = 5000;
constexpr double DEMO_CW_WPM = 20;

double element_seconds(double wpm) { return 1.2 / wpm; }

class MorseReplay : public DemoReplay {
 protected:
  // Replays adfile's recording with Morse decoding on and the baseband
  // graph's bandwidth and filter set as an operator sets them for Morse,
  // picks the carrier at `offset` and ends the mode after `seconds` of
  // output.
  void decode(float bandwidth, float filter_flat, double offset, double seconds) {
    start_replay('B', [=] {
      // The AFC, which decoding needs enabled, holds still.
      genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
      genparm[GENPARM_AFC_LOCK_RANGE] = 0;
      genparm[GENPARM_MAX_SPURS] = 0;
      genparm[GENPARM_ENABLE_MORSE_DECODING] = 1;
      set_bg_defaults();
      bg_par.bandwidth = bandwidth;
      bg_par.filter_flat = filter_flat;
      bg_par.filter_curved = 0;
      save_window_pars(WINPAR_BG);
    });
    pick(offset);
    play(seconds);
  }
};

// A carrier at `hz` keyed in dots of `wpm` with the demo's 5 ms edges and
// noise, over a whole number of dot periods, as a raw recording of the
// demo's format, which adfile then names.
void write_dots_recording(double hz, double wpm) {
  const double dot = element_seconds(wpm);
  const double edge = 0.005;
  const int64_t frames = std::lround(14 * 2 * dot * DEMO_RATE);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 20);
  std::vector<int16_t> data;
  for (int64_t n = 0; n < frames; n++) {
    const double t = n / DEMO_RATE;
    const double into = std::fmod(t, 2 * dot);
    double key = into < dot ? 1 : 0;
    if (into < edge) key = 0.5 - 0.5 * std::cos(M_PI * into / edge);
    if (into >= dot && into < dot + edge) key = 0.5 + 0.5 * std::cos(M_PI * (into - dot) / edge);
    const std::complex<double> x =
        std::polar(48 * key, 2 * M_PI * hz * t) + std::complex<double>(noise(random), noise(random));
    data.push_back(static_cast<int16_t>(std::lround(x.real())));
    data.push_back(static_cast<int16_t>(std::lround(x.imag())));
  }
  write_iq_recording("dots.raw", data, static_cast<int32_t>(DEMO_RATE), 7.05);
  write_file("adfile", "dots.raw par_demo\n");
}

class MorseDots : public MorseReplay, public ::testing::WithParamInterface<double> {};

TEST_P(MorseDots, GiveTheirElementLength) {
  const double wpm = GetParam();
  write_dots_recording(DEMO_CW_HZ, wpm);
  // Bins of under a hertz and a filter of a few, so that the keying of
  // both speeds falls where the estimate looks for it.
  decode(1, 8, DEMO_CW_HZ, 7);
  const double expected = element_seconds(wpm) * baseband_sampling_speed;
  EXPECT_NEAR(cwbit_pts, expected, 0.1 * expected) << wpm << " wpm";
}

INSTANTIATE_TEST_SUITE_P(Speeds, MorseDots, ::testing::Values(20.0, 14.0));

// The runs before `cw_runs_pos` that start a second or more after the
// reset, newest first: the run that goes on at `cw_runs_pos` is not
// complete, and in the first second the chain's filters and the keying
// threshold fill from the cleared rings.
std::vector<int32_t> completed_runs() {
  const int32_t settled = static_cast<int32_t>(baseband_sampling_speed);
  std::vector<int32_t> runs;
  int32_t end = (cw_runs_pos - 1) & baseb_mask;
  for (;;) {
    const int32_t v = cw_runs[end];
    const int32_t length = std::abs(v);
    if (v == 0 || ((end - cw_oldest_pos) & baseb_mask) - length + 1 < settled) break;
    runs.push_back(v);
    end = (end - length) & baseb_mask;
  }
  if (!runs.empty()) runs.erase(runs.begin());
  return runs;
}

TEST_F(MorseReplay, DemoTextLeavesItsKeyingInTheRuns) {
  // A filter wide enough to keep the keying's edges.
  decode(2, 15, DEMO_CW_HZ, 8);
  const std::vector<int32_t> runs = completed_runs();
  ASSERT_GT(runs.size(), 30u);
  const double element = element_seconds(DEMO_CW_WPM) * baseband_sampling_speed;
  // Key down for a dot or a dash; key up inside a letter, between letters
  // and between words: every run is one of them, and each of them shows.
  std::set<int32_t> kinds;
  for (int32_t v : runs) {
    const double elements = std::abs(v) / element;
    const int32_t nearest = static_cast<int32_t>(std::lround(elements));
    EXPECT_NEAR(elements, nearest, 0.2 * nearest) << v << " points";
    kinds.insert(v > 0 ? nearest : -nearest);
  }
  EXPECT_EQ(kinds, (std::set<int32_t>{-7, -3, -1, 1, 3}));
}

}  // namespace
