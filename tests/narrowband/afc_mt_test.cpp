// The AFC on the running chain: the narrowband thread acquires a carrier
// picked beside it and tracks it, with the first FFT's transforms as its
// source and with the second FFT's.
#include <gtest/gtest.h>

#include "afc_fixture.h"
#include "receive_chain.h"

namespace {

class AfcOnTheChain : public ::testing::Test {
 protected:
  void TearDown() override { chain.release(); }
  ReceiveChain chain;
  AfcGeometry geometry;
};

TEST_F(AfcOnTheChain, PullsThePickOntoTheCarrierAndTracksIt) {
  for (const int32_t second_fft : {0, 1}) {
    SCOPED_TRACE(second_fft);
    chain.build(MODE_CW, 48000, [&] {
      genparm[GENPARM_ENABLE_SECOND_FFT] = second_fft;
      genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
      genparm[GENPARM_AFC_LOCK_RANGE] = 150;
      genparm[GENPARM_AFC_MAX_DRIFT] = 3000;
    });
    AfcSettings settings;
    settings.lock_range = 150;
    settings.seconds_per_transform = second_fft ? fft2_seconds : fft1_seconds;
    geometry.set(settings);
    SyntheticSignal signal;
    const double carrier = 3000;
    signal.tones = {{carrier, 4000}};
    signal.noise_rms = 5;
    chain.start(signal);
    ReceiveChain::pick(carrier + 60 + 0.5 * ui.rx_ad_speed);
    ASSERT_TRUE(eventually([] { return mix1_channel_afc_state[0] == 3; }, 10000)) << mix1_channel_afc_state[0];
    ASSERT_TRUE(eventually([&] { return chain.output().points_taken > 20000; }, 20000));
    chain.stop();
    EXPECT_NEAR(afc_newest_freq(0), carrier + 0.5 * ui.rx_ad_speed, 2 / mix1_bins_per_hz);
    EXPECT_EQ(tmverr_code, 0);
    chain.release();
  }
}

}  // namespace
