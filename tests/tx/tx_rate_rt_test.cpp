// The transmitter on a TX output whose clock runs off the microphone's:
// the delay from the key to the carrier at the output stays put, the
// resampling ratio stays near the clocks' ratio, and PTT still switches as
// the first keyed sample reaches the output and two keyer blocks after the
// last.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "orvel_ptt_fixture.h"
#include "platform/unsynchronised_reads.h"

namespace {

constexpr int32_t RATE = 48000;
// The microphone keys an 800 Hz tone for KEYED of every PERIOD samples.
constexpr int64_t PERIOD = 3 * RATE / 2, KEYED = RATE / 4;

// Frames of the output where a carrier pulse starts and ends (above 1e-4).
struct Pulse {
  size_t first, last;
};

std::vector<Pulse> carrier_pulses(const std::vector<float>& e) {
  std::vector<Pulse> pulses;
  size_t quiet = 0;
  for (size_t n = 0; n < e.size(); n++) {
    if (e[n] <= 1e-4f) {
      quiet++;
      continue;
    }
    if (pulses.empty() || quiet > RATE / 10)
      pulses.push_back({n, n});
    else
      pulses.back().last = n;
    quiet = 0;
  }
  return pulses;
}

struct ClockOffset : OrvelPtt, ::testing::WithParamInterface<double> {};

TEST_P(ClockOffset, DelayRatioAndPttHold) {
  const double offset = GetParam();
  TxRun run;
  run.mic = [](int64_t n) {
    return n % PERIOD < KEYED ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * 800.0 * n / RATE)) : int16_t{0};
  };
  run.seconds = 40;
  run.out_clock_offset = offset;
  run.adjust = [] {
    use_orvel();
    // Device blocks of 512 frames, so that the output's clock is not taken
    // off its pace by a late wake-up of the layer's thread on a busy machine.
    ui.max_dma_rate = 100;
  };
  // The resampling ratio every half second of output, and the device's and
  // the keyer's blocks in frames.
  std::vector<double> ratio;
  int32_t block = 0, keyer_block = 0;
  run.while_playing = [&](size_t frames) {
    if (frames < ratio.size() * RATE / 2) return false;
    platform::UnsynchronisedReads reads;
    ratio.push_back(tx_resample_ratio);
    block = snd[TXDA].block_frames;
    keyer_block = txout_fftsize / 2;
    return false;
  };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  ASSERT_GT(block, 0);
  std::vector<Pulse> pulses = carrier_pulses(e);
  // The first may be the tail of a key that began before the keyer.
  if (!pulses.empty() && pulses[0].last - pulses[0].first < KEYED * 9 / 10) pulses.erase(pulses.begin());
  ASSERT_GE(pulses.size(), 24u);
  // The output's frame n plays at n / (1 + offset) microphone samples; the
  // delay from the microphone's key to the carrier stays within 0.1 s.
  const double first_delay = pulses[0].first / (1 + offset);
  // The last may be cut short by the end of the run.
  pulses.pop_back();
  for (size_t k = 1; k < pulses.size(); k++) {
    ASSERT_NEAR(static_cast<double>(pulses[k].last - pulses[k].first), KEYED, 2 * block) << k;
    const double drift = pulses[k].first / (1 + offset) - first_delay - static_cast<double>(k * PERIOD);
    EXPECT_LT(std::abs(drift), 0.1 * RATE) << "pulse " << k;
  }
  // The control swings about the clocks' ratio for minutes before it
  // settles, but it does not run away.
  for (double r : ratio) EXPECT_NEAR(r - 1, offset, 0.005);
  std::lock_guard lock(ptt_edges_lock);
  // PTT edges paired with the pulses: on, then off, each within a block of
  // its sample at the output. The frames played by an edge count whole
  // device blocks from their start, and the keyer counts its PTT delay down
  // in bursts of a microphone block (a device block here): two blocks more.
  size_t edge = 0;
  while (edge < ptt_edges.size() && ptt_edges[edge].frames + 2 * block < pulses[0].first) edge++;
  ASSERT_GE(ptt_edges.size() - edge, 2 * pulses.size());
  for (size_t k = 0; k < pulses.size(); k++, edge += 2) {
    EXPECT_TRUE(ptt_edges[edge].transmit);
    EXPECT_NEAR(static_cast<double>(ptt_edges[edge].frames), static_cast<double>(pulses[k].first), 3 * block)
        << "pulse " << k;
    EXPECT_FALSE(ptt_edges[edge + 1].transmit);
    EXPECT_NEAR(static_cast<double>(ptt_edges[edge + 1].frames),
                static_cast<double>(pulses[k].last + 2 * keyer_block), 3 * block)
        << "pulse " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Output, ClockOffset, ::testing::Values(200e-6, -200e-6),
                         [](const auto& info) { return info.param > 0 ? "Fast" : "Slow"; });

}  // namespace
