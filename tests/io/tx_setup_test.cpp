// The TX set-up screen: what the RX side must hold first, the TX output and
// the microphone with their format probes.
#include "io/tx_setup.h"

#include "drivers/hardware.h"
#include "io/sound_streams.h"
#include "sound_setup_fixture.h"

namespace {

using platform::WaveDirection;

constexpr const char* TX_LOG = "soundboard_tx_init.log";

// The RX side is filled in as already set up, which setup_tx_io asks for before it offers
// anything; the tests then change only what they are about.
class TxSetup : public SoundSetup {
 protected:
  void SetUp() override {
    SoundSetup::SetUp();
    ui.rx_ad_device_no = 0;
    ui.rx_ad_channels = 1;
    ui.rx_da_device_no = 0;
    ui.rx_max_da_channels = 2;
  }
};

TEST_F(TxSetup, NeedsTheRxSideFirst) {
  platform::fake_wave_install({card("in", WaveDirection::input, 2), card("out", WaveDirection::output, 2)});
  struct Case {
    // An output of -2 passes where -1 is refused: -2 is a choice made (no RX output), -1 means not
    // set up.
    int32_t rx_input, rx_output;
    const char* refusal;
  } cases[] = {
      {0, -2, nullptr},
      {0, -1, "The RX input and output must be set up before the TX."},
      {-1, 0, "The RX input and output must be set up before the TX."},
      {RXDEV_NETWORK, 0, "Input from the network is currently selected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rx_input * 10 + c.rx_output);
    // The log of the case before would otherwise be read again, and the refusals expect an empty
    // one.
    std::filesystem::remove(TX_LOG);
    ui.rx_ad_device_no = c.rx_input;
    ui.rx_da_device_no = c.rx_output;
    // The TX devices start as valid numbers, so the -1 found after a refusal shows that it
    // disabled them.
    ui.tx_da_device_no = ui.tx_ad_device_no = 0;
    ui.tx_da_channels = ui.tx_ad_channels = 1;
    run(setup_tx_io, c.refusal ? " " : "X");
    std::string log = read_file(TX_LOG);
    if (c.refusal) {
      EXPECT_TRUE(shows_at(2, 2, c.refusal));
      EXPECT_TRUE(shows_at(2, 3, "TX is now disabled."));
      EXPECT_EQ(ui.tx_da_device_no, -1);
      EXPECT_EQ(ui.tx_ad_device_no, -1);
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("Tamrel TX output from:"), std::string::npos);
      // The last 11 characters are the newline and the ten of "Normal end", so nothing may follow
      // them in the log.
      EXPECT_EQ(log.substr(log.size() - 11), "\nNormal end");
      expect_screen_in_log(log);
    }
  }
  EXPECT_EQ(setup_errors, std::vector<int32_t>{});
}

TEST_F(TxSetup, OutputTakesTheChannelsTheCardHas) {
  // The loop value is both the channel count of the card and the digit typed for the format, '0' +
  // 2 giving '2'.
  for (int32_t channels : {2, 1}) {
    SCOPED_TRACE(channels);
    platform::fake_wave_install({card("in", WaveDirection::input, 2), card("tx", WaveDirection::output, channels)});
    // Sound card, wave layer, the only device, the card's channels as the
    // TX format, plain format, 48 kHz, radio 0.
    run(setup_tx_io, std::string("AAN") + static_cast<char>('0' + channels) + "N48000\r0\rX");
    EXPECT_EQ(setup_errors, std::vector<int32_t>{});
    // Outputs are numbered apart from inputs, so "tx" is device 0 although it is second in the
    // list.
    EXPECT_EQ(ui.tx_da_device_no, 0);
    EXPECT_EQ(ui.tx_da_speed, 48000);
    EXPECT_EQ(ui.tx_da_bytes, 2);
  }
}

TEST_F(TxSetup, MicrophoneOfOneChannel) {
  struct Case {
    // The first two members describe the card, bits is what gets typed, and the last two are the
    // result. A stereo card still gives one microphone channel; 24 bits become 4-byte samples
    // where the card takes 32 bits and 2-byte samples where it takes only 16.
    int32_t channels;
    uint32_t sample_bits;
    const char* bits;
    int32_t mic_channels, mic_bytes;
  } cases[] = {
      {1, platform::WAVE_BITS_16, "16", 1, 2},
      {2, platform::WAVE_BITS_16, "16", 1, 2},
      // 24 bits refused in every channel count: 16 bits.
      {1, platform::WAVE_BITS_16, "24", 1, 2},
      {1, platform::WAVE_BITS_16 | platform::WAVE_BITS_32, "24", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels " + c.bits + " bits");
    platform::FakeWaveDevice mic = card("mic", WaveDirection::input, c.channels);
    mic.sample_bits = c.sample_bits;
    platform::fake_wave_install({card("in", WaveDirection::input, 2), mic, card("tx", WaveDirection::output, 2)});
    // The output is filled in by hand because the keys go straight to the microphone and never
    // visit the output menu.
    ui.tx_da_device_no = 0;
    ui.tx_da_channels = 1;
    ui.tx_da_speed = 48000;
    ui.tx_da_bytes = 2;
    // Wave layer, device 1, the bits, 8 kHz, pilot tone 60 dB and 100 us.
    run(setup_tx_io, std::string("BN1\r") + c.bits + "\r8000\r60\r100\r X");
    EXPECT_EQ(setup_errors, std::vector<int32_t>{});
    // "mic" is the second input, after "in", hence device 1.
    EXPECT_EQ(ui.tx_ad_device_no, 1);
    EXPECT_EQ(ui.tx_ad_channels, c.mic_channels);
    EXPECT_EQ(ui.tx_ad_bytes, c.mic_bytes);
    EXPECT_EQ(ui.tx_ad_speed, 8000);
    EXPECT_EQ(ui.tx_pilot_tone_db, 60);
    EXPECT_EQ(ui.tx_pilot_microsec, 100);
  }
}

}  // namespace
