// The whole receive chain on a simulated receiver streaming at real pace:
// DDC1 at 250 kHz, the DDC2 channels, their demodulators and audio.
#include <gtest/gtest.h>

#include "../support.h"
#include "receiver_fixture.h"
#include "stream_fixture.h"

class ReceiverChain : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    int unit = add("unit 10C01000 1 1.4");
    for (const char* line : {"carrier 7101000 -20", "carrier 7130000 -20 am 1000 50", "noise -80", "pace real"})
      ASSERT_EQ(add(line), unit) << line;
    d = &opened(unit);
    ASSERT_TRUE(d->SetPower(TRUE));
    d->SetCallbackObject(&callback);
    ASSERT_TRUE(d->SetDDC1(10));
  }
  void TearDown() override {
    d->Close();
    ReceiverTest::TearDown();
  }
  // Audio of the channel from a fresh start of its counts.
  std::vector<float> fresh_audio(DWORD channel) {
    int from = callback.audio_blocks[channel];
    EXPECT_TRUE(eventually([&] { return callback.audio_blocks[channel] >= from + 80; }, 20000));
    return callback.last_audio(channel);
  }
  TDevice* d = nullptr;
  RecordingCallback callback;
};

TEST_F(ReceiverChain, UpperSidebandCwAndAmOnThreeChannels) {
  callback.keep_samples = 16384;
  ASSERT_TRUE(d->SetDemodulatorMode(0, DEMOD_USB));
  ASSERT_TRUE(d->SetDemodulatorFilterBandwidth(0, 3000));
  ASSERT_TRUE(d->SetFrequency(0, 7100000));
  ASSERT_TRUE(d->StartDDC1(2500));
  ASSERT_TRUE(d->StartDDC2(0, 1024));
  ASSERT_TRUE(d->StartDDC2(1, 1024));
  ASSERT_TRUE(d->SetDDC2Frequency(1, 30000));
  ASSERT_TRUE(d->StartAudio(0, 480));
  ASSERT_TRUE(d->StartAudio(1, 480));

  std::vector<float> usb = fresh_audio(0);
  uint64_t ddc1 = callback.ddc1_samples, ddc2 = callback.ddc2_samples[0];
  EXPECT_NEAR(double(ddc2) / ddc1, 80000.0 / 250000, 0.02);
  auto baseband = pairs_of(callback.last_ddc2(0));
  EXPECT_NEAR(strongest_frequency(baseband, 80000, -5000, 5000, 5), 1000, 80000.0 / baseband.size());
  EXPECT_NEAR(strongest_frequency(real_of(usb), 48000, 200, 3000, 5), 1000, 48000.0 / usb.size());

  uint32_t bfo = 800;
  ASSERT_TRUE(d->SetDemodulatorParam(0, DEMOD_PARAM_BFO, &bfo, 4));
  ASSERT_TRUE(d->SetDemodulatorMode(0, DEMOD_CW));
  std::vector<float> cw = fresh_audio(0);
  EXPECT_NEAR(strongest_frequency(real_of(cw), 48000, 200, 3000, 5), 1800, 48000.0 / cw.size());

  std::vector<float> am = fresh_audio(1);
  EXPECT_NEAR(strongest_frequency(real_of(am), 48000, 200, 3000, 5), 1000, 48000.0 / am.size());
  double depth = 0;
  ASSERT_TRUE(d->GetDemodulatorState(1, DEMOD_STATE_DEPTH, &depth, 8));
  EXPECT_NEAR(depth, 50, 5);
  DWORD frequency;
  ASSERT_TRUE(d->GetFrequency(1, &frequency));
  EXPECT_EQ(frequency, 7130000u);
}

// A callback that keeps the channel thread busy loses whole blocks, the
// oldest first; nothing is reported and the stream goes on.
TEST_F(ReceiverChain, SlowChannelCallbackLosesWholeOldestBlocks) {
  std::atomic<int> calls{0};
  callback.on_ddc2 = [&](DWORD) {
    if (calls++ < 3) platform::sleep_ms(400);
  };
  ASSERT_TRUE(d->SetDDC1(0));
  ASSERT_TRUE(d->StartDDC1(1024));
  ASSERT_TRUE(d->StartDDC2(0, 1024));
  ASSERT_TRUE(eventually([&] { return calls >= 10; }, 20000));
  // About 1.2 s of stalls with a pool of four blocks.
  EXPECT_GT(callback.ddc1_samples - callback.ddc2_samples[0], 20 * 1024u);
  EXPECT_EQ(callback.ddc2_samples[0] % 1024, 0u);
  int before = calls;
  EXPECT_TRUE(eventually([&] { return calls >= before + 10; }, 5000));
}

// At real pace a read completes when its last sample is due.
TEST_F(ReceiverChain, RealPaceDeliversTheTypesRate) {
  ASSERT_TRUE(d->SetDDC1(0));
  ASSERT_TRUE(d->StartDDC1(1024));
  ASSERT_TRUE(eventually([&] { return callback.ddc1_samples > 0; }));
  uint64_t start = callback.ddc1_samples;
  platform::sleep_ms(1000);
  EXPECT_NEAR(double(callback.ddc1_samples - start), 25000, 2500);
}
