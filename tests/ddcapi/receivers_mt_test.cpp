/*
 * Runs devices, the callback object and the driver's queued requests against other threads, and in
 * one case against another process. The tests first bring the other side to a known point, by a
 * pipe, a counter or a short wait, then close, replace, cancel or unplug, and check that the
 * waiting side ends with the right result. Threads are joined before the objects they use go away.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ddcapi/callback_object.h"
#include "platform/sync.h"
#include "receiver_fixture.h"
#include "support.h"

// Another process inside an open or an enumeration holds every open here
// until it lets go, or ends.
TEST_F(ReceiverTest, OpenWaitsForAProcessHoldingTheReceiverMutex) {
  int unit = add("unit 10C01000 1 1.4");
  // The child writes one byte once it holds the mutex, so the open below cannot start too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::named_mutex_lock(receiver_mutex_name);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    // Keeps the mutex held until the kill. The child leaves only through _exit, as a normal return
    // would run the rest of the tests a second time.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // Created on this thread because device() appends to the fixture's list, which has no lock.
  TDevice& d = device();
  std::atomic<bool> opened{false};
  std::thread opener([&] { opened = d.Open(unit_path(unit).c_str()) != FALSE; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(opened) << "open went on beside the other process";
  // SIGKILL leaves the child no chance to unlock, so the open can go on only if the death of the
  // holder frees the mutex.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return opened.load(); }));
  opener.join();
  close(ready[0]);
  close(ready[1]);
}

// Calls still running on a handle keep its device; the close waits for them.
TEST_F(ReceiverTest, CloseDeviceAmidCallsOnTheHandle) {
  add("unit 10C01000 1 1.4 1000000000 1000:3 30000:-3");
  // Many bins make the compensation call long, so the close is likely to land in the middle of it.
  std::vector<float> bins(20000);
  for (int round = 0; round < 20; ++round) {
    // Odd rounds open the unit by its serial, even rounds open without one.
    int handle = OpenDevice(round % 2 ? "10C01000" : nullptr);
    ASSERT_GE(handle, 0);
    std::atomic<int> calls{0};
    std::thread caller([&] {
      DWORD db;
      for (DWORD i = 0;; ++i) {
        // The attenuation runs through 0, 3, up to 21 and so changes with every pass; a repeated
        // value would not be sent to the unit.
        if (!SetAttenuator(handle, i % 8 * 3) || !GetAttenuator(handle, &db) || !IsDeviceConnected(handle) ||
            !GetSpectrumCompensation(handle, 15000000, 10000000, bins.data(), static_cast<DWORD>(bins.size())))
          break;
        ++calls;
      }
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    });
    // Three finished passes show that the caller is in its loop before the handle is closed.
    ASSERT_TRUE(eventually([&] { return calls > 2; }));
    EXPECT_TRUE(CloseDevice(handle));
    caller.join();
  }
}

TEST(CallbackObject, StandsInForMissingPlaybackCallbacks) {
  TCallbackObject object;
  uint8_t ddc1[16];
  float audio[4];
  // The 0x55 pattern shows that the buffers are really cleared, although the calls return FALSE:
  // without a callback, playback gets silence and not leftover memory.
  memset(ddc1, 0x55, sizeof ddc1);
  memset(audio, 0x55, sizeof audio);
  EXPECT_FALSE(object.OnDDC1PlaybackStream(nullptr, ddc1, 4, 16));
  EXPECT_FALSE(object.OnAudioPlaybackStream(nullptr, 1, audio, 4));
  EXPECT_EQ(std::vector<uint8_t>(ddc1, ddc1 + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::vector<float>(audio, audio + 4), std::vector<float>(4, 0.0f));

  VT84RXCallbacks callbacks{};
  callbacks.AudioPlaybackStreamCallback = [](DWORD channel, float* samples, DWORD count, DWORD_PTR user) -> BOOL {
    for (DWORD i = 0; i < count; ++i) samples[i] = static_cast<float>(channel + user);
    return TRUE;
  };
  // The 40 comes back as the callback's user value, so channel 2 yields 42.
  object.replace(&callbacks, 40);
  EXPECT_TRUE(object.OnAudioPlaybackStream(nullptr, 2, audio, 4));
  EXPECT_EQ(audio[3], 42.0f);
  object.replace(nullptr, 0);
  EXPECT_FALSE(object.OnAudioPlaybackStream(nullptr, 2, audio, 4));
  EXPECT_EQ(audio[3], 0.0f);
}

// Notifications on several threads, and the callbacks replaced meanwhile.
TEST(CallbackObject, ReplacedBetweenNotifications) {
  TCallbackObject object;
  // Static because a lambda that becomes a plain function pointer cannot capture a local variable.
  static std::atomic<int> seen{0};
  VT84RXCallbacks callbacks{};
  callbacks.DDC2StreamCallback = [](DWORD, const float*, DWORD, DWORD_PTR user) { seen += static_cast<int>(user); };
  std::atomic<bool> stop{false};
  std::vector<std::thread> notifiers;
  for (int i = 0; i < 4; ++i)
    notifiers.emplace_back([&] {
      while (!stop) object.OnDDC2Stream(nullptr, 0, nullptr, 0);
    });
  // Even rounds remove the callbacks and odd rounds install them, while four threads keep
  // notifying.
  for (int round = 0; round < 100; ++round) object.replace(round % 2 ? &callbacks : nullptr, 1);
  object.replace(&callbacks, 1);
  EXPECT_TRUE(eventually([&] { return seen > 0; }));
  stop = true;
  for (std::thread& notifier : notifiers) notifier.join();
}

TEST_F(ReceiverTest, QueuedReadsEndWithCancelOrUnplug) {
  int unit = add("unit 10C01000 1 1.4");
  platform::Vt84rxFile* file = nullptr;
  ASSERT_EQ(platform::vt84rx_driver().open(unit_path(unit), true, &file), 0u);
  std::vector<uint8_t> block(if_block_size);
  platform::ManualEvent done[2];
  platform::Vt84rxRequest requests[2] = {{&done[0]}, {&done[1]}};
  platform::ManualEvent* events[2] = {&done[0], &done[1]};
  ASSERT_EQ(file->submit(IOCTL_VT84RX_READ_IF, nullptr, 0, block.data(), if_block_size, &requests[0]), 0u);
  // -1 means the time ran out: the read stays queued, as nothing has started a stream.
  EXPECT_EQ(platform::manual_event_wait_first(events, 1, 20), -1);
  std::thread canceller([&] { file->cancel(); });
  EXPECT_EQ(platform::manual_event_wait_first(events, 2, -1), 0);
  canceller.join();
  // 995 is the Windows code for an aborted operation.
  EXPECT_EQ(requests[0].error, 995u);

  uint32_t frequency = 7000000;
  // A cancel ends what was queued before it; later requests on the same file must still complete.
  ASSERT_EQ(file->submit(IOCTL_VT84RX_SET_DDC1_FREQUENCY, &frequency, 4, nullptr, 0, &requests[1]), 0u);
  EXPECT_TRUE(platform::manual_event_wait(done[1], -1));
  EXPECT_EQ(requests[1].error, 0u);
  // A read shorter than a block is refused by submit itself with 87, invalid parameter.
  EXPECT_EQ(file->submit(IOCTL_VT84RX_READ_IF, nullptr, 0, block.data(), 100, &requests[1]), 87u);

  // A manual event stays set after the cancelled read. Without the reset the wait below would
  // return at once, before the unplug had ended the new read.
  platform::manual_event_reset(done[0]);
  ASSERT_EQ(file->submit(IOCTL_VT84RX_READ_IF, nullptr, 0, block.data(), if_block_size, &requests[0]), 0u);
  vt84rx_sim_unplug(unit);
  EXPECT_TRUE(platform::manual_event_wait(done[0], -1));
  // 1167 is the Windows code for a device that is not connected; later control calls get it as
  // well.
  EXPECT_EQ(requests[0].error, 1167u);
  uint32_t connected;
  EXPECT_EQ(file->control(IOCTL_VT84RX_GET_CONNECTED, nullptr, 0, &connected, 4, nullptr), 1167u);
  EXPECT_TRUE(platform::vt84rx_driver().unit_paths().empty());
  file->close();
}
