// The audio stage, audio playback and DDC1 playback, paced by a counter
// the tests move.
#include <gtest/gtest.h>

#include <cmath>
#include <semaphore>
#include <thread>

#include "../support.h"
#include "ddcapi/kernel_memory.h"
#include "platform/performance_counter.h"
#include "response.h"
#include "stream_fixture.h"

namespace {

class AudioTest : public PoweredDemoDevice {
 protected:
  void TearDown() override {
    PoweredDemoDevice::TearDown();
    platform::release_performance_counter();
  }
  // The blocks delivered stay put for a while: the pacing thread has had
  // its ticks.
  int settled(const std::atomic<int>& counter) {
    int value = counter;
    for (int quiet = 0; quiet < 10;) {
      platform::sleep_ms(5);
      int now = counter;
      quiet = now == value ? quiet + 1 : 0;
      value = now;
    }
    return value;
  }
};

}  // namespace

TEST_F(AudioTest, StartRoundsTheBlockAndRestartsForAnotherSize) {
  ASSERT_TRUE(d->StartDDC1(1024));
  ASSERT_TRUE(d->StartDDC2(0, 1024));
  ASSERT_TRUE(d->StartAudio(0, 100));
  ASSERT_TRUE(eventually([&] { return callback.audio_blocks[0] >= 2; }));
  EXPECT_EQ(callback.audio_block_size[0], 128u);
  float* buffers = d->channel(0).AudioBuffers;
  ASSERT_TRUE(d->StartAudio(0, 128));
  EXPECT_EQ(d->channel(0).AudioBuffers, buffers);
  ASSERT_TRUE(d->StartAudio(0, 256));
  ASSERT_TRUE(eventually([&] { return callback.audio_block_size[0] == 256; }));
  ASSERT_TRUE(d->StopDDC2(0));
  EXPECT_EQ(d->channel(0).AudioOn, 0u);
}

// Every open gives each channel's audio filter its defaults, off: a pass
// band of 300 to 3,000 Hz at 48 kHz, no de-emphasis, 512 taps.
TEST_F(AudioTest, EveryOpenGivesTheAudioFilterItsDefaults) {
  auto expect_defaults = [&](const char* when) {
    for (DWORD ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(testing::Message() << when << ", channel " << ch);
      DWORD low = 0, high = 0, length = 0;
      double slope = 1;
      BOOL on = TRUE;
      ASSERT_TRUE(d->GetAudioFilterParams(ch, &low, &high, &slope));
      EXPECT_EQ(low, 300u);
      EXPECT_EQ(high, 3000u);
      EXPECT_EQ(slope, 0.0);
      ASSERT_TRUE(d->GetAudioFilterLength(ch, &length));
      EXPECT_EQ(length, 512u);
      ASSERT_TRUE(d->GetAudioFilter(ch, &on));
      EXPECT_FALSE(on);
      TFFIR_F32& filter = d->channel(ch).AudioFilter;
      filter.RedesignIfOutOfDate();
      std::vector<double> taps(filter.coefficients, filter.coefficients + filter.length);
      const Response response(taps.data(), taps.size(), 48000);
      EXPECT_NEAR(response.Db(1000), 0, 1);
      EXPECT_LT(response.Db(100), -20);
      EXPECT_LT(response.Db(4000), -20);
    }
  };
  expect_defaults("opened");
  for (DWORD ch = 0; ch < 3; ++ch) {
    ASSERT_TRUE(d->SetAudioFilterParams(ch, 5000, 8000, -6));
    ASSERT_TRUE(d->SetAudioFilterLength(ch, 2048));
    ASSERT_TRUE(d->SetAudioFilter(ch, TRUE));
  }
  d->Close();
  ASSERT_TRUE(d->Open(nullptr));
  expect_defaults("opened again");
}

TEST_F(AudioTest, FilterSettingsAreLimited) {
  DWORD low, high, length;
  double slope;
  ASSERT_TRUE(d->SetAudioFilterParams(0, 3000, 300, 0));
  ASSERT_TRUE(d->GetAudioFilterParams(0, &low, &high, &slope));
  EXPECT_EQ(low, 299u);
  EXPECT_EQ(high, 300u);
  struct Slope {
    double asked, stored;
  } slopes[] = {{3, 0}, {-20, -9.9}, {-3, -3}};
  for (const Slope& s : slopes) {
    ASSERT_TRUE(d->SetAudioFilterParams(0, 300, 3000, s.asked));
    ASSERT_TRUE(d->GetAudioFilterParams(0, nullptr, nullptr, &slope));
    EXPECT_DOUBLE_EQ(slope, s.stored) << s.asked;
  }
  struct Length {
    DWORD asked, stored;
  } lengths[] = {{10, 64}, {40000, 32768}, {100, 128}};
  for (const Length& l : lengths) {
    ASSERT_TRUE(d->SetAudioFilterLength(0, l.asked));
    ASSERT_TRUE(d->GetAudioFilterLength(0, &length));
    EXPECT_EQ(length, l.stored) << l.asked;
  }
}

TEST_F(AudioTest, ResamplerTurnsTheDDC2RateIntoFortyEightKilohertz) {
  TDDC2Channel& c = d->channel(0);
  c.SamplesPerBuffer = 1024;
  ASSERT_TRUE(ConfigureAudioResampler(c));
  ASSERT_TRUE(c.ResamplerOn);
  std::vector<float> in(1024, 0.1f);
  int total = 0;
  for (int i = 0; i < 10; ++i) total += c.Resampler.FilterF32ToF32(&c.Resampler, c.ResamplerOutput, in.data(), 1024);
  EXPECT_NEAR(total / 10.0, 1024 * 48.0 / 25, 1);
}

// With the filter off both buffers carry the same audio, each delayed by
// half the filter length.
TEST_F(AudioTest, PlaybackAudioPassesTheStageAligned) {
  platform::drive_performance_counter(100);
  callback.playback_tone = [](DWORD i) { return i == 0 ? 1.0f : 0.0f; };
  callback.keep_samples = 1024;
  ASSERT_TRUE(d->StartAudioPlayback(1, 1024));
  ASSERT_TRUE(eventually([&] { return callback.audio_blocks[1] >= 1; }));
  std::vector<float> audio, filtered;
  {
    std::lock_guard lock(callback.mutex);
    audio = callback.audio[1];
    filtered = callback.filtered[1];
  }
  ASSERT_EQ(audio.size(), 1024u);
  EXPECT_EQ(audio, filtered);
  for (int k = 0; k < 1024; ++k) EXPECT_EQ(audio[k], k == 256 ? 1.0f : 0.0f) << k;
}

TEST_F(AudioTest, PlaybackIsPacedAndDoesNotCatchUpAPause) {
  platform::drive_performance_counter(100);
  ASSERT_TRUE(d->StartAudioPlayback(0, 480));  // blocks of 512
  EXPECT_EQ(settled(callback.audio_playback_requests[0]), 1);
  platform::advance_performance_counter(512.0 * 10.5 / 48000);
  EXPECT_EQ(settled(callback.audio_playback_requests[0]), 11);
  ASSERT_TRUE(d->PauseAudioPlayback(0));
  platform::advance_performance_counter(2.0);
  EXPECT_EQ(settled(callback.audio_playback_requests[0]), 11);
  ASSERT_TRUE(d->ResumeAudioPlayback(0));
  EXPECT_EQ(settled(callback.audio_playback_requests[0]), 11);
  platform::advance_performance_counter(512.0 * 3 / 48000);
  EXPECT_EQ(settled(callback.audio_playback_requests[0]), 14);
  // Playback runs on without the DDC2 stream.
  EXPECT_TRUE(d->StopDDC2(0));
  EXPECT_EQ(d->channel(0).PlaybackActive, 1u);
}

TEST_F(AudioTest, DDC1PlaybackIsPacedAndDoesNotCatchUpAPause) {
  platform::drive_performance_counter(100);
  ASSERT_TRUE(d->StartDDC1Playback(1000, 0));  // 1,024 samples of 32 bits at 25 kHz
  EXPECT_EQ(settled(callback.playback_requests), 1);
  EXPECT_EQ(callback.ddc1_bits, 32u);
  platform::advance_performance_counter(1.0);
  EXPECT_EQ(settled(callback.playback_requests), 1 + 24);
  ASSERT_TRUE(d->PauseDDC1Playback());
  // The thread looks at the pause once per tick.
  EXPECT_EQ(settled(callback.playback_requests), 25);
  platform::advance_performance_counter(2.0);
  ASSERT_TRUE(d->ResumeDDC1Playback());
  EXPECT_EQ(settled(callback.playback_requests), 25);
  EXPECT_FALSE(d->SetDDC1(3));
  EXPECT_EQ(last_error(), ERROR_BUSY);
  ASSERT_TRUE(d->StopDDC1());
  EXPECT_TRUE(d->SetDDC1(3));
}

// Played blocks marked with their number; the channel's callback holds
// its thread on the first buffer until the test lets it go.
class MarkedBlocks : public RecordingCallback {
 public:
  BOOL OnDDC1PlaybackStream(IVT84RXDevice* device, void* samples, DWORD count, DWORD bits) override {
    RecordingCallback::OnDDC1PlaybackStream(device, samples, count, bits);
    auto* pairs = static_cast<int32_t*>(samples);
    for (DWORD i = 0; i < count; ++i) pairs[2 * i] = (played + 1) << 20;
    played++;
    return TRUE;
  }
  void OnDDC2Stream(IVT84RXDevice* device, DWORD channel, const float* samples, DWORD count) override {
    {
      std::lock_guard lock(mutex);
      for (DWORD i = 1; i < count; ++i) EXPECT_EQ(samples[2 * i], samples[0]) << "a whole block";
      // The marker k + 1 in units of 2^20 of the 32-bit full scale.
      blocks.push_back(static_cast<int>(std::lround(samples[0] * 2048)) - 1);
    }
    if (blocks_seen++ == 0) release.acquire();
    RecordingCallback::OnDDC2Stream(device, channel, samples, count);
  }
  std::vector<int> channel_blocks() {
    std::lock_guard lock(mutex);
    return blocks;
  }
  std::atomic<int32_t> played{0};
  std::atomic<int> blocks_seen{0};
  std::binary_semaphore release{0};

 private:
  std::vector<int> blocks;
};

// While the channel's thread is held, the DDC1 stream goes on; the channel
// then gets the newest blocks its pool kept, whole, and the stream after
// them: the oldest are lost without a word.
TEST_F(AudioTest, ASlowChannelCallbackLosesTheOldestWholeBlocks) {
  MarkedBlocks marked;
  d->SetCallbackObject(&marked);
  platform::drive_performance_counter(100);
  // A shade more than a block, so that rounding never keeps one back.
  const double block_seconds = 1024.5 / 25000;
  ASSERT_TRUE(d->StartDDC1Playback(1024, 32));
  // Block 0 is played before the channel runs: the next one is its first.
  ASSERT_TRUE(eventually([&] { return marked.played == 1; }));
  ASSERT_TRUE(d->StartDDC2(0, 1024));
  platform::advance_performance_counter(block_seconds);
  ASSERT_TRUE(eventually([&] { return marked.blocks_seen == 1; }));
  platform::advance_performance_counter(10 * block_seconds);
  ASSERT_TRUE(eventually([&] { return marked.played == 12; }));
  marked.release.release();
  ASSERT_TRUE(eventually([&] { return marked.blocks_seen == 4; }));
  platform::advance_performance_counter(2 * block_seconds);
  ASSERT_TRUE(eventually([&] { return marked.blocks_seen == 6; }));
  // One held by the thread, the pool's other three kept the newest.
  EXPECT_EQ(marked.channel_blocks(), (std::vector<int>{1, 9, 10, 11, 12, 13}));
  ASSERT_TRUE(d->StopDDC1());
  d->SetCallbackObject(&callback);
}

// A callback that has nothing to give gets asked once per tick.
TEST_F(AudioTest, DDC1PlaybackAnsweredFalseAsksOncePerTick) {
  callback.playback_answer = [] { return FALSE; };
  ASSERT_TRUE(d->StartDDC1Playback(64, 16));
  platform::sleep_ms(200);
  ASSERT_TRUE(d->StopDDC1());
  EXPECT_GT(callback.playback_requests, 10);
  EXPECT_LT(callback.playback_requests, 45);
  EXPECT_EQ(callback.playback_requests, callback.ddc1_blocks);
}

// The playback thread's audio stage used to run outside the channel's
// lock, so that a new filter length could free the ring it was using.
TEST_F(AudioTest, PlaybackAudioStageRunsUnderTheChannelLock) {
  std::atomic<int> finished_during{0}, checks{0};
  std::atomic<bool> checked{false};
  callback.on_audio = [&](DWORD) {
    if (checks++ > 0) return;
    std::atomic<bool> done{false};
    std::thread setter([&] {
      d->SetAudioFilterLength(0, 1024);
      done = true;
    });
    platform::sleep_ms(100);
    if (done) finished_during++;
    checked = true;
    setter.detach();
  };
  ASSERT_TRUE(d->StartAudioPlayback(0, 256));
  ASSERT_TRUE(eventually([&] { return checked.load(); }));
  ASSERT_TRUE(eventually([&] {
    DWORD length = 0;
    d->GetAudioFilterLength(0, &length);
    return length == 1024;
  }));
  EXPECT_EQ(finished_during, 0);
}

// Closing used to leave audio playback running on the device it freed.
TEST_F(AudioTest, CloseStopsAudioPlayback) {
  ASSERT_TRUE(d->StartAudioPlayback(2, 256));
  ASSERT_TRUE(eventually([&] { return callback.audio_playback_requests[2] >= 2; }));
  d->Close();
  int requests = callback.audio_playback_requests[2];
  platform::sleep_ms(50);
  EXPECT_EQ(callback.audio_playback_requests[2], requests);
  EXPECT_EQ(d->channel(2).PlaybackActive, 0u);
}

// The buffers of the streams come with their starts: no memory, no start.
TEST_F(AudioTest, StartsFailWithoutMemoryAndStayStopped) {
  ASSERT_TRUE(d->StartDDC1(1024));
  ASSERT_TRUE(d->StartDDC2(1, 1024));
  struct Case {
    const char* what;
    int failing;
    std::function<BOOL()> start;
    std::function<bool()> stopped;
  } cases[] = {
      {"DDC2 scratch", 1, [&] { return d->StartDDC2(0, 1024); }, [&] { return !d->channel(0).Running; }},
      {"DDC2 work", 2, [&] { return d->StartDDC2(0, 1024); }, [&] { return !d->channel(0).Running; }},
      // The resampler takes the first failures and keeps its error.
      {"audio", 1000, [&] { return d->StartAudio(1, 256); }, [&] { return !d->channel(1).AudioOn; }},
      {"audio playback", 1, [&] { return d->StartAudioPlayback(2, 256); },
       [&] { return !d->channel(2).PlaybackActive; }},
      {"DDC1 playback", 1, [&] { return d->StartDDC1Playback(1024, 16); }, [&] { return !d->channel(1).Running; }},
  };
  for (const Case& c : cases) {
    failing_kernel_allocations = c.failing;
    EXPECT_FALSE(c.start()) << c.what;
    EXPECT_EQ(last_error(), ERROR_OUTOFMEMORY) << c.what;
    failing_kernel_allocations = 0;
    EXPECT_TRUE(c.stopped()) << c.what;
  }
  EXPECT_TRUE(d->StartDDC1Playback(1024, 16));
  EXPECT_TRUE(d->StartDDC2(0, 1024));
}
