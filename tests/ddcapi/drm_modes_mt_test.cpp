// Mode 18 switched on and off while the channel streams and other threads
// read its state and set its services.
#include <atomic>
#include <thread>

#include "../support.h"
#include "drm_fixture.h"
#include "platform/thread.h"

// Changes modes under load on one streaming demo device: this thread switches channel 0, a second
// thread switches channel 1, and a third keeps reading the DRM state and setting the audio service
// of the two channels in turn.
TEST_F(DrmTest, ModeSwitchesWhileStreamingAndReading) {
  script({"0 1 1 0 0 0 960"});
  TDevice& d = demo();
  ASSERT_TRUE(d.SetDDC1(7));
  ASSERT_TRUE(d.StartDDC1(1024));
  for (DWORD c = 0; c < 2; ++c) {
    ASSERT_TRUE(d.StartDDC2(c, 1024));
    ASSERT_TRUE(d.StartAudio(c, 1024));
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<uint8_t> record(drm_state_record_size);
    for (uint32_t n = 0; !done; ++n) {
      d.GetDemodulatorState(n % 2, DEMOD_STATE_DRM, record.data(), drm_state_record_size);
      uint32_t service = n % 5;
      d.SetDemodulatorParam(n % 2, DEMOD_PARAM_DRM_AUDIO_SERVICE, &service, 4);
      platform::sleep_ms(1);
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(d.SetDemodulatorMode(1, i % 2 ? DEMOD_AM : DEMOD_DRM)) << last_error();
      platform::sleep_ms(150);
    }
  });
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(d.SetDemodulatorMode(0, i % 2 ? DEMOD_USB : DEMOD_DRM)) << last_error();
    platform::sleep_ms(200);
  }
  // The reader is stopped after both switching loops are done, so it runs alongside them. Each
  // loop ends at i = 5, which is odd and leaves USB and AM; hence the stopped bridges and no
  // program folder.
  other.join();
  done = true;
  reader.join();
  EXPECT_TRUE(d.Channels[0].Demodulator.Bridge.Stopped);
  EXPECT_TRUE(d.Channels[1].Demodulator.Bridge.Stopped);
  EXPECT_FALSE(fs::exists(program_folder()));
}
