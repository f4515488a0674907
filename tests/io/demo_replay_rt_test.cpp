// The demo recording replayed through the whole receive chain, as `make
// run` sets it up and the main menu's key 1 starts it, with the RX output
// on an ALSA device of the test's own that writes a file: a picked CW
// signal plays at the BFO offset, an AM signal plays its modulation.

#include "demo_replay.h"

namespace {

TEST_F(DemoReplay, PickedMorseSignalPlaysAtTheBfoOffset) {
  start_replay('B');
  pick(5000);
  const std::vector<double> s = play(2.5, true);
  ASSERT_GT(s.size(), 48000u);
  const double bfo = bg_par.bfo_freq;
  EXPECT_NEAR(strongest(s), bfo, 15) << "BFO " << bfo;
  // Well above what is left at other frequencies.
  EXPECT_GT(power_at(s, bfo), 20 * power_at(s, bfo + 700));
  // A starved moment on a busy machine costs a little of the measured rate.
  EXPECT_GT(measured_da_speed, DEMO_RATE * 0.9);
  EXPECT_LT(measured_da_speed, DEMO_RATE * 1.05);
}

// The output thread measures the device's rate from its reference, taken a
// second after the output starts: the blocks handed to the device and the
// change of the device's free frames, over the seconds since. The device
// (the file on null, held to its rate by the wave layer) hands its buffers
// back whole, so each end of the count may miss the block being played and
// the time stamp the block the thread waits for; a block of silence put in
// for an underrun is not counted. After t seconds the measurement is within
// (3 + underruns) blocks / (rate x t) of the device's rate.
TEST_F(DemoReplay, OutputRateSettlesOnTheDevice) {
  start_replay('B');
  pick(5000);
  underrun_count = 0;
  for (double after : {20.0, 60.0}) {
    ASSERT_TRUE(eventually([&] { return played_seconds() > after; }, 90000));
    // The measurement read may be a second old.
    const double seconds = played_seconds() - 3;
    const double bound = (3 + underrun_count) * snd[RXDA].block_frames / (DEMO_RATE * seconds);
    EXPECT_NEAR(measured_da_speed / DEMO_RATE, 1, bound) << "after " << after << " s, " << underrun_count << " underruns";
  }
  play(0);
}

TEST_F(DemoReplay, AmSignalPlaysItsModulation) {
  start_replay('F');
  ASSERT_EQ(rx_mode, MODE_AM);
  pick(-15000);
  const std::vector<double> s = play(2.5);
  ASSERT_GT(s.size(), 48000u);
  EXPECT_NEAR(strongest(s), 600, 10);
  EXPECT_GT(power_at(s, 600), 20 * power_at(s, 1300));
}

}  // namespace
