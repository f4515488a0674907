// Three channels with audio and one channel playing audio back, settings
// changed from another thread meanwhile, and the close last.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support.h"
#include "ddcapi/device.h"

namespace {

std::atomic<int> audio_blocks[3];
std::atomic<int> playback_blocks;

// Called with the channel's number as the index, so the three slots cover every channel the test
// opens, although only 0 and 1 start audio here.
void on_audio(DWORD channel, const float*, const float*, DWORD, DWORD_PTR) { audio_blocks[channel]++; }
BOOL on_playback(DWORD, float* audio, DWORD count, DWORD_PTR) {
  for (DWORD i = 0; i < count; ++i) audio[i] = 0.1f;
  playback_blocks++;
  return TRUE;
}

}  // namespace

TEST(DDCChannelsThreads, ThreeChannelsWithAudioAndSettersFromAnotherThread) {
  int handle = OpenDevice(nullptr);
  ASSERT_GE(handle, 0);
  VT84RXCallbacks callbacks{};
  callbacks.AudioStreamCallback = on_audio;
  callbacks.AudioPlaybackStreamCallback = on_playback;
  ASSERT_TRUE(SetCallbacks(handle, &callbacks, 0));
  ASSERT_TRUE(SetPower(handle, TRUE));
  ASSERT_TRUE(SetDDC1(handle, 6));
  ASSERT_TRUE(StartDDC1(handle, 2048));
  // The order is fixed: a channel refuses StartDDC2 until DDC1 runs, and StartAudio until its DDC2
  // runs. Channel 2 below plays back with neither started for it.
  for (DWORD c = 0; c < 2; ++c) {
    ASSERT_TRUE(StartDDC2(handle, c, 512));
    ASSERT_TRUE(StartAudio(handle, c, 512));
  }
  ASSERT_TRUE(StartAudioPlayback(handle, 2, 512));
  std::atomic<bool> stop{false};
  // The periods 2, 3, 4, 5 and 7 keep shifting against each other, so a channel meets changing
  // combinations: filter lengths run through 256, 320, 384 and 448, frequencies from 0 to 600.
  // Results are ignored, since only the concurrency matters here.
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      DWORD c = i % 3;
      SetDemodulatorMode(handle, c, i % 2 ? DEMOD_USB : DEMOD_AM);
      SetDemodulatorFrequency(handle, c, (i % 7) * 100);
      SetNotchFilter(handle, c, i % 3 == 0);
      SetAGC(handle, c, i % 2);
      SetAudioFilter(handle, c, i % 2);
      SetAudioFilterLength(handle, c, 256 + 64 * (i % 4));
      SetDDC2NoiseBlanker(handle, c, i % 5 == 0);
      float peak;
      GetSignalLevel(handle, c, &peak, nullptr);
      platform::sleep_ms(2);
    }
  });
  EXPECT_TRUE(eventually([] { return audio_blocks[0] > 10 && audio_blocks[1] > 10 && playback_blocks > 10; }, 20000));
  stop = true;
  // Joined before the close, so that no setter still uses the handle, and before `stop`, which the
  // thread reads by reference, goes out of scope.
  setter.join();
  EXPECT_TRUE(CloseDevice(handle));
  // Read after CloseDevice has returned: a playback callback that ran later would raise the count
  // during the sleep.
  int after = playback_blocks;
  platform::sleep_ms(30);
  EXPECT_EQ(playback_blocks, after);
}

namespace {
int callback_handle = -1;
std::atomic<bool> callback_entered{false};
void slow_level_read(DWORD channel, const float*, DWORD, DWORD_PTR) {
  // The flag goes up before the sleep, which gives the test 50 ms to issue its stop while this
  // callback is still inside.
  callback_entered = true;
  platform::sleep_ms(50);
  float peak;
  GetSignalLevel(callback_handle, channel, &peak, nullptr);
}
}  // namespace

// A client that reads the level from its DDC2 callback while another
// thread stops the channel: the stop used to hold the handle's call lock
// while it waited for that very callback, which waited for the lock.
TEST(DDCChannelsThreads, StopWhileACallbackCallsTheLibrary) {
  callback_handle = OpenDevice(nullptr);
  ASSERT_GE(callback_handle, 0);
  VT84RXCallbacks callbacks{};
  callbacks.DDC2StreamCallback = slow_level_read;
  ASSERT_TRUE(SetCallbacks(callback_handle, &callbacks, 0));
  ASSERT_TRUE(SetPower(callback_handle, TRUE));
  ASSERT_TRUE(StartDDC1(callback_handle, 256));
  ASSERT_TRUE(StartDDC2(callback_handle, 0, 64));
  ASSERT_TRUE(eventually([] { return callback_entered.load(); }));
  std::atomic<bool> stopped{false};
  // The stop gets its own thread so that a deadlock shows as an expectation that times out instead
  // of blocking the test's thread.
  std::thread stopper([&] { stopped = StopDDC2(callback_handle, 0); });
  EXPECT_TRUE(eventually([&] { return stopped.load(); }, 5000));
  if (!stopped) {
    stopper.detach();
    return;
  }
  stopper.join();
  EXPECT_TRUE(CloseDevice(callback_handle));
}
