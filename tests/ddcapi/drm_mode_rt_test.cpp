// Mode 18 on the demo device streaming at real pace, with the tests' own
// codec behind the bridge: what the codec sees, the audio and status it
// answers with, and a bridge that dies or hangs.
#include <sys/wait.h>

#include "../support.h"
#include "drm_fixture.h"

namespace {

// 440 Hz at 8,000 left and 4,000 right, summed and scaled.
constexpr double tone_amplitude_out = 12000.0 / 65536;
constexpr double codec_bin = 48000.0 / 8192;

std::vector<uint8_t> record_with_service_flags(uint8_t flags) {
  std::vector<uint8_t> record(drm_state_record_size, 0);
  record[0] = 1;
  record[364] = flags;
  return record;
}

}  // namespace

class DrmMode : public DrmTest {
 protected:
  // Channel 0 with the demo's strongest carrier 1 kHz above its frequency.
  TDevice& streaming(DWORD ddc1_type) {
    TDevice& d = demo();
    EXPECT_TRUE(d.SetDDC1(ddc1_type));
    EXPECT_TRUE(d.SetDDC1Frequency(15000000));
    EXPECT_TRUE(d.SetDDC2Frequency(0, -1000));
    EXPECT_TRUE(d.SetDemodulatorFilterBandwidth(0, 10000));
    EXPECT_TRUE(d.StartDDC1(1024));
    EXPECT_TRUE(d.StartDDC2(0, 1024));
    EXPECT_TRUE(d.StartAudio(0, 1024));
    return d;
  }
  void SetUp() override {
    DrmTest::SetUp();
    setenv("FAKE_DRMCDLIB_TAKES_RESET", "1", 1);
  }
  void TearDown() override {
    DrmTest::TearDown();
    unsetenv("FAKE_DRMCDLIB_TAKES_RESET");
  }
  bool blocks_reach(size_t count, int limit_ms = 20000) {
    return eventually([&] { return logged().size() >= count; }, limit_ms);
  }
};

class DrmModeAtRate : public DrmMode, public ::testing::WithParamInterface<DWORD> {};

// The carrier at 13 kHz in the codec's samples, the reset on the first
// block of each selection only (the codec clears the word it was given),
// the tone back as (L + R) x 2^-16 although the codec prints, and the state
// record from the first valid status on.
TEST_P(DrmModeAtRate, CarrierReachesTheCodecAndItsAnswersComeBack) {
  script({"0 0 0 0 0 0 0", "0 1 5 0 0 0 1920 print"});
  callback.keep_samples = 8192;
  TDevice& d = streaming(GetParam());
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  EXPECT_EQ(drm_state(d, 0), std::vector<uint8_t>(drm_state_record_size, 0));
  ASSERT_TRUE(blocks_reach(6));
  EXPECT_TRUE(eventually([&] { return drm_state(d, 0) == record_with_service_flags(5); }));
  const int from = callback.audio_blocks[0];
  ASSERT_TRUE(eventually([&] { return callback.audio_blocks[0] >= from + 10; }, 20000));
  std::vector<float> audio = callback.last_audio(0);
  EXPECT_NEAR(strongest_frequency(real_of(audio), 48000, 200, 3000, 5), 440, 48000.0 / audio.size());
  float top = 0;
  for (float v : audio) top = std::max(top, std::fabs(v));
  EXPECT_NEAR(top, tone_amplitude_out, 0.002);

  const pid_t first = bridge_of(d, 0);
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_AM));
  EXPECT_FALSE(alive(first));
  EXPECT_FALSE(fs::exists(program_folder()));
  const size_t before = logged().size();
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  ASSERT_TRUE(blocks_reach(before + 3));

  std::vector<LoggedBlock> blocks = logged();
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].reset, i == 0 || i == before) << i;
    EXPECT_EQ(blocks[i].count, 8192) << i;
    // Each new bridge knows of the audio service from its second reply on.
    EXPECT_EQ(blocks[i].audio, i >= 2 && i != before && i != before + 1) << i;
    if (i != 0 && i != before) {
      EXPECT_NEAR(blocks[i].peak, 13000, codec_bin) << i;
    }
  }
}

// 25,000 Hz mixes the signal to 6 kHz and moves it up after resampling;
// 80,000 Hz mixes it to 12 kHz at once.
INSTANTIATE_TEST_SUITE_P(Ddc2Rates, DrmModeAtRate, ::testing::Values(0u, 7u));

// A bridge killed mid-run: the status becomes invalid, the channel and the
// caller carry on, and the mode still changes.
TEST_F(DrmMode, KilledBridgeInvalidatesTheStatus) {
  script({"0 1 1 0 0 0 0"});
  TDevice& d = streaming(7);
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  ASSERT_TRUE(eventually([&] { return drm_state(d, 0)[0] == 1; }, 20000));
  const pid_t bridge = bridge_of(d, 0);
  ASSERT_EQ(kill(bridge, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return drm_state(d, 0) == std::vector<uint8_t>(drm_state_record_size, 0); }));
  const uint64_t samples = callback.ddc2_samples[0];
  EXPECT_TRUE(eventually([&] { return callback.ddc2_samples[0] > samples + 80000; }));
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_USB));
  EXPECT_EQ(waitpid(bridge, nullptr, WNOHANG), -1) << "reaped";
}

// A codec that never answers holds the channel at most the reply limit:
// the bridge is ended, the status invalid, and the mode change returns.
TEST_F(DrmMode, HungCodecEndsItsBridge) {
  script({"0 1 1 0 0 0 0", "0 1 1 0 0 0 0 hang"});
  TDevice& d = streaming(7);
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_DRM)) << last_error();
  ASSERT_TRUE(blocks_reach(2));
  const pid_t bridge = bridge_of(d, 0);
  EXPECT_TRUE(eventually([&] { return drm_state(d, 0)[0] == 0 && !running(bridge); }, 10000));
  ASSERT_TRUE(d.SetDemodulatorMode(0, DEMOD_AM));
  EXPECT_FALSE(alive(bridge));
}
