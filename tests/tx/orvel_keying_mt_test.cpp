// The transmitter's PTT and hand key on the Orvel converter's parallel port
// (the fake inpout32's chain): the PTT line goes to transmit as the first
// keyed sample reaches the TX output and back to receive two keyer blocks
// after the last; the hand key on pin 13 keys the carrier.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "orvel_ptt_fixture.h"

namespace {

constexpr int32_t RATE = 48000;

using OrvelKeying = OrvelPtt;

TEST_F(OrvelKeying, PttFollowsTheKeyedSamplesAtTheDevice) {
  TxRun run;
  run.mic = [](int64_t n) {
    return n > RATE / 2 && n < 6 * RATE / 5 ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * 800.0 * n / RATE))
                                            : int16_t{0};
  };
  run.seconds = 2.5;
  run.adjust = use_orvel;
  // The device's block and the keyer's (half a device block), in frames.
  int32_t block = 0, keyer_block = 0;
  run.while_playing = [&](size_t) {
    block = snd[TXDA].block_frames;
    keyer_block = txout_fftsize / 2;
    return false;
  };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  ASSERT_GT(block, 0);
  size_t first = 0, last = 0;
  for (size_t n = 0; n < e.size(); n++)
    if (e[n] > 1e-4f) {
      if (first == 0) first = n;
      last = n;
    }
  ASSERT_GT(first, 0u);
  std::lock_guard lock(ptt_edges_lock);
  ASSERT_EQ(ptt_edges.size(), 2u);
  EXPECT_TRUE(ptt_edges[0].transmit);
  EXPECT_FALSE(ptt_edges[1].transmit);
  EXPECT_NEAR(static_cast<double>(ptt_edges[0].frames), static_cast<double>(first), block) << "block " << block;
  EXPECT_NEAR(static_cast<double>(ptt_edges[1].frames), static_cast<double>(last + 2 * keyer_block), keyer_block)
      << "keyer block " << keyer_block;
}

TEST_F(OrvelKeying, HandKeyOnPinThirteenKeysTheCarrier) {
  TxRun run;
  run.mic = [](int64_t) { return int16_t{0}; };
  run.seconds = 2;
  run.adjust = [] {
    use_orvel();
    cwproc.tone_key = 0;
    cwproc.hand_key = 1;
  };
  run.while_playing = [&](size_t frames) {
    hand_key(frames > RATE / 2 && frames < RATE);
    return false;
  };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  size_t keyed = 0;
  float top = 0;
  for (float v : e) {
    keyed += v > 0.5f;
    top = std::max(top, v);
  }
  EXPECT_NEAR(top, 1.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(keyed) / RATE, 0.5, 0.1);
}

}  // namespace
