// The sound streams on the fake wave backend: formats, the RX input with one
// and two devices, the microphone ring, the outputs and their geometry, and
// the errors of every failing step.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/ui_params.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "platform/wave_fake.h"
#include "support.h"
#include "wideband/rx_sizing.h"

using namespace platform;

namespace {

// Input device j delivers bytes j*64 + (offset mod 64).
void marked_source(int j, char* data, uint32_t bytes, uint64_t offset) {
  // Each device has its own range of 64 values: 0 to 63, 64 to 127 and 128 to 191. The top range
  // does not fit a signed char, so the tests cast to uint8_t before comparing. A block that starts
  // at a multiple of 64 bytes begins with j * 64.
  for (uint32_t i = 0; i < bytes; i++) data[i] = static_cast<char>(j * 64 + (offset + i) % 64);
}

// Installs three inputs and two outputs, numbered separately from 0, and presets a two-channel RX
// input in 16 bits. Tests that need another shape must change ui and snd together, since the frame
// and block sizes are not derived from ui here.
struct SoundStreams : ::testing::Test {
  void SetUp() override {
    std::vector<FakeWaveDevice> devices;
    for (int j = 0; j < 3; j++) {
      FakeWaveDevice d;
      d.name = "in " + std::to_string(j);
      // The loop variable is captured by value because the device calls the source long after the
      // loop has ended.
      d.source = [j](char* data, uint32_t bytes, uint64_t offset) { marked_source(j, data, bytes, offset); };
      devices.push_back(d);
    }
    FakeWaveDevice out;
    out.name = "out 0";
    out.direction = WaveDirection::output;
    devices.push_back(out);
    out.name = "out 1";
    devices.push_back(out);
    fake_wave_install(devices);
    ui = {};
    ui.rx_ad_speed = 96000;
    ui.rx_ad_channels = 2;
    ui.rx_rf_channels = 1;
    ui.max_dma_rate = 500;
    ui.min_dma_rate = 20;
    snd[RXAD] = {};
    snd[RXAD].framesize = 4;
    snd[RXAD].block_bytes = 4096;
    // 4096 bytes at 4 bytes a frame, two channels of two bytes, are 1024 frames.
    snd[RXAD].block_frames = 1024;
    snd_open_flag(RXAD) = 0;
    snd_open_flag(TXAD) = 0;
    rx_overrun_count = tx_overrun_count = 0;
  }
  void TearDown() override {
    // The streams are closed while the fake devices still exist, and the table is removed last.
    // Closing is done for all four, whether or not the test opened them.
    close_rxad();
    close_txad();
    close_rxda();
    close_txda();
    // A failure that was planned but never met would otherwise strike the next test.
    wave_clear_failures();
    fake_wave_remove();
  }
};

}  // namespace

// The arguments are channels, bits, whether the extensible record is wanted, and frames per
// second.
TEST(WaveFormatRecord, SetWaveFormatFillsEveryField) {
  set_wave_format(1, 16, 0, 48000);
  EXPECT_EQ(wave_format.format_tag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave_format.extension_size, 0);
  EXPECT_EQ(wave_format.block_align, 2);
  EXPECT_EQ(wave_format.avg_bytes_per_sec, 96000u);
  EXPECT_EQ(wave_format.channel_mask, 0x1u);
  set_wave_format(2, 16, 1, 8000);
  EXPECT_EQ(wave_format.format_tag, WAVE_FORMAT_EXTENSIBLE);
  // The extension holds 2 bytes of valid bits, 4 of channel mask and 16 of subformat, together 22.
  EXPECT_EQ(wave_format.extension_size, 22);
  EXPECT_EQ(memcmp(wave_format.sub_format, WAVE_SUBTYPE_PCM, 16), 0);
  EXPECT_EQ(wave_format.channel_mask, 0x3u);
  set_wave_format(4, 24, 1, 192000);
  // 24-bit samples travel in 32-bit containers, so four channels take 4 * 4 = 16 bytes a frame and
  // the byte rate is 16 * 192000.
  EXPECT_EQ(wave_format.bits_per_sample, 32);
  EXPECT_EQ(wave_format.valid_bits_per_sample, 24);
  EXPECT_EQ(wave_format.block_align, 16);
  // 0x33 sets the front left and right bits, 0x1 and 0x2, and the back left and right bits, 0x10
  // and 0x20.
  EXPECT_EQ(wave_format.channel_mask, 0x33u);
  EXPECT_EQ(wave_format.avg_bytes_per_sec, 16u * 192000);
  TmverrRecorder recorder;
  // 24 bits in the plain record is one refusal and three channels is another; the error list below
  // is in the order of these calls.
  set_wave_format(2, 24, 0, 48000);
  set_wave_format(3, 16, 0, 48000);
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{2654844, 2963432}));
}

TEST_F(SoundStreams, OneDeviceDeliversItsBuffersInOrder) {
  ui.rx_ad_device_no = 1;
  ASSERT_EQ(open_rxad(0), 0);
  // 96000 / 1024 = 93.75, rounded down to whole blocks.
  EXPECT_EQ(snd[RXAD].no_of_blocks, 93);  // about one second of buffers
  EXPECT_EQ(snd[RXAD].tot_bytes, 93 * 4096);
  EXPECT_EQ(snd[RXAD].tot_frames, 93 * 1024);
  EXPECT_EQ(wavein_close_pending[0], 1);
  snd_open_flag(RXAD) = 1;
  uint64_t offset = 0;
  for (int b = 0; b < 5; b++) {
    // The first argument is the place within the stream, not the device number: device 1 is the
    // stream's first device and is read as 0.
    WaveHeader* h = take_rxad_buffer(0, 3);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->bytes_recorded, 4096u);
    // 4096 is a multiple of 64, so each block of device 1 must begin with 64; any other value
    // means data from another device or a shifted start.
    EXPECT_EQ(static_cast<uint8_t>(h->data[0]), 64 + offset % 64);
    offset += 4096;
    EXPECT_EQ(give_back_rxad_buffer(0, h), 0);
  }
  close_rxad();
  EXPECT_EQ(wavein_close_pending[0], 0);
  EXPECT_EQ(wave_open_count(), 0);
}

// Four audio channels are split into two per device. Each slot of 8192 bytes is cut into two
// neighbouring halves of 4096, one per device, which is why the second buffer starts exactly 4096
// bytes after the first.
TEST_F(SoundStreams, TwoDevicesShareEverySlot) {
  ui.rx_ad_device_no = 256 * (2 + 1) + 0;  // devices 0 and 2
  ui.rx_ad_channels = 4;
  ui.rx_rf_channels = 2;
  snd[RXAD].framesize = 8;
  snd[RXAD].block_bytes = 8192;
  ASSERT_EQ(open_rxad(0), 0);
  EXPECT_EQ(fake_wave_format(WaveDirection::input, 0).channels, 2);
  EXPECT_EQ(fake_wave_format(WaveDirection::input, 2).channels, 2);
  snd_open_flag(RXAD) = 1;
  WaveHeader* a = take_rxad_buffer(0, 3);
  WaveHeader* b = take_rxad_buffer(1, 3);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->buffer_length, 4096u);
  EXPECT_EQ(b->data, a->data + 4096);
  EXPECT_EQ(static_cast<uint8_t>(a->data[0]), 0);
  // The second place in the stream is device 2, whose bytes start at 2 * 64 = 128.
  EXPECT_EQ(static_cast<uint8_t>(b->data[0]), 128);
  give_back_rxad_buffer(0, a);
  give_back_rxad_buffer(1, b);
  close_rxad();
  EXPECT_EQ(wavein_close_pending[1], 0);
  EXPECT_EQ(wave_open_count(), 0);
}

TEST_F(SoundStreams, TwentyFourBitsNeedTheExtensibleRecord) {
  TmverrRecorder recorder;
  ui.rx_input_mode = DWORD_INPUT;
  // With argument 0 this failure is told by its error number while the return value is still 0, so
  // the return value alone does not show that the stream opened.
  EXPECT_EQ(open_rxad(0), 0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1157});
  EXPECT_EQ(wave_open_count(), 0);
  ui.native_alsa = SND_EXT_RXAD;
  // Two channels in 32-bit containers double the frame to 8 bytes; doubling the block as well
  // keeps it at 1024 frames.
  snd[RXAD].framesize = 8;
  snd[RXAD].block_bytes = 8192;
  EXPECT_EQ(open_rxad(0), 0);
  EXPECT_EQ(fake_wave_format(WaveDirection::input, 0).bits_per_sample, 32);
}

// Argument 1 makes the call a probe: a failed open comes back as the return value and no error is
// recorded. The first device is already open when the second fails, and it must be closed again.
TEST_F(SoundStreams, AProbeWhoseSecondDeviceFailsLeavesNothingOpen) {
  TmverrRecorder recorder;
  ui.rx_ad_device_no = 256 * 2 + 0;
  ui.rx_ad_channels = 4;
  ui.rx_rf_channels = 2;
  // The last argument is how many calls pass before the failure: device 0 opens, then device 1 is
  // refused. The failure strikes once, so the next probe succeeds.
  wave_fail_next(WaveOp::open, WAVE_ALLOCATED, 1);
  EXPECT_EQ(open_rxad(1), WAVE_ALLOCATED);
  EXPECT_EQ(wave_open_count(), 0);
  EXPECT_EQ(wavein_close_pending[0], 0);
  EXPECT_EQ(open_rxad(1), 0);
  EXPECT_TRUE(recorded_errors().empty());
  // A successful probe leaves both devices open, and the caller has to close them; here TearDown
  // does.
  EXPECT_EQ(wave_open_count(), 2);
}

TEST_F(SoundStreams, EveryFailingStepStopsWithItsNumber) {
  const struct {
    WaveOp op;
    int32_t result;
    // Letting three calls pass makes the fourth buffer fail, so the clean-up has to undo buffers
    // that are already prepared or queued.
    int32_t passes;
    int32_t error;
  } cases[] = {
      {WaveOp::open, WAVE_BAD_DEVICE_ID, 0, 1146}, {WaveOp::open, WAVE_ALLOCATED, 0, 1192},
      {WaveOp::open, WAVE_NO_DRIVER, 0, 1147},     {WaveOp::open, WAVE_NO_MEMORY, 0, 1155},
      {WaveOp::open, WAVE_BAD_FORMAT, 0, 1156},    {WaveOp::open, WAVE_INVALID_PARAM, 0, 1227},
      {WaveOp::caps, WAVE_ERROR, 0, 1420},         {WaveOp::prepare, WAVE_ERROR, 3, 1245},
      {WaveOp::queue, WAVE_ERROR, 3, 1247},        {WaveOp::start, WAVE_ERROR, 0, 1426},
  };
  ui.rx_ad_device_no = 0;
  for (const auto& c : cases) {
    // A new recorder for each case lets the comparison demand exactly one error, with none carried
    // over.
    TmverrRecorder recorder;
    wave_clear_failures();
    wave_fail_next(c.op, c.result, c.passes);
    open_rxad(0);
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{c.error}) << c.error;
    EXPECT_EQ(wave_open_count(), 0) << c.error;
    EXPECT_EQ(wavein_close_pending[0], 0) << c.error;
  }
  TmverrRecorder recorder;
  ASSERT_EQ(open_rxad(0), 0);
  // Opening a stream that is already open is an error of its own, so a caller must close it first.
  open_rxad(0);
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{869233});
}

TEST_F(SoundStreams, TheMicrophoneRingReportsOverrunsAndStillDelivers) {
  ui.tx_ad_device_no = 1;
  ui.tx_ad_bytes = 2;
  ui.tx_ad_channels = 1;
  // The high rate keeps the test short: 39 blocks of 1024 frames at 400000 a second last about 0.1
  // s.
  ui.tx_ad_speed = 400000;
  snd[TXAD].framesize = 2;
  snd[TXAD].block_bytes = 2048;
  open_txad();
  EXPECT_EQ(snd[TXAD].block_frames, 1024);
  EXPECT_EQ(snd[TXAD].no_of_blocks, 39);  // 0.1 s of buffers
  snd_open_flag(TXAD) = 1;
  // Let the device fill its ring to the brim, then read.
  ASSERT_TRUE(eventually([] { return wave_open_count() == 1; }));
  // Three times the length of the ring passes unread, so the device must run out of buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<char> block(2048);
  ASSERT_TRUE(read_txad(block.data()));
  EXPECT_GE(tx_overrun_count, 1);
  // The overrun does not discard the oldest data: reading begins at the start of the stream and
  // goes on with the block that follows it.
  EXPECT_EQ(static_cast<uint8_t>(block[0]), 64);
  ASSERT_TRUE(read_txad(block.data()));
  EXPECT_EQ(static_cast<uint8_t>(block[0]), 64 + 2048 % 64);
  close_txad();
  // Places 0 and 1 belong to the RX input's devices; the microphone uses place 2.
  EXPECT_EQ(wavein_close_pending[2], 0);
  EXPECT_EQ(get_txad_pending(), 0);
}

TEST_F(SoundStreams, MicrophoneFormatsAndLimits) {
  TmverrRecorder recorder;
  ui.tx_ad_device_no = 1;
  ui.tx_ad_bytes = 3;
  ui.tx_ad_speed = 48000;
  snd[TXAD].framesize = 4;
  snd[TXAD].block_bytes = 4096;
  open_txad();
  ui.tx_ad_device_no = 9999;
  open_txad();
  // The second call still asks for three bytes a sample but reports the device number, so that is
  // checked before the format.
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{1422, 1409}));
  EXPECT_EQ(wave_open_count(), 0);
}

TEST_F(SoundStreams, TheRxOutputBlockStaysWithinTheInterruptLimits) {
  genparm[GENPARM_OUTPUT_SPEED] = 48000;
  rx_output_bytes = 2;
  rx_output_channels = 2;
  baseb_block_time = 0.1f;
  da_block_time_floor = 0;
  // With the output disabled the block geometry is still worked out, but no device is opened. That
  // lets the sizes be tested without playing anything.
  ui.rx_da_device_no = -2;
  open_rxda();
  // 48000 x 0.025 x 0.75 = 900 frames -> 1024; 46.9 blocks a second.
  EXPECT_EQ(snd[RXDA].block_frames, 1024);
  EXPECT_EQ(snd[RXDA].framesize, 4);
  EXPECT_EQ(snd[RXDA].block_bytes, 4096);
  EXPECT_EQ(snd[RXDA].no_of_blocks, 64);
  EXPECT_EQ(rxda_device_state, -1);
  EXPECT_EQ(wave_open_count(), 0);
  ui.min_dma_rate = 100000;  // far above the natural rate
  ui.max_dma_rate = 1000000;
  open_rxda();
  // The block shrinks to raise the rate but stops at 8 frames, even though 48000 / 8 = 6000 is
  // still far below the minimum asked for.
  EXPECT_EQ(snd[RXDA].block_frames, 8);
  EXPECT_EQ(snd[RXDA].interrupt_rate, 6000);
  ui.min_dma_rate = 20;
  ui.max_dma_rate = 10;
  open_rxda();
  // The two limits contradict each other here, and the maximum wins: 4096 frames would give 11.7
  // blocks a second, while 8192 give 5.9.
  EXPECT_EQ(snd[RXDA].block_frames, 8192);
  EXPECT_LE(snd[RXDA].interrupt_rate, 10);
}

TEST_F(SoundStreams, TheRxOutputPlaysTheRingBlockByBlock) {
  genparm[GENPARM_OUTPUT_SPEED] = 400000;
  rx_output_bytes = 2;
  rx_output_channels = 1;
  baseb_block_time = 0.02f;
  ui.rx_da_device_no = 0;
  open_rxda();
  ASSERT_EQ(rxda_device_state, 0);
  int32_t block = snd[RXDA].block_bytes;
  std::vector<uint8_t> ring(4 * block);
  // Each block is filled with its own number, 1 to 4, so the played bytes show which part of the
  // ring they came from.
  for (size_t i = 0; i < ring.size(); i++) ring[i] = static_cast<uint8_t>(i / block + 1);
  rxda_buffer = ring.data();
  rxda_buffer_size = static_cast<int32_t>(ring.size());
  // Masking works as a wrap only for a power of two, which four blocks of a power-of-two size
  // give.
  rxda_mask = rxda_buffer_size - 1;
  rxda_read_pos = 2 * block;
  for (int i = 0; i < 3; i++) write_rxda();
  // Starting at block 2 of 4, three writes move the position to (2 + 3) % 4 = 1 block. The blocks
  // numbered 3, 4 and 1 are played in that order, across the wrap.
  EXPECT_EQ(rxda_read_pos, block);
  ASSERT_TRUE(eventually([&] { return fake_wave_played(0).size() == 3u * block; }));
  std::vector<char> played = fake_wave_played(0);
  EXPECT_EQ(played[0], 3);
  EXPECT_EQ(played[block], 4);
  EXPECT_EQ(played[2 * block], 1);
  reset_rxda();
  EXPECT_EQ(rxda_buffers_not_queued(), snd[RXDA].no_of_blocks);
  close_rxda();
  EXPECT_EQ(rxda_device_state, -1);
  EXPECT_EQ(wave_open_count(), 0);
  // The ring is a local vector, so the global pointer must not outlive it.
  rxda_buffer = nullptr;
  TmverrRecorder recorder;
  reset_rxda();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{745251});
}

TEST_F(SoundStreams, TheTxOutputOpensItsExtensibleFormat) {
  ui.tx_da_device_no = 1;
  ui.tx_da_speed = 48000;
  ui.tx_da_bytes = 3;
  ui.tx_da_channels = 2;
  snd[TXDA].framesize = 8;
  snd[TXDA].block_bytes = 4096;
  open_txda();
  ASSERT_EQ(txda_device_state, 0);
  WaveFormat f = fake_wave_format(WaveDirection::output, 1);
  EXPECT_EQ(f.format_tag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(f.valid_bits_per_sample, 24);
  EXPECT_EQ(f.bits_per_sample, 32);
  EXPECT_EQ(f.channel_mask, 0x3u);
  std::vector<char> block(snd[TXDA].block_bytes, 9);
  // The frames the device holds count as pending, half of the playing
  // block as still to come, until the device hands the block back.
  fake_wave_stall(1, true);
  write_txda(block.data());
  write_txda(block.data());
  // The stalled device keeps both blocks, which makes the count steady: one whole block waiting
  // and half of the one being played, 3/2 blocks in all.
  EXPECT_EQ(get_txda_pending(), 3 * snd[TXDA].block_frames / 2);
  fake_wave_stall(1, false);
  ASSERT_TRUE(eventually([&] { return fake_wave_played(1).size() == 2 * block.size(); }));
  EXPECT_TRUE(eventually([] { return get_txda_pending() == 0; }));
  close_txda();
  EXPECT_EQ(txda_device_state, -1);
  TmverrRecorder recorder;
  // Four channels are refused for this output. The second call leaves that setting in place yet
  // reports the device number, which is therefore checked first.
  ui.tx_da_channels = 4;
  open_txda();
  ui.tx_da_device_no = 10000;
  open_txda();
  EXPECT_EQ(recorded_errors(), (std::vector<int32_t>{2962431, 1408}));
}
