// The library receivers on their fake libraries in a receive chain: the
// fake's two carriers stand at their frequencies on the wide graph, the
// measured rate is the fake's, and retunes and gain changes reach the
// library as computed.
#include <cstdio>

#include "drivers/airspy.h"
#include "drivers/airspyhf.h"
#include "drivers/bladerf.h"
#include "drivers/mirics.h"
#include "drivers/rtl2832.h"
#include "drivers/library_receiver_fixture.h"
#include "drivers/library_receiver_settings.h"

namespace {

using LibraryReceiverRun = LibraryReceiver;

// The run follows the order that the other tests here share: stream, tuning, carriers, gain, rate,
// stop. The rate can only be measured while data flows, and the closing calls are in the log only
// after stop_all.
TEST_F(LibraryReceiverRun, RtlCarriersStandAtTheirFrequenciesAndRetunesReachTheDongle) {
  add_fake("librtlsdr");
  constexpr int32_t RATE = 240000;
  write_rtl2832_settings(RATE, 1, 150);
  start_receiver(RXDEV_RTL2832, THREAD_RTL, RATE, IQ_DATA, 100.0);
  ASSERT_EQ(ui.rx_ad_speed, corrected_rate(RATE, 150));
  expect_streaming();
  // The correction of 150 counts in units of 1e-8: 100 MHz times 150e-8 is 150 Hz, which is taken
  // off the frequency.
  EXPECT_TRUE(eventually_logged("set_center_freq 99999850"));
  EXPECT_TRUE(logged("set_tuner_bandwidth 1000000"));
  // With I/Q input the tuned frequency lies in the middle of the spectrum, here at 120000 Hz from
  // its lower edge.
  expect_carriers(RATE / 2.0);
  // A gain change reaches the dongle as the gain dispatch chose it.
  change_gain(14);
  EXPECT_TRUE(eventually_logged("set_tuner_gain " + std::to_string(rtl2832_gain)));
  // Without this, a gain left at 0 and sent as 0 would satisfy the check above.
  EXPECT_GT(rtl2832_gain, 0);
  expect_rate(RATE);
  stop_all();
  EXPECT_TRUE(logged("cancel_async"));
  EXPECT_TRUE(logged("close"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryReceiverRun, AirspyCarriersOnOneUnitAndOnTwo) {
  struct Case {
    const char* name;
    int32_t second;
    int32_t flags;
  };
  // A second unit of -1 means that there is none. Two units need TWO_CHANNELS as well, since the
  // frame then holds a pair from each.
  for (const Case& c : {Case{"one unit", -1, IQ_DATA}, Case{"two units", 1, IQ_DATA | TWO_CHANNELS | DIGITAL_IQ}}) {
    SCOPED_TRACE(c.name);
    add_fake("libusb1");
    add_fake("libairspy");
    // Two devices are present in both cases, so it is the setting and not the number of devices
    // that decides how many units are used.
    script("devices=2");
    AirspySettings a;
    a.second = c.second;
    write_airspy_settings(a);
    constexpr int32_t RATE = 600000;
    start_receiver(RXDEV_AIRSPY, THREAD_AIR, RATE, c.flags, 100.0);
    expect_streaming();
    // The limit max(0, second) gives one pass for -1 and two passes for 1, so that each unit in
    // use is checked for its own tuning and tuner write.
    for (int32_t unit = 0; unit <= std::max(0, c.second); unit++) {
      EXPECT_TRUE(eventually_logged("set_freq " + std::to_string(unit) + " 100000000"));
      EXPECT_TRUE(logged("r820t_write " + std::to_string(unit) + " 10 0xA0"));
    }
    // Without a converter the spectrum isn't turned.
    EXPECT_EQ(fft1_direction, 1);
    expect_carriers(RATE / 2.0);
    // -20 dB is step 5 of the linearity table.
    change_gain(-20);
    EXPECT_TRUE(eventually_logged("set_lna_gain 0 10"));
    EXPECT_TRUE(logged("set_vga_gain 0 11"));
    EXPECT_TRUE(logged("set_mixer_gain 0 7"));
    expect_rate(RATE);
    stop_all();
    EXPECT_TRUE(logged("close 0"));
    EXPECT_TRUE(errors().empty());
    TearDown();
    SetUp();
  }
}

// Real samples at twice the rate: the tuned frequency lies at a quarter of
// the sample rate, in the direction the dispatch gives the real-input FFT.
TEST_F(LibraryReceiverRun, AirspyCarriersInRealMode) {
  add_fake("libusb1");
  add_fake("libairspy");
  AirspySettings a;
  a.real = 1;
  write_airspy_settings(a);
  constexpr int32_t RATE = 1200000;
  // No IQ_DATA among the flags: the samples are single real values.
  start_receiver(RXDEV_AIRSPY, THREAD_AIR, RATE, 0, 100.0);
  expect_streaming();
  // Type 3 is libairspy's 16-bit real format.
  EXPECT_TRUE(eventually_logged("set_sample_type 0 3"));
  // Real input at 1200000 samples per second covers 600000 Hz, and the tuned frequency stands in
  // the middle of that, at 300000.
  expect_carriers(RATE / 4.0, fft1_direction);
  expect_rate(RATE);
  EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryReceiverRun, AirspyHfCarriersAndTheAttenuator) {
  add_fake("libusb1");
  add_fake("libairspyhf");
  write_airspyhf_settings({});
  constexpr int32_t RATE = 192000;
  // DWORD_INPUT and FLOAT_INPUT go together here: the library delivers floats, which are stored as
  // 32-bit values.
  start_receiver(RXDEV_AIRSPYHF, THREAD_AIRSPYHF, RATE, IQ_DATA | DWORD_INPUT | DIGITAL_IQ | FLOAT_INPUT, 7.1);
  expect_streaming();
  EXPECT_TRUE(eventually_logged("set_freq 7100000"));
  EXPECT_TRUE(logged("set_lib_dsp 1"));
  EXPECT_TRUE(logged("set_hf_lna 1"));
  expect_carriers(RATE / 2.0);
  change_gain(-18);
  // The attenuator works in steps of 6 dB, so -18 dB is step 3.
  EXPECT_TRUE(eventually_logged("set_hf_att 3"));
  expect_rate(RATE);
  stop_all();
  EXPECT_TRUE(logged("stop"));
  EXPECT_TRUE(logged("close 0"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(LibraryReceiverRun, BladerfCarriersAtEveryResamplingFactor) {
  for (int32_t factor = 0; factor <= 2; factor++) {
    SCOPED_TRACE(factor);
    add_fake("libbladerf");
    BladerfSettings b;
    b.factor = factor;
    // Selects the sensitivity mode, on which the three gain values expected below depend.
    b.gain_mode = 1;
    write_bladerf_settings(b);
    // Each step of the factor halves the rate, as convert_bladerf_samples sums 2, then 4 pairs
    // into one. A device rate of 800000 would give 400000 for factor 1 and 200000 for factor 2.
    const int32_t rate = b.rate >> factor;
    start_receiver(RXDEV_BLADERF, THREAD_BLAD, rate, IQ_DATA, 100.0);
    expect_streaming();
    EXPECT_TRUE(eventually_logged("set_frequency 0 100000000"));
    EXPECT_TRUE(logged("set_loopback 0"));
    EXPECT_TRUE(logged("enable_module 0 1"));
    expect_carriers(rate / 2.0);
    // 6 dB in sensitivity mode.
    change_gain(6);
    EXPECT_TRUE(eventually_logged("set_rxvga1 24"));
    EXPECT_TRUE(logged("set_lna_gain 3"));
    EXPECT_TRUE(logged("set_rxvga2 3"));
    // The measured rate is compared only where no resampling lies between the device and the ring.
    if (factor == 0) expect_rate(rate);
    stop_all();
    EXPECT_TRUE(logged("deinit_stream"));
    EXPECT_TRUE(logged("close"));
    EXPECT_TRUE(errors().empty());
    TearDown();
    SetUp();
  }
}

TEST_F(LibraryReceiverRun, MiricsCarriersInEightAndSixteenBits) {
  struct Case {
    int32_t format;
    const char* name;
    int32_t flags;
  };
  // The format must agree with the flags: 8-bit samples need BYTE_INPUT, 16-bit samples go without
  // it.
  for (const Case& c : {Case{1, "504_S8", IQ_DATA | BYTE_INPUT}, Case{2, "504_S16", IQ_DATA}}) {
    SCOPED_TRACE(c.name);
    add_fake("libmirisdr");
    MiricsSettings m;
    m.format = c.format;
    write_mirics_settings(m);
    start_receiver(RXDEV_MIRICS, THREAD_MIRI, m.rate, c.flags, 100.0);
    expect_streaming();
    EXPECT_TRUE(logged(std::string("set_sample_format ") + c.name));
    EXPECT_TRUE(eventually_logged("set_center_freq 100000000"));
    expect_carriers(m.rate / 2.0);
    if (c.format == 2) expect_rate(m.rate);
    stop_all();
    // The last read, made while the stream ends, asks for exactly one transfer; its size follows
    // the block size, so it is computed and not written out.
    EXPECT_TRUE(logged("read_sync " + std::to_string(mirics_buffer_bytes())));
    EXPECT_TRUE(logged("close"));
    EXPECT_TRUE(errors().empty());
    TearDown();
    SetUp();
  }
}

}  // namespace
