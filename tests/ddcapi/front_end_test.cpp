/*
 * Opens simulated units described by a line of text and checks what a device stores, sends and
 * computes for them. A setting is followed on two paths: the getter shows the stored value, while
 * the simulator's register or transcript shows what went out. Opening a unit through the fixture
 * clears its transcript, so later entries come from the test's own calls. Compensation runs the
 * other way, from the points in the EEPROM through the device into an array of bins.
 */
#include <cmath>
#include <cstring>

#include "receiver_fixture.h"

namespace {

// Lays out the low `width` bytes of each word, lowest byte first, as the requests carry them:
// 0x7FFB at width 2 gives FB 7F. The width must not exceed 4, since shifting a 32-bit word by 32
// or more is undefined.
std::vector<uint8_t> bytes_of(std::initializer_list<uint32_t> words, int width) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : words)
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  return bytes;
}

}  // namespace

// Each setter: the value given, the value stored, and the request's input.
TEST_F(ReceiverTest, SettersStoreWhatTheReceiverWasSent) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  struct Case {
    const char* name;
    std::function<BOOL()> set;
    std::function<uint32_t()> get;
    uint32_t stored;
    uint32_t code;
    std::vector<uint8_t> sent;
  } cases[] = {
      {"attenuator 7", [&] { return d.SetAttenuator(7); }, [&] { DWORD v; d.GetAttenuator(&v); return v; }, 6,
       IOCTL_VT84RX_SET_ATTENUATOR, bytes_of({6}, 4)},
      {"attenuator 100", [&] { return d.SetAttenuator(100); }, [&] { DWORD v; d.GetAttenuator(&v); return v; }, 21,
       IOCTL_VT84RX_SET_ATTENUATOR, bytes_of({21}, 4)},
      {"dithering 5", [&] { return d.SetDithering(5); }, [&] { BOOL v; d.GetDithering(&v); return uint32_t(v); }, 1,
       IOCTL_VT84RX_SET_DITHERING, bytes_of({1, 1}, 4)},
      {"MW filter on", [&] { return d.SetMWFilter(TRUE); }, [&] { BOOL v; d.GetMWFilter(&v); return uint32_t(v); },
       1, IOCTL_VT84RX_SET_PRESELECTOR, bytes_of({0x3FFF, 0x7FFB}, 2)},
      {"LED 2", [&] { return d.SetLED(2); }, [&] { DWORD v; d.GetLED(&v); return v; }, 2, IOCTL_VT84RX_SET_LED,
       bytes_of({2}, 1)},
      {"inverted", [&] { return d.SetInverted(TRUE); }, [&] { BOOL v; d.GetInverted(&v); return uint32_t(v); }, 1,
       IOCTL_VT84RX_SET_INVERTED, bytes_of({1}, 4)},
      {"blanker", [&] { return d.SetADCNoiseBlanker(TRUE); },
       [&] { BOOL v; d.GetADCNoiseBlanker(&v); return uint32_t(v); }, 1, IOCTL_VT84RX_SET_ADC_NOISE_BLANKER,
       bytes_of({1}, 4)},
      {"threshold 0x8001", [&] { return d.SetADCNoiseBlankerThreshold(0x8001); },
       [&] { WORD v; d.GetADCNoiseBlankerThreshold(&v); return uint32_t(v); }, 0x7FFF,
       IOCTL_VT84RX_SET_ADC_NOISE_BLANKER_THRESHOLD, bytes_of({0x7FFF}, 2)},
  };
  // The cases share one device and run in order, so the second attenuator case replaces the 6 of
  // the first with 21.
  for (Case& c : cases) {
    EXPECT_TRUE(c.set()) << c.name;
    EXPECT_EQ(c.get(), c.stored) << c.name;
    EXPECT_EQ(register_of(unit, c.code), c.sent) << c.name;
  }
  // The stored values again (all but the first attenuator case) go out
  // only for the LED.
  vt84rx_sim_clear_transcript(unit);
  // Starts at 1 because the device now holds 21: case 0 would change it to 6 and send that, and
  // case 1 would then have to send 21 again.
  for (size_t i = 1; i < std::size(cases); ++i) cases[i].set();
  EXPECT_EQ(transcript(unit), "SET_LED 2\n");
}

TEST_F(ReceiverTest, FailedSettingKeepsTheOldValue) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  // 31 is the error these requests end with, and it has to reach last_error() unchanged.
  vt84rx_sim_fail(unit, IOCTL_VT84RX_SET_ATTENUATOR, 1, 31);
  vt84rx_sim_fail(unit, IOCTL_VT84RX_SET_PRESELECTOR, 1, 31);
  EXPECT_FALSE(d.SetAttenuator(9));
  EXPECT_EQ(last_error(), 31u);
  EXPECT_FALSE(d.SetMWFilter(TRUE));
  EXPECT_EQ(last_error(), 31u);
  // The start values differ from the expected ones, so a getter that leaves its output untouched
  // fails the test too.
  DWORD db = 99;
  BOOL mw = TRUE;
  d.GetAttenuator(&db);
  d.GetMWFilter(&mw);
  EXPECT_EQ(db, 0u);
  EXPECT_FALSE(mw);
}

// On a closed device a bad argument must be reported as such, and only a call with good arguments
// gets as far as the invalid handle. The calls come in pairs to show both answers.
TEST_F(ReceiverTest, ArgumentsAreCheckedBeforeTheDevice) {
  TDevice& closed = device();
  DWORD value;
  EXPECT_FALSE(closed.SetLED(3));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.GetAttenuator(nullptr));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.GetAttenuator(&value));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(closed.SetAttenuator(3));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  VT84RXDDCInfo info;
  // 21 is the first type past the table, whose type 20 is still accepted in the next test.
  EXPECT_FALSE(closed.GetDDCInfo(21, &info));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.GetDDCInfo(0, &info));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  float values[4];
  EXPECT_FALSE(closed.GetSpectrumCompensation(15000000, 0, values, 4));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.GetSpectrumCompensation(15000000, 1000, values, 4));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(ReceiverTest, DdcTypesComeFromTheTable) {
  TDevice& d = device();
  // A closed device would refuse GetDDCInfo with an invalid handle; opening without a path is
  // enough to read the table.
  d.Open(nullptr);
  VT84RXDDCInfo info;
  struct Case {
    DWORD type, rate, bandwidth;
  } cases[] = {{0, 25000, 20000}, {5, 80000, 64000}, {18, 1666667, 1250000}, {20, 2500000, 2000000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d.GetDDCInfo(c.type, &info));
    // The unary plus passes a plain value, because the macro takes references and those cannot
    // bind to a member of a packed structure.
    EXPECT_EQ(+info.SampleRate, c.rate);
    EXPECT_EQ(+info.Bandwidth, c.bandwidth);
    EXPECT_EQ(+info.BitsPerSample, 32u);
  }
}

// The calibration points of the EEPROM line the bins up with them.
TEST_F(ReceiverTest, SpectrumCompensationFollowsThePoints) {
  // Points are kHz and thirds of a dB, added to a base of 6 dB. In the first case the span is 10
  // to 20 MHz and the four bins lie at 10, 12.5, 15 and 17.5 MHz, the upper edge left out. 9 gives
  // 6 + 3 = 9 dB at 10 MHz and 18 gives 12 dB at 20 MHz, so the curve climbs 0.75 dB per bin.
  struct Case {
    const char* unit;
    UINT64 centre;
    DWORD width;
    std::vector<float> expected;
  } cases[] = {
      {"unit 10C01000 1 1.4 1000000000 10000:9 20000:18", 15000000, 10000000, {9.0f, 9.75f, 10.5f, 11.25f}},
      {"unit 10C01000 1 1.4", 15000000, 10000000, {6, 6, 6, 6}},
      {"unit 10C01000 1 1.4 1000000000 10000:-3", 15000000, 10000000, {5, 5, 5, 5}},
      // All points above the span, or below it: flat at the nearest one.
      {"unit 10C01000 1 1.4 1000000000 30000:3 40000:6", 15000000, 10000000, {7, 7, 7, 7}},
      {"unit 10C01000 1 1.4 1000000000 1000:3 2000:6", 15000000, 10000000, {8, 8, 8, 8}},
  };
  for (const Case& c : cases) {
    vt84rx_sim_reset();
    TDevice& d = opened(add(c.unit));
    std::vector<float> values(c.expected.size());
    ASSERT_TRUE(d.GetSpectrumCompensation(c.centre, c.width, values.data(), static_cast<DWORD>(values.size())));
    // Exact comparison works because the expected values are multiples of a quarter, which a float
    // holds without rounding.
    EXPECT_EQ(values, c.expected) << c.unit;
    // An inverted spectrum runs from high to low frequency, so the bins are expected mirrored:
    // 11.25 first and 9 last. The flat cases read the same both ways.
    d.SetInverted(TRUE);
    d.GetSpectrumCompensation(c.centre, c.width, values.data(), static_cast<DWORD>(values.size()));
    EXPECT_EQ(values, std::vector<float>(c.expected.rbegin(), c.expected.rend())) << c.unit;
  }
}

TEST_F(ReceiverTest, CompensationPointsMustFitTheEeprom) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  float value;
  // The points start with a two-byte count at offset 256 and take three bytes each. In an EEPROM
  // of 8192 bytes that leaves 7936: 2644 points need 7934 and fit, 2645 need 7937 and do not. The
  // oversized count is ignored as a whole, leaving the base of 6 dB, although the write itself
  // succeeds.
  for (uint16_t count : {uint16_t{2645}, uint16_t{2644}}) {
    std::vector<uint8_t> image(eeprom_size - 256, 0);
    image[0] = count & 0xFF;
    image[1] = static_cast<uint8_t>(count >> 8);
    // The second condition stops the fill inside the image, since the last byte of point 2645
    // would be at index 7936, one past the end.
    for (size_t i = 0; i < count && 2 + 3 * i + 2 < image.size(); ++i) image[2 + 3 * i + 2] = 0xFD;  // -1 dB
    ASSERT_TRUE(d.WriteEepromRange(256, image.data(), static_cast<WORD>(image.size())));
    ASSERT_TRUE(d.GetSpectrumCompensation(15000000, 1000, &value, 1));
    EXPECT_EQ(value, count == 2645 ? 6.0f : 5.0f) << count;
  }
}

TEST_F(ReceiverTest, DemoDeviceCompensatesNothing) {
  TDevice& d = device();
  d.Open(nullptr);
  d.SetAttenuator(21);
  // Filled with ones so that the zeros must have been written by the call.
  float values[3] = {1, 1, 1};
  ASSERT_TRUE(d.GetSpectrumCompensation(15000000, 1000, values, 3));
  EXPECT_EQ(std::vector<float>(values, values + 3), std::vector<float>(3, 0.0f));
}
