// The RX and TX hardware dispatch: the gain grid of every receiver, the
// tuner gain lists, the spectrum direction by device, radio and converter,
// the replayed input, and the TX frequency, key and PTT of the TX radios.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/hardware.h"
#include "drivers/mirics.h"
#include "drivers/orvel.h"
#include "drivers/rtl2832.h"
#include "drivers/sdr14.h"
#include "drivers/si570.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/screen_thread.h"
#include "io/replay.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_sizing.h"
#include "si570_settings.h"

namespace {

// Drives the dispatch functions through global state: a test writes the device, the radio and the
// parameters into globals, calls the function and reads other globals back. SetUp gives each test
// the same neutral start, but it runs once per test, not once per table row. The loops therefore
// write again whatever an earlier row or call may have changed, and they read the change counters
// before and after the call to compare the difference.
class HardwareDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clearing comes first because the lines below put non-zero values in place; run later, it
    // could wipe them. The directions are signs, so they need 1 as the neutral value, not 0.
    clear_global_state();
    ui = UiParams{};
    fg_par = FgParRecord{};
    fg_par.direction = 1;
    fg_par.fq_inc = 0.01;
    replay_state = 0;
    rx_mode = MODE_SSB;
    converter_direction = 1;
    airspyhf_par[AIRSPYHF_HF_AGC] = 0;
    airspy_par[AIRSPY_REAL_MODE] = 0;
    // Mode 1 makes the RTL2832 take its gain from the list; with 0 the tuner sets its own. Both
    // gain lists start empty, so a test that wants entries has to fill them.
    rtl2832_par[RTL2832_GAIN_MODE] = 1;
    rtl2832_gain_count = 0;
    mirics_gain_count = 0;
    si570_par[SI570_RX_PASSBAND_DIRECTION] = 1;
    si570_par[SI570_TX_PASSBAND_DIRECTION] = 1;
  }
  // The replay tests end with a non-zero state, which would make the dispatch skip the hardware
  // for code that runs later in the same process.
  void TearDown() override { replay_state = 0; }
};

// N is deduced from the array, so the count cannot disagree with the values copied. N must not
// exceed 256, the size of the target; entries past N keep their old contents and only the count
// marks them as unused.
template <size_t N>
void set_list(int32_t (&list)[256], int32_t& count, const int32_t (&values)[N]) {
  std::copy(values, values + N, list);
  count = N;
}

// A request goes to the nearest grid point within the receiver's range. A tie goes toward zero on
// the 10 and 4 dB grids: -15 gives -10 and Airspy's -10 gives -8. The HVX-R4 differs, as its
// halfway value -10 already switches to -20. The Afedri NET grid does not contain 0: it runs -10,
// -7, -4, -1, 2 and on to 35, so a request for 0 gives -1.
TEST_F(HardwareDispatch, EveryReceiverQuantisesTheGainToItsGrid) {
  struct Case {
    const char* name;
    int32_t device, radio, requested;
    int32_t gain, step;  // step -1: left as it was
    // Whether the call raises hw_gain_change_count by one. The rows without a hardware gain, and
    // the HF+ under its AGC, must leave the counter alone even where the gain itself is forced to
    // 0.
    bool counted;
    bool hf_agc = false;
  };
  const Case cases[] = {
      {"SDR-14 above the top", RXDEV_SDR14, 0, 7, 0, 10, true},
      {"SDR-14 below the bottom", RXDEV_SDR14, 0, -47, -30, 10, true},
      {"SDR-14 toward zero", RXDEV_SDR14, 0, -15, -10, 10, true},
      {"Perseus", RXDEV_PERSEUS, 0, -25, -20, 10, true},
      {"SDR-IP", RXDEV_SDRIP, 0, -31, -30, 10, true},
      {"CloudIQ as the SDR-IP", RXDEV_CLOUDIQ, 0, -15, -10, 10, true},
      {"SDR-IQ", RXDEV_SDRIQ, 0, -40, -36, 1, true},
      {"Kestrelon", RXDEV_KESTRELON, 0, -22, -21, 3, true},
      {"bladeRF high", RXDEV_BLADERF, 0, 30, 21, 3, true},
      {"bladeRF low", RXDEV_BLADERF, 0, -5, -3, 3, true},
      {"Airspy", RXDEV_AIRSPY, 0, -90, -84, 4, true},
      {"Airspy toward zero", RXDEV_AIRSPY, 0, -10, -8, 4, true},
      {"Airspy HF+", RXDEV_AIRSPYHF, 0, -50, -48, 6, true},
      {"Airspy HF+ with its AGC", RXDEV_AIRSPYHF, 0, -30, 0, 0, false, true},
      {"Afedri NET on its grid", RXDEV_NETAFEDRI, 0, 0, -1, 3, true},
      {"Afedri NET high", RXDEV_NETAFEDRI, 0, 40, 35, 3, true},
      {"Afedri NET low", RXDEV_NETAFEDRI, 0, -20, -10, 3, true},
      {"HVX-R4 attenuated", RXDEV_HVXR4, 0, -10, -20, 20, true},
      {"HVX-R4 open", RXDEV_HVXR4, 0, -9, 0, 20, true},
      {"sound card with SI570", 0, RADIO_SI570, -12, 0, -1, false},
      {"sound card without a radio", 0, RADIO_UNDEF, -12, -12, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rx_ad_device_no = c.device;
    ui.rx_soundcard_radio = c.radio;
    airspyhf_par[AIRSPYHF_HF_AGC] = c.hf_agc ? 1 : 0;
    fg_par.gain = c.requested;
    // 99 is no step of any row, so a step the dispatch did not write can be told from one it did.
    fg_par.gain_inc = 99;
    const int32_t count = hw_gain_change_count;
    set_rx_hardware_gain();
    EXPECT_EQ(fg_par.gain, c.gain);
    EXPECT_EQ(fg_par.gain_inc, c.step == -1 ? 99 : c.step);
    EXPECT_EQ(hw_gain_change_count - count, c.counted ? 1 : 0);
  }
  // A replayed input has no hardware.
  replay_state = 2;
  ui.rx_ad_device_no = RXDEV_SDR14;
  // The first table row turns this same request into 0 for the SDR-14, so a 7 that survives shows
  // that the replay state is tested before the device.
  fg_par.gain = 7;
  const int32_t count = hw_gain_change_count;
  set_rx_hardware_gain();
  EXPECT_EQ(fg_par.gain, 7);
  EXPECT_EQ(hw_gain_change_count, count);
}

// A request one away from the gain now shown is a click and moves one list entry; a larger change
// picks the nearest entry. The RTL2832 list holds tenths, and the gain shown is the entry rounded
// to whole units. From 144, shown as 14, a request for 15 must reach 157, shown as 16: the nearest
// entry to 150 would be 144 again, and the click would have no effect.
TEST_F(HardwareDispatch, TunerGainListsStepByEntryOrTakeTheNearest) {
  const int32_t rtl[] = {0, 9, 14, 27, 37, 77, 87, 125, 144, 157, 166, 197, 207, 229, 254, 280, 297, 328, 338, 496};
  const int32_t mirics[] = {0, 6, 12, 24, 40};
  struct Case {
    const char* name;
    int32_t device;
    bool empty;
    int32_t gain_mode;
    // The previous value is a list entry in the list's own units, while the request is in the
    // whole units of fg_par.gain. For the RTL2832 these differ by a factor of ten; for Mirics they
    // are the same.
    int32_t previous, requested;
    int32_t gain, chosen;
    // A click at the top of the list still counts as a change although the entry stays 496. A
    // request equal to the gain shown, the tuner's own gain and an empty list do not count.
    bool counted;
  };
  const Case cases[] = {
      {"a click up reaches the next entry", RXDEV_RTL2832, false, 1, 144, 15, 16, 157, true},
      {"a click down", RXDEV_RTL2832, false, 1, 144, 13, 13, 125, true},
      {"a click from the top stays there", RXDEV_RTL2832, false, 1, 496, 51, 50, 496, true},
      {"a typed jump takes the nearest", RXDEV_RTL2832, false, 1, 0, 30, 30, 297, true},
      {"a typed jump between entries", RXDEV_RTL2832, false, 1, 0, 45, 50, 496, true},
      {"no change", RXDEV_RTL2832, false, 1, 144, 14, 14, 144, false},
      {"the tuner's own gain", RXDEV_RTL2832, false, 0, 144, 25, 0, 144, false},
      {"an empty list", RXDEV_RTL2832, true, 1, 144, 7, 7, 144, false},
      {"Mirics click up", RXDEV_MIRICS, false, 1, 12, 13, 24, 24, true},
      {"Mirics typed", RXDEV_MIRICS, false, 1, 0, 30, 24, 24, true},
      {"Mirics empty", RXDEV_MIRICS, true, 1, 12, 30, 30, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rx_ad_device_no = c.device;
    rtl2832_par[RTL2832_GAIN_MODE] = c.gain_mode;
    // A reference to the tuner's own global, so that the previous entry is written and the chosen
    // one read in the same place for both devices.
    int32_t& chosen = c.device == RXDEV_RTL2832 ? rtl2832_gain : mirics_gain;
    if (c.device == RXDEV_RTL2832)
      set_list(rtl2832_gain_list, rtl2832_gain_count, rtl);
    else
      set_list(mirics_gain_list, mirics_gain_count, mirics);
    // Only the counts are cleared; the entries stay in the arrays, so the dispatch must go by the
    // count. The lists are filled again in each pass, which undoes this for the next row.
    if (c.empty) rtl2832_gain_count = mirics_gain_count = 0;
    chosen = c.previous;
    fg_par.gain = c.requested;
    const int32_t count = hw_gain_change_count;
    set_rx_hardware_gain();
    EXPECT_EQ(fg_par.gain, c.gain);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(hw_gain_change_count - count, c.counted ? 1 : 0);
  }
}

// A version of the first FFT whose implementation is (or is not) the one
// that mirrors real input.
bool fft1_version_with(bool mirroring, int32_t& mode, int32_t& version) {
  // The loops count in the caller's variables, so a hit leaves the pair found in them. If nothing
  // matches they end at 4 and 8, outside the range searched, and must not be used.
  for (mode = 0; mode < 4; mode++)
    for (version = 0; version < 8; version++) {
      // Implementation 2 is the mirroring one. A negative number means the pair has no
      // implementation, and without the test for it such a pair would pass as a non-mirroring FFT.
      const int32_t no = fft1_implementation_of(mode, version);
      if (no >= 0 && (no == 2) == mirroring) return true;
    }
  return false;
}

// The device or radio gives a sign and a converter's direction multiplies it: Undef reversed
// behind a mirroring converter is -1 times -1, so 1. Real-mode Airspy is reversed only together
// with the mirroring FFT; either one alone leaves 1. Perseus ignores the reversed sound-card
// setting, while CloudIQ follows it.
TEST_F(HardwareDispatch, TheSpectrumDirectionFollowsDeviceRadioAndConverter) {
  struct Case {
    const char* name;
    int32_t device, radio;
    double centre;
    int32_t direction;
    bool real_airspy = false;
    bool mirroring_fft = false;
    int32_t converter = 0;  // its direction, 0 for none
    int32_t si570_direction = 1;
  };
  const Case cases[] = {
      {"SDR-14 in the first zone", RXDEV_SDR14, 0, 10, 1},
      {"SDR-14 in the upper half of the first zone", RXDEV_SDR14, 0, 40, -1},
      {"SDR-IQ folded into the first zone", RXDEV_SDRIQ, 0, 80, 1},
      {"Perseus", RXDEV_PERSEUS, RADIO_UNDEF_REVERSED, 7, 1},
      {"SDR-IP", RXDEV_SDRIP, 0, 7, 1},
      {"Kestrelon", RXDEV_KESTRELON, 0, 7, 1},
      {"RTL2832", RXDEV_RTL2832, 0, 7, 1},
      {"Mirics", RXDEV_MIRICS, 0, 7, 1},
      {"bladeRF", RXDEV_BLADERF, 0, 7, 1},
      {"PCIe-9842", RXDEV_PCIE9842, 0, 7, 1},
      {"OpenHPSDR", RXDEV_OPENHPSDR, 0, 7, 1},
      {"Afedri NET", RXDEV_NETAFEDRI, 0, 7, 1},
      {"HVX-R4", RXDEV_HVXR4, 0, 7, 1},
      {"Airspy HF+", RXDEV_AIRSPYHF, 0, 7, 1},
      {"Airspy I/Q", RXDEV_AIRSPY, 0, 7, 1, false, true},
      {"Airspy real on another FFT", RXDEV_AIRSPY, 0, 7, 1, true, false},
      {"Airspy real on the mirroring FFT", RXDEV_AIRSPY, 0, 7, -1, true, true},
      {"CloudIQ as a sound card", RXDEV_CLOUDIQ, RADIO_UNDEF, 7, 1},
      {"CloudIQ reversed", RXDEV_CLOUDIQ, RADIO_UNDEF_REVERSED, 7, -1},
      {"sound card", 0, RADIO_UNDEF, 7, 1},
      {"Undef reversed", 0, RADIO_UNDEF_REVERSED, 7, -1},
      {"Undef reversed behind a mirroring converter", 0, RADIO_UNDEF_REVERSED, 7, 1, false, false, -1},
      {"a mirroring converter", RXDEV_SDRIP, 0, 7, -1, false, false, -1},
      {"a converter that keeps the direction", 0, RADIO_UNDEF_REVERSED, 7, -1, false, false, 1},
      {"SI570 by its setting", 0, RADIO_SI570, 7, -1, false, false, 0, -1},
      {"Orvel", 0, RADIO_ORVEL, 7, 1},
      {"Zembra", 0, RADIO_ZEMBRA, 7, 1},
      {"Elektor", 0, RADIO_ELEKTOR, 7, 1},
      {"FCD Pro Plus", 0, RADIO_FCD_PRO_PLUS, 7, 1},
      {"Afedri USB", 0, RADIO_AFEDRI_USB, 7, 1},
  };
  // The SI570 row has -1 in both places: in the settings of this fake board and in si570_par,
  // which the loop writes for each row.
  Si570Settings reversed;
  reversed.rx_direction = -1;
  FakeSi570Board board(reversed);
  // The clock puts the middle of the first zone at about 33.33 MHz. A centre of 10 lies below it
  // and keeps the direction, 40 lies above it and is mirrored, and 80 folds to 80 - 66.67 = 13.33,
  // which is below it again.
  sdr_sampling_clock = 66.666667;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rx_ad_device_no = c.device;
    ui.rx_soundcard_radio = c.radio;
    ui.converter_mode = c.converter != 0 ? 1 : 0;
    converter_direction = c.converter != 0 ? c.converter : 1;
    airspy_par[AIRSPY_REAL_MODE] = c.real_airspy ? 1 : 0;
    int32_t mode = 0, version = 0;
    // An ASSERT, not an EXPECT, because the lines below would otherwise select the FFT with a mode
    // and version that were never found.
    ASSERT_TRUE(fft1_version_with(c.mirroring_fft, mode, version));
    fft1mode = mode;
    genparm[GENPARM_FIRST_FFT_VERSION] = version;
    si570_par[SI570_RX_PASSBAND_DIRECTION] = c.si570_direction;
    fg_par.center_freq = c.centre;
    // Starts from the opposite sign, so the check passes only if the call really writes the
    // direction.
    fg_par.direction = -c.direction;
    fg_par.fq_inc = 0.01;
    const int32_t count = hw_freq_change_count;
    const int32_t scale = screen_request[SCREQ_WG_FREQ_SCALE];
    set_rx_hardware_frequency();
    EXPECT_EQ(fg_par.direction, c.direction);
    EXPECT_EQ(fft1_direction, c.direction);
    EXPECT_EQ(hw_freq_change_count - count, 1);
    EXPECT_EQ(screen_request[SCREQ_WG_FREQ_SCALE] - scale, 1) << "the frequency scale is redrawn";
    const bool sdr14 = c.device == RXDEV_SDR14 || c.device == RXDEV_SDRIQ;
    // The Zembra kit tunes in steps of 50 kHz.
    EXPECT_EQ(fg_par.fq_inc, sdr14 ? 0.1 : c.radio == RADIO_ZEMBRA ? 0.05 : 0.01);
  }
}

TEST_F(HardwareDispatch, ExtioAndReplayTakeTheirOwnWay) {
  // ExtIO: a frequency step kept in range; the direction then comes as
  // for any other input, by the sound-card radio setting.
  ui.use_extio = 2;
  ui.rx_ad_device_no = RXDEV_EXTIO;
  for (int32_t radio : {RADIO_UNDEF, RADIO_UNDEF_REVERSED}) {
    SCOPED_TRACE(radio);
    ui.rx_soundcard_radio = radio;
    // A step of 5 is out of range and must come back as 0.01. It is set in each pass because the
    // call overwrites it.
    fg_par.fq_inc = 5;
    const int32_t count = hw_freq_change_count;
    set_rx_hardware_frequency();
    EXPECT_EQ(fg_par.direction, radio == RADIO_UNDEF ? 1 : -1);
    EXPECT_EQ(fft1_direction, fg_par.direction);
    EXPECT_EQ(fg_par.fq_inc, 0.01);
    EXPECT_EQ(hw_freq_change_count - count, 1);
  }

  // A replay only asks for a new frequency scale.
  ui.use_extio = 0;
  // With live input this radio gives -1, as the loop above shows, so a direction that stays 1
  // proves that the replay returns before the direction is worked out.
  ui.rx_soundcard_radio = RADIO_UNDEF_REVERSED;
  for (int32_t state : {2, 4, 8}) {
    SCOPED_TRACE(state);
    replay_state = state;
    fg_par.direction = 1;
    fft1_direction = 1;
    const int32_t count = hw_freq_change_count;
    const int32_t scale = screen_request[SCREQ_WG_FREQ_SCALE];
    set_rx_hardware_frequency();
    EXPECT_EQ(screen_request[SCREQ_WG_FREQ_SCALE] - scale, 1);
    EXPECT_EQ(hw_freq_change_count, count);
    EXPECT_EQ(fg_par.direction, 1);
    EXPECT_EQ(fft1_direction, 1);
  }
}

// With transceiver mode 1 the transmitter is placed by an offset from the receiver's centre. An
// offset that is too large is pulled well inside the limit, not just onto it: -19 kHz is kept, yet
// -25 kHz becomes -16.8 kHz. The TX frequency is rewritten to match, so 14.175 MHz becomes 14.2 -
// 0.0168 = 14.1832 MHz.
TEST_F(HardwareDispatch, TheSi570TransmitterStaysNearTheReceiversOscillator) {
  ui.tx_soundcard_radio = RADIO_SI570;
  ui.tx_da_device_no = 0;
  ui.tx_da_speed = 48000;
  ui.transceiver_mode = 1;
  si570_par[SI570_TX_PASSBAND_DIRECTION] = -1;
  fg_par.center_freq = 14.2;
  struct Case {
    double below_centre_khz;
    double offset_hz, tx_below_centre_khz;
  };
  const Case cases[] = {{25, 16800, 16.8}, {-25, -16800, -16.8}, {10, 10000, 10}, {-19, -19000, -19}};
  // Keyed, the offset is the carrier's place; in speech it is the base
  // beside the band's shift.
  band_shift_hz = 1400;
  for (int32_t mode : {TXMODE_KEYED, TXMODE_SPEECH}) {
    tx_mode = mode;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << mode << " " << c.below_centre_khz);
      tg_par.freq = fg_par.center_freq - c.below_centre_khz * 1e-3;
      set_tx_hardware_frequency();
      // In speech the 25 kHz row gives 16800 + 1400 = 18200 Hz here, while the base stays at
      // 16800. The TX frequency checked below follows the base, so it is the same in both modes.
      EXPECT_NEAR(tx_offset_hz, c.offset_hz + (mode == TXMODE_SPEECH ? 1400 : 0), 1e-3);
      if (mode == TXMODE_SPEECH) {
        EXPECT_NEAR(tx_offset_base_hz, c.offset_hz, 1e-3);
      }
      EXPECT_NEAR((fg_par.center_freq - tg_par.freq) * 1e3, c.tx_below_centre_khz, 1e-6);
      EXPECT_EQ(tg_par.direction, -1);
      EXPECT_EQ(tg_par.fq_inc, 0.00001);
    }
  }
  // Clears what the speech passes left behind, so that the offset set below is the only one in
  // play.
  tx_mode = TXMODE_NONE;
  band_shift_hz = 0;
  tx_offset_base_hz = 0;
  // Separate oscillators: the board's TX frequency takes the offset.
  ui.transceiver_mode = 2;
  // 7.05 MHz plus 1500 Hz is 7.0515 MHz. The sum is made in floating point, hence the comparison
  // that allows for rounding.
  tg_par.freq = 7.05;
  tx_offset_hz = 1500;
  set_tx_hardware_frequency();
  EXPECT_DOUBLE_EQ(si570_tx_frequency, 7.0515);
  // A TX output that is no sound card has no TX radio.
  ui.tx_da_device_no = 9999;
  ui.transceiver_mode = 1;
  // 14.1 lies 100 kHz below the centre, far beyond what the sound-card path accepts, so an
  // unchanged frequency and offset show that this path was not entered.
  tg_par.freq = 14.1;
  tx_offset_hz = 5;
  set_tx_hardware_frequency();
  EXPECT_EQ(tx_offset_hz, 5);
  EXPECT_EQ(tg_par.freq, 14.1);
}

TEST_F(HardwareDispatch, KeyAndPttOfTheTxRadios) {
  ui.tx_da_device_no = 0;
  // The Si570 board with PTT by pilot tone never gets a PTT change.
  FakeSi570Board board;
  ui.tx_soundcard_radio = RADIO_SI570;
  for (int32_t ptt_control : {1, 0}) {
    SCOPED_TRACE(ptt_control);
    ui.ptt_control = ptt_control;
    si570_ptt_state = 0;
    set_tx_hardware_ptt(1);
    EXPECT_EQ(si570_ptt_state, ptt_control == 1 ? 0 : 1);
    // Starts the poll with PTT on: under pilot tone control the poll has to clear the state, and
    // with the control at 0 it must leave it set.
    si570_ptt_state = 1;
    poll_tx_hardware_key();
    EXPECT_EQ(si570_ptt_state, ptt_control == 1 ? 0 : 1);
  }
  // The Orvel port: PTT is bit 2 of the control register, low to transmit;
  // the key is status bit 0x10, low while down.
  ui.tx_soundcard_radio = RADIO_ORVEL;
  orvel_par[ORVEL_PARPORT] = 888;
  orvel_port_ready = 1;
  // All four low bits start high, so the check also covers the neighbours: clearing 0x02 alone
  // turns 0x0f into 0x0d, and releasing PTT restores 0x0f.
  orvel_control_shadow = 0x0f;
  set_tx_hardware_ptt(1);
  EXPECT_EQ(orvel_control_shadow, 0x0d);
  set_tx_hardware_ptt(0);
  EXPECT_EQ(orvel_control_shadow, 0x0f);
  tx_hardware_key = 0;
  poll_tx_hardware_key();
  EXPECT_EQ(tx_hardware_key, 1) << "the stand-in port reads 0: key down";
  // The USB2LPT adapter has no key input; without a port nothing moves.
  orvel_par[ORVEL_PARPORT] = 16;
  // Back to 0 after the poll above set it, since the same port reading of 0 would count as key
  // down if the adapter were polled.
  tx_hardware_key = 0;
  poll_tx_hardware_key();
  EXPECT_EQ(tx_hardware_key, 0);
  orvel_par[ORVEL_PARPORT] = 888;
  // The port number is valid again, so only the ready flag keeps the PTT call from changing the
  // shadow.
  orvel_port_ready = 0;
  set_tx_hardware_ptt(1);
  EXPECT_EQ(orvel_control_shadow, 0x0f);
  orvel_par[ORVEL_PARPORT] = 0;
}

}  // namespace
