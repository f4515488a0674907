// Debian's Portaudio on the PCMs of an ALSA configuration of the test's
// own (a `null` and a `file` device under the test's HOME): loading, the
// device list and tests, opens and closes, and the RX output's blocks in
// the output file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "frame/fatal.h"
#include "frame/screen_support.h"
#include "portaudio_fixture.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

class DebianPortaudio : public PortaudioTest {
 protected:
  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
    std::ofstream(dir + ".asoundrc") << "pcm.tamrel_null {\n type null\n}\n"
                                     << "pcm.tamrel_file {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                     << "out.raw\"\n format \"raw\"\n}\n";
    setenv("HOME", dir.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    keep_debian_portaudio_loaded();
    // Library 5, "libportaudio", is Debian's.
    choose_portaudio(5, SND_PA_RXAD | SND_PA_RXDA);
    ASSERT_EQ(init_portaudio(), 1);
  }
  std::string dir;
};

TEST_F(DebianPortaudio, TheConfigurationsPcmsAreAlsaDevices) {
  // The tests of an output device open it many times, which takes seconds
  // here: the file device is tested by the list below alone.
  {
    const int32_t device = debian_pa_device("tamrel_null");
    ASSERT_GE(device, 0);
    for (int32_t direction : {PA_RX_INPUT, PA_RX_OUTPUT, PA_TX_OUTPUT, PA_TX_INPUT}) {
      PaDeviceRange range;
      ASSERT_EQ(test_pa_device(device, direction, range), 0) << direction;
      EXPECT_EQ(range.host_api, "ALSA");
      EXPECT_LE(range.min_rate, 48000);
      EXPECT_GE(range.max_rate, 48000);
      EXPECT_EQ(range.min_channels, 1);
      EXPECT_GE(range.max_channels, 2);
      if (direction == PA_RX_OUTPUT) {
        EXPECT_EQ(range.max_channels, 2);
        EXPECT_LE(range.max_bytes, 2);
      }
    }
  }
  // The list of the selection screen shows both.
  make_test_screen(1280, 800);
  type_keys(std::to_string(debian_pa_device("tamrel_file")) + "\n");
  ui.operator_skill = 1;
  int32_t line = 0;
  select_pa_device(PA_RX_OUTPUT, &line);
  EXPECT_EQ(ui.rx_da_device_no, debian_pa_device("tamrel_file"));
  EXPECT_EQ(ui.rx_min_da_channels, 1);
  EXPECT_EQ(ui.rx_max_da_channels, 2);
  const std::vector<std::string> lines = text_lines(frame_buffer_picture());
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "LIST OF VALID PORTAUDIO DEVICES FOR Rx output :");
  int32_t listed = 0;
  for (const std::string& l : lines) listed += l.find(" ALSA") != std::string::npos;
  EXPECT_GE(listed, 2) << joined_lines(lines);
}

TEST_F(DebianPortaudio, TheRxOutputFileHoldsTheRingsBlocksInOrder) {
  make_rx_output(48000, 1024, 16, 12);
  ui.rx_da_device_no = debian_pa_device("tamrel_file");
  ASSERT_GE(ui.rx_da_device_no, 0);
  open_rxda_pa();
  ASSERT_EQ(rxda_open_error, 0);
  EXPECT_EQ(snd_open_flag(RXDA), 2);
  snd_open_flag(RXDA) = 1;
  ASSERT_TRUE(eventually([] { return rxda_read_pos == 11 * 4096; }));
  TmverrRecorder recorder;
  close_rxda_pa();
  EXPECT_TRUE(recorded_errors().empty());
  // Silence while the stream started, the blocks 1 to 11 (the last one
  // stays in the ring), then silence.
  const std::vector<uint8_t> out = read_file_bytes(dir + "out.raw");
  std::vector<int16_t> samples(out.size() / 2);
  std::memcpy(samples.data(), out.data(), samples.size() * 2);
  size_t at = 0;
  while (at < samples.size() && samples[at] == 0) at++;
  for (int16_t block = 1; block <= 11; block++)
    for (int32_t i = 0; i < 2048; i++, at++) ASSERT_EQ(samples.at(at), block) << "block " << block << " sample " << i;
  while (at < samples.size()) ASSERT_EQ(samples[at++], 0);
}

TEST_F(DebianPortaudio, StreamsOpenAndCloseThroughTheirRoutes) {
  // The RX input writes timf1 from the callback once its consumer is there.
  std::vector<uint8_t> timf1(1 << 16);
  timf1_buf = timf1.data();
  timf1_bytes = 1 << 16;
  timf1_mask = timf1_bytes - 1;
  timf1_wr = 4096;
  set_stream_blocks(RXAD, 4, 1024, 48000);
  const SndStream& in = snd[RXAD];
  ui.rx_ad_device_no = debian_pa_device("tamrel_null");
  ui.rx_ad_channels = 2;
  ui.rx_ad_speed = 48000;
  ui.rx_ad_latency = 2;
  EXPECT_EQ(open_rxad(0), 0);
  ASSERT_EQ(rxad_open_error, 0);
  EXPECT_EQ(rxad_pa_pos, 4096);
  EXPECT_EQ(in.tot_bytes, 1 << 16);
  EXPECT_EQ(in.no_of_blocks, 16);
  snd_open_flag(RXAD) = 1;
  ASSERT_TRUE(eventually([] { return rxad_pa_pos != 4096; }));
  EXPECT_EQ(rxad_pa_pos % 4096, 0);
  TmverrRecorder recorder;
  close_rxad();
  timf1_buf = nullptr;

  // The RX output, opened and closed through the stream's own routines.
  make_rx_output(48000, 1024, 16, 1);
  ui.rx_da_device_no = debian_pa_device("tamrel_null");
  open_rxda();
  EXPECT_EQ(rxda_open_error, 0);
  EXPECT_EQ(rxda_device_state, 1);
  close_rxda();
  EXPECT_EQ(rxda_device_state, -1);
  EXPECT_TRUE(recorded_errors().empty());
}

}  // namespace
