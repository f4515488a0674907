// The RX set-up screen: the sound-card input with its channel probe, the
// output, leaving with X, devices gone, the converter and the DMA rates.
#include "io/rx_setup.h"

#include "frame/run_state.h"
#include "io/sound_streams.h"
#include "sound_setup_fixture.h"

namespace {

using platform::WaveDirection;

// The name is relative: SoundSetup changes into a scratch directory for each test, so the log read
// back is the one this test's screen wrote.
constexpr const char* RX_LOG = "soundboard_rx_init.log";
// Soundcard, wave layer, the only device, one device, plain format, 48 kHz.
constexpr const char* ONE_CARD = "AANNN48000\r";
// Interface 1, radio type 0, output disabled, leave.
constexpr const char* THEN_LEAVE = "10\rZX ";

class RxSetup : public SoundSetup {};

// Six inputs of two channels each make the screen ask for a number. Four audio channels are more
// than one card has, so the stream must span two cards.
TEST_F(RxSetup, TwoDevicesMakeOneCode) {
  std::vector<platform::FakeWaveDevice> inputs;
  for (int32_t id = 0; id < 6; id++) inputs.push_back(card("card " + std::to_string(id), WaveDirection::input, 2));
  platform::fake_wave_install(inputs);
  // Devices 3 and 5, plain format, 48 kHz, two RF on four audio channels.
  run(setup_rx_io, "AAN3\rY5\rN48000\r40\rZX ");
  EXPECT_EQ(setup_errors, std::vector<int32_t>{});
  // Two devices are packed into one number as 256 * (second + 1) + first. Cards 3 and 5 give 256 *
  // 6 + 3 = 1539. The added one keeps a second device 0 apart from no second device.
  EXPECT_EQ(ui.rx_ad_device_no, 1539);
  EXPECT_EQ(ui.rx_ad_channels, 4);
  EXPECT_EQ(ui.rx_rf_channels, 2);
  EXPECT_EQ(ui.rx_input_mode, IQ_DATA | TWO_CHANNELS);
  std::string log = read_file(RX_LOG);
  EXPECT_NE(log.find("SOUNDCARD device 1 = card 3 "), std::string::npos);
  EXPECT_NE(log.find("SOUNDCARD device 2 = card 5 "), std::string::npos);
}

// The interfaces need 1, 2, 2 and 4 audio channels in menu order, so what a card can take is a run
// from the top of the list: a two-channel card gets the first three. The case table gives the
// length of that run, and 0 goes with a refused format.
TEST_F(RxSetup, ChannelProbeOffersTheInterfacesTheCardTakes) {
  const char* interfaces[] = {"1: One RF, one audio channel", "2: One RF, two audio channels",
                              "3: Two RF, two audio channels", "4: Two RF, four audio channels"};
  struct Case {
    int32_t channels;
    uint32_t sample_bits;
    int32_t offered;
    std::vector<int32_t> errors;
  } cases[] = {
      {4, platform::WAVE_BITS_16, 4, {}},
      {2, platform::WAVE_BITS_16, 3, {}},
      {1, platform::WAVE_BITS_16, 1, {}},
      // No channel count in 16 bits: the format is refused.
      {2, platform::WAVE_BITS_8, 0, {1222}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    platform::FakeWaveDevice input = card("card", WaveDirection::input, c.channels);
    input.sample_bits = c.sample_bits;
    platform::fake_wave_install({input});
    ui.rx_ad_device_no = -1;
    setup_errors.clear();
    reset_keyboard();
    // The refused case types nothing after the rate: error 1222 reaches stop_on_error, which
    // raises kill_all_flag, and the screen must return without reaching the interface question.
    type_keys(std::string(ONE_CARD) + (c.errors.empty() ? THEN_LEAVE : ""));
    ASSERT_TRUE(returns_in_time(setup_rx_io));
    EXPECT_EQ(setup_errors, c.errors);
    std::string log = read_file(RX_LOG);
    // Checks both ways: the first c.offered texts must be in the log and the remaining ones must
    // be absent.
    for (int32_t k = 0; k < 4; k++)
      EXPECT_EQ(log.find(interfaces[k]) != std::string::npos, k < c.offered) << interfaces[k];
    if (c.errors.empty()) {
      // THEN_LEAVE picks interface 1, so even the four-channel card ends with one channel here.
      EXPECT_EQ(ui.rx_ad_channels, 1);
      EXPECT_EQ(ui.rx_rf_channels, 1);
    }
  }
}

// The input is set directly, which leaves the output, still -1 from SetUp, as the one thing that
// can make X refuse to leave.
TEST_F(RxSetup, LeavingNeedsAnOutput) {
  platform::fake_wave_install({card("in", WaveDirection::input, 2), card("out", WaveDirection::output, 2)});
  ui.rx_ad_device_no = 0;
  ui.rx_ad_channels = ui.rx_rf_channels = 1;
  ui.rx_ad_speed = 48000;
  // X is refused; the menu comes back, and B chooses the only output.
  run(setup_rx_io, "X BNX ");
  EXPECT_EQ(setup_errors, std::vector<int32_t>{});
  // Inputs and outputs are numbered apart: the output is second in the device table but is output
  // device 0.
  EXPECT_EQ(ui.rx_da_device_no, 0);
  std::string log = read_file(RX_LOG);
  size_t refusal = log.find("Invalid output settings: NOT YET SELECTED");
  ASSERT_NE(refusal, std::string::npos);
  // Searching from the refusal onwards proves the order: the new selection must come after the
  // refused X.
  EXPECT_NE(log.find("USER STARTED THE SELECTION OF A NEW OUTPUT DEVICE", refusal), std::string::npos);
  EXPECT_NE(log.find("(Do not forget to save with W on the main menu)"), std::string::npos);
  // "\nNormal end" is 11 characters long. The size check comes first because a shorter log would
  // make the subtraction wrap.
  ASSERT_GE(log.size(), 11u);
  EXPECT_EQ(log.substr(log.size() - 11), "\nNormal end");
  expect_screen_in_log(log);
}

// Number 7 lies beyond the table, which holds one input and one output. Each half of the test
// makes just one of the two numbers bad, so that the response can be put down to that device.
TEST_F(RxSetup, DeviceNowGoneIsCleared) {
  platform::fake_wave_install({card("in", WaveDirection::input, 2), card("out", WaveDirection::output, 2)});
  // A gone output: cleared, then disabled.
  ui.rx_ad_device_no = 0;
  ui.rx_da_device_no = 7;
  run(setup_rx_io, "ZX ");
  // Z stores -2 for an output disabled on purpose. That counts as a choice and lets X leave,
  // unlike the -1 of an output not yet selected.
  EXPECT_EQ(ui.rx_da_device_no, -2);
  std::string log = read_file(RX_LOG);
  EXPECT_NE(log.find("SOUNDCARD device number 7 : INVALID DEVICE "), std::string::npos);
  // A gone input: cleared, so that B asks for an input first.
  ui.rx_ad_device_no = 7;
  ui.rx_da_device_no = 0;
  run(setup_rx_io, std::string("B ") + ONE_CARD + THEN_LEAVE);
  EXPECT_EQ(setup_errors, std::vector<int32_t>{});
  log = read_file(RX_LOG);
  size_t gone = log.find("SOUNDCARD device number 7 : INVALID DEVICE ");
  ASSERT_NE(gone, std::string::npos);
  EXPECT_NE(log.find("Option B selected, but RX input must be set first:", gone), std::string::npos);
  EXPECT_EQ(ui.rx_ad_device_no, 0);
}

// The cases build on each other, because ui is not reset between them. The third answers N and
// must clear the mode while keeping the 144 MHz and 12500 Hz stored by the second.
TEST_F(RxSetup, ConverterIsStoredAndShown) {
  platform::fake_wave_install({card("in", WaveDirection::input, 2), card("out", WaveDirection::output, 2)});
  struct Case {
    const char* keys;
    int32_t mhz, hz, mode;
    const char* shown;
  } cases[] = {
      {"EY116\rDYX ", 116, 0, 5, "LO frequency 116 MHz.  LO is below signal frequency."},
      {"EY144.0125\rUNX ", 144, 12500, 3, "LO frequency 144.0125 MHz.  LO is above IF frequency."},
      {"ENX ", 144, 12500, 0, nullptr},
  };
  ui.rx_ad_device_no = 0;
  ui.rx_da_device_no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    run(setup_rx_io, c.keys);
    EXPECT_EQ(ui.converter_mhz, c.mhz);
    // The typed frequency is split into whole MHz and a remainder in Hz: 144.0125 becomes 144 and
    // 12500.
    EXPECT_EQ(ui.converter_hz, c.hz);
    EXPECT_EQ(ui.converter_mode, c.mode);
    std::string log = read_file(RX_LOG);
    size_t asked = log.find("Do you wish to use a converter in front of your receiver (Y/N)?");
    ASSERT_NE(asked, std::string::npos);
    // The search starts at the question because text before it may still describe the converter
    // left on by the previous case.
    EXPECT_EQ(log.find("CONVERTER:", asked) != std::string::npos, c.shown != nullptr);
    if (c.shown) {
      EXPECT_NE(log.find(c.shown, asked), std::string::npos);
    }
  }
  // Although the last case switched the converter off, direction and frequency still match the
  // second case: 144 + 12500 / 1000000 = 144.0125.
  EXPECT_EQ(converter_direction, -1);
  EXPECT_DOUBLE_EQ(converter_frequency_mhz, 144.0125);
}

// For skills 2 and 3 the same entries, 0 and 999999, lie outside the permitted range at both ends,
// so the stored rates are the limits themselves: 10 and 5000, or 1 and 100000. A newcomer's C
// changes nothing, which leaves the 20 and 500 set below.
TEST_F(RxSetup, DmaRatesKeepTheOperatorsLimits) {
  platform::fake_wave_install({card("in", WaveDirection::input, 2), card("out", WaveDirection::output, 2)});
  struct Case {
    int32_t skill;
    int32_t min_rate, max_rate;
  } cases[] = {
      {1, 20, 500},  // newcomers have no key C
      {2, 10, 5000},
      {3, 1, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skill);
    // Starting afresh keeps one case's rates from reaching the next. It also wipes what SetUp
    // stored, so the skill, rates and device numbers have to be set again.
    ui = UiParams{};
    ui.operator_skill = c.skill;
    ui.min_dma_rate = 20;
    ui.max_dma_rate = 500;
    ui.rx_ad_device_no = 0;
    ui.rx_da_device_no = 0;
    reset_keyboard();
    type_keys(c.skill == 1 ? "CX " : "C0\r999999\rX ");
    ASSERT_TRUE(returns_in_time(setup_rx_io));
    EXPECT_EQ(ui.min_dma_rate, c.min_rate);
    EXPECT_EQ(ui.max_dma_rate, c.max_rate);
    std::string log = read_file(RX_LOG);
    EXPECT_EQ(log.find("C = Change min/max dma rate.") != std::string::npos, c.skill != 1);
    EXPECT_EQ(log.find("E = Enable/Disable frequency converter") != std::string::npos, c.skill != 1);
  }
}

}  // namespace
