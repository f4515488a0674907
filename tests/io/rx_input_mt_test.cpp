// The RX input thread on sound devices: one device and two, the fake
// backend's failures, and a capture device of an ALSA configuration of the
// test's own feeding the whole wideband chain.
#include <gtest/gtest.h>

#include <fstream>

#include "frame/sys_thread.h"
#include "io/sound_streams.h"
#include "platform/wave_fake.h"
#include "input_chain.h"

using namespace platform;

namespace {

// Device j delivers 16-bit samples j * 0x4000 + the counter of its stream.
void device_source(int j, char* data, uint32_t bytes, uint64_t offset) {
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    auto v = static_cast<int16_t>(j * 0x4000 + counter_sample(static_cast<int64_t>((offset + i) / 2), false));
    memcpy(data + i, &v, 2);
  }
}

class RxInput : public ::testing::Test {
 protected:
  void build(int32_t rf_channels) {
    ChainShape shape;
    shape.rf_channels = rf_channels;
    shape.processors = 4;
    shape.stored_transforms = 512;
    chain.build(shape);
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
  }
  void fake_devices() {
    std::vector<FakeWaveDevice> devices;
    for (int j = 0; j < 2; j++) {
      FakeWaveDevice d;
      d.name = "in " + std::to_string(j);
      d.source = [j](char* data, uint32_t bytes, uint64_t offset) { device_source(j, data, bytes, offset); };
      devices.push_back(d);
    }
    fake_wave_install(devices);
  }
  void TearDown() override {
    chain.stop({THREAD_RXAD});
    stop_thread(THREAD_SYS);
    close_event(EVENT_SYS);
    fake_wave_remove();
    wave_alsa_configuration("");
    ui.rx_ad_device_no = 0;
  }
  // The samples of timf1 so far, as 16-bit values.
  static const int16_t* ring() { return reinterpret_cast<const int16_t*>(timf1_buf); }
  InputChain chain;
};

}  // namespace

TEST_F(RxInput, OneDeviceFillsTimf1WithItsStream) {
  build(1);
  fake_devices();
  ui.rx_ad_device_no = 0;
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 60; }));
  stop_thread(THREAD_RXAD);
  EXPECT_EQ(wave_open_count(), 0) << "the thread closes its input";
  EXPECT_EQ(snd_open_flag(RXAD), 1);
  EXPECT_EQ(mode_exit_code, 0);
  // The buffers filled before the thread began are skipped: the stream
  // begins at a block boundary, then goes on without a gap.
  const int64_t first = counter_index(ring()[0], false);
  EXPECT_EQ(first % (snd[RXAD].block_bytes / 2), 0);
  for (int32_t i = 0; i < 60 * snd[RXAD].block_bytes / 2; i++)
    ASSERT_EQ(ring()[i], static_cast<int16_t>(counter_sample(first + i, false))) << i;
}

TEST_F(RxInput, TwoDevicesGiveHalfTheChannelsEach) {
  build(2);
  fake_devices();
  ui.rx_ad_device_no = 256 * (1 + 1) + 0;
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 20; }));
  stop_thread(THREAD_RXAD);
  // Frames of 8 bytes: two samples of device 0, then two of device 1.
  const int64_t a = counter_index(ring()[0], false);
  const int64_t b = counter_index(static_cast<int16_t>(ring()[2] - 0x4000), false);
  for (int32_t f = 0; f < 20 * snd[RXAD].block_bytes / 8; f++)
    for (int32_t k = 0; k < 2; k++) {
      ASSERT_EQ(ring()[4 * f + k], static_cast<int16_t>(counter_sample(a + 2 * f + k, false))) << f;
      ASSERT_EQ(ring()[4 * f + 2 + k], static_cast<int16_t>(0x4000 + counter_sample(b + 2 * f + k, false))) << f;
    }
}

TEST_F(RxInput, AFailedGiveBackStopsTheRunAndClosesTheInput) {
  TmverrRecorder recorder;
  build(1);
  fake_devices();
  // The opener queues every buffer once; some blocks later a give-back
  // fails, of a skipped buffer or of one read.
  wave_fail_next(WaveOp::queue, WAVE_ERROR, 750 + 10);
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return !recorded_errors().empty(); }));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1226});
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXAD] == THRSTAT_RETURNED; }));
  EXPECT_EQ(wave_open_count(), 0);
  wave_clear_failures();
}

TEST_F(RxInput, AnAlsaCaptureDeviceFeedsTheWidebandChain) {
  build(1);
  std::string dir = make_scratch_dir("alsa_capture");
  std::vector<char> samples(400 * snd[RXAD].block_bytes);
  device_source(0, samples.data(), static_cast<uint32_t>(samples.size()), 0);
  std::ofstream(dir + "in.raw", std::ios::binary).write(samples.data(), samples.size());
  std::ofstream(dir + "asound.conf") << "pcm.tamrel_input {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                                     << " infile \"" << dir << "in.raw\"\n format \"raw\"\n}\n";
  wave_alsa_configuration(dir + "asound.conf");
  ui.rx_ad_device_no = wave_device_id(WaveDirection::input, "tamrel_input");
  ASSERT_GE(ui.rx_ad_device_no, 0);
  chain.start_wideband();
  start_thread(THREAD_RXAD);
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 200; }));
  stop_thread(THREAD_RXAD);
  InputChain::expect_slots_of([](int64_t p) { return counter_sample(p / 2, false); });
}
