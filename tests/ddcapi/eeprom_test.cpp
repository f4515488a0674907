/*
 * Checks EEPROM access, serial number, calibration, debug values and the diagnostic report against
 * simulated receivers. A test describes its units to the simulator in lines of text, then works on
 * a TDevice directly or on a helper object made by CreateInstance. Results are judged by the
 * return value, the last error and what the simulator kept: its transcript, its EEPROM image and
 * the last data sent to a register. Helper objects have no device until SetDevice and are released
 * at the end of their test.
 */
#include <cmath>
#include <numbers>
#include <cstring>
#include <regex>

#include "receiver_fixture.h"

namespace {

// Creates an object by its code and hands the caller a reference to release. The cast from void*
// checks nothing, so code and Interface must belong together. A failure is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value.
template <typename Interface>
Interface* made(DWORD code) {
  void* object = nullptr;
  EXPECT_TRUE(CreateInstance(code, &object));
  return static_cast<Interface*>(object);
}

}  // namespace

TEST_F(ReceiverTest, EepromRangesAreChecked) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  std::vector<uint8_t> buffer(200);
  // 8000 + 192 = 8192 is the furthest end accepted; one byte more refuses the whole range instead
  // of shortening it. Reads and writes share this limit.
  EXPECT_FALSE(d.ReadEepromCache(8000, buffer.data(), 193));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(d.ReadEepromCache(8000, buffer.data(), 192));
  EXPECT_FALSE(d.ReadEepromCache(0, nullptr, 1));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(d.WriteEepromRange(8000, buffer.data(), 193));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  // The terminator is part of the 8 bytes written, so the string comparisons below find their end
  // in the stored data.
  const char text[] = "written";
  ASSERT_TRUE(d.WriteEepromRange(4000, text, sizeof text));
  // The refused calls and the earlier cache read leave no trace; the good write is followed by a
  // read of the same range from the unit.
  EXPECT_EQ(transcript(unit), "WRITE_EEPROM 4000 8 (12 bytes)\nREAD_EEPROM 4000 8\n");
  uint8_t image[eeprom_size];
  vt84rx_sim_eeprom(unit, image);
  EXPECT_STREQ(reinterpret_cast<char*>(image + 4000), "written");
  EXPECT_TRUE(d.ReadEepromCache(4000, buffer.data(), sizeof text));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "written");
}

TEST_F(ReceiverTest, SerialNumberNeedsEightCharactersAndAReceiver) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& closed = device();
  // The length is checked before the device: seven characters give a parameter error even on a
  // closed device, and only eight get as far as the handle error.
  EXPECT_FALSE(closed.WriteSerialNumber("1234567"));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closed.WriteSerialNumber("12345678"));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  TDevice& demo = device();
  // Opening with null gives the demo device, which is open but has no unit to write to, so the
  // error differs from that of a closed device.
  demo.Open(nullptr);
  EXPECT_FALSE(demo.WriteSerialNumber("12345678"));
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  TDevice& d = opened(unit);
  ASSERT_TRUE(d.WriteSerialNumber("12345678"));
  uint8_t serial[8];
  // The number lies at offset 8 as eight bytes without a terminator, so the string is built with
  // an explicit length.
  d.ReadEepromCache(8, serial, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), "12345678");
}

TEST_F(ReceiverTest, CalibrationIsSentInThousandthsOfAPpm) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  // The value is cut towards zero, not rounded: 0.0015 ppm is 1.5 thousandths and goes out as 1,
  // and -0.0019 goes out as -1, not -2.
  struct Case {
    double ppm;
    int32_t sent;
  } cases[] = {{0.0015, 1}, {-2.5, -2500}, {1.9999, 1999}, {0.0, 0}, {-0.0019, -1}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d.SendCalibrationPpm(c.ppm, TRUE)) << c.ppm;
    std::vector<uint8_t> sent = register_of(unit, IOCTL_VT84RX_SET_CALIBRATION);
    int32_t value;
    memcpy(&value, sent.data(), 4);
    EXPECT_EQ(value, c.sent) << c.ppm;
    // Starts at a value no case expects, so a query that succeeds without writing its result is
    // noticed. What comes back is the value sent: 0.0015 reads as 0.001.
    double back = 99;
    ASSERT_TRUE(d.QueryCalibrationPpm(&back));
    EXPECT_DOUBLE_EQ(back, c.sent * 0.001) << c.ppm;
  }
  // 1e10 ppm would be 1e13 thousandths, far outside the 32-bit integer that is sent.
  EXPECT_FALSE(d.SendCalibrationPpm(1e10, FALSE));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(d.WriteSetting(7, TRUE));
  // Setting number and flag travel as two 4-byte words, low byte first.
  EXPECT_EQ(register_of(unit, IOCTL_VT84RX_WRITE_SETTING), (std::vector<uint8_t>{7, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(ReceiverTest, EepromAndDebugObjectsWithoutADevice) {
  auto* eeprom = made<IVT84RXEEPROM>(VT84RX_CREATE_EEPROM);
  auto* debug = made<IVT84RXDebug>(VT84RX_CREATE_DEBUG);
  uint8_t byte;
  double value;
  DWORD count;
  // Collected in one list so that a single loop can check the error word straight after each call,
  // before another call can change it.
  std::vector<std::function<BOOL()>> calls = {
      [&] { return eeprom->Read(0, &byte, 1); },
      [&] { return eeprom->Write(0, &byte, 1); },
      [&] { return eeprom->SetSerialNumber("12345678"); },
      [&] { return eeprom->WriteSetting(1, FALSE); },
      [&] { return eeprom->SetCalibration(1.0, FALSE); },
      [&] { return eeprom->GetCalibration(&value); },
      [&] { return debug->SetDebugCutoff(0, 1.0); },
      [&] { return debug->GetDebugCutoff(0, &value); },
      [&] { return debug->SetDebugCount(0, 1); },
      [&] { return debug->GetDebugCount(0, &count); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_FALSE(calls[i]()) << i;
    EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE) << i;
  }
  EXPECT_EQ(eeprom->GetDevice(), nullptr);
  eeprom->Release();
  debug->Release();
}

TEST_F(ReceiverTest, DebugValuesAreClampedPerChannel) {
  TDevice& d = device();
  auto* debug = made<IVT84RXDebug>(VT84RX_CREATE_DEBUG);
  debug->SetDevice(&d);
  // An object whose device is set but not open fails with the same error as one with no device at
  // all.
  EXPECT_FALSE(debug->SetDebugCount(0, 5));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  d.Open(nullptr);
  EXPECT_FALSE(debug->SetDebugCount(3, 5));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  // Counts outside 1 to 201 are moved to the nearer end and the call still succeeds, so a caller
  // learns the value in force only by reading it back.
  struct Case {
    DWORD count;
    DWORD stored;
  } counts[] = {{0, 1}, {500, 201}, {201, 201}, {7, 7}};
  for (const Case& c : counts) {
    ASSERT_TRUE(debug->SetDebugCount(2, c.count));
    DWORD stored = 0;
    ASSERT_TRUE(debug->GetDebugCount(2, &stored));
    EXPECT_EQ(stored, c.stored) << c.count;
  }
  // Cut-offs are held within 0.1 to 500 in the same way. The case of 50 must stay last, since the
  // checks after the loop expect it to be the one in force.
  struct Cutoff {
    double hz;
    double stored;
  } cutoffs[] = {{1000, 500}, {0.01, 0.1}, {50, 50}};
  for (const Cutoff& c : cutoffs) {
    ASSERT_TRUE(debug->SetDebugCutoff(1, c.hz));
    double stored = 0;
    ASSERT_TRUE(debug->GetDebugCutoff(1, &stored));
    EXPECT_EQ(stored, c.stored) << c.hz;
  }
  // The coefficient follows the stored cut-off: exp(-2 pi x 50 / 25000) is about 0.9875.
  EXPECT_FLOAT_EQ(d.channel(1).SmoothingCoefficient, std::exp(-2 * std::numbers::pi * 50 / 25000.0));
  // No cutoff at all leaves the one set.
  EXPECT_FALSE(debug->SetDebugCutoff(1, std::nan("")));
  // NaN compares false with both limits, so it is refused with an error instead of being moved to
  // one of them.
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  double stored = 0;
  debug->GetDebugCutoff(1, &stored);
  EXPECT_EQ(stored, 50.0);
  debug->Release();
}

// One good unit, one open elsewhere, one that does not say what it is.
TEST_F(ReceiverTest, ReportOnEveryReceiverPresent) {
  add("unit 10C01000 1 1.4 1000000500");
  int busy = add("unit 10C01001 1 1.4");
  int mute = add("unit 10C01002 2 1.3 999999000");
  // Holding this unit open makes the report's own attempt fail with error 5; the report notes it
  // and goes on to the next unit.
  platform::Vt84rxFile* elsewhere = nullptr;
  ASSERT_EQ(platform::vt84rx_driver().open(unit_path(busy), true, &elsewhere), 0u);
  // Error 31 shows up as 0000001F. The failed query costs the section its serial number and
  // interface, but versions and calibration still follow.
  vt84rx_sim_fail(mute, IOCTL_VT84RX_GET_DEVICE_INFO, 2, 31);
  auto* diag = made<IVT8XRXDiag>(VT84RX_CREATE_DIAG);
  // A null buffer of size 0 asks for the length, which leaves out the terminator. The second call
  // therefore passes one byte more; a std::string has room for that zero behind its last
  // character.
  std::string report(diag->GetReport(nullptr, 0), '\0');
  EXPECT_EQ(diag->GetReport(report.data(), static_cast<DWORD>(report.size() + 1)), static_cast<int>(report.size()));
  // The library's path depends on where it was built. The dot does not match a line end, so the
  // replacement stays within that one line.
  report = std::regex_replace(report, std::regex("Path:    .*\n"), "Path:    (library)\n");
  // The clock in the unit text gives the calibration: 1000000500 is 500 parts in 1e9 too many, or
  // 0.500 ppm, and 999999000 is 1000 too few, or -1.000 ppm.
  EXPECT_EQ(report,
            "VT84RXAPI diagnostic report - begin\n"
            "\n"
            "Path:    (library)\n"
            "Version: 0.1.0.0\n"
            "\n"
            "1. receiver\n"
            "    Device path:    vt84rx-sim:0\n"
            "    Serial number:  10C01000\n"
            "    Interface:      USB\n"
            "    EEPROM version: 1.0\n"
            "    HW version:     1.4\n"
            "    FW version:     1.2\n"
            "    Calibration:    0.500 ppm\n"
            "\n"
            "2. receiver\n"
            "    Device path:    vt84rx-sim:1\n"
            "    Failed to open receiver [00000005].\n"
            "\n"
            "3. receiver\n"
            "    Device path:    vt84rx-sim:2\n"
            "    Device info query failed [0000001F].\n"
            "    EEPROM version: 1.0\n"
            "    HW version:     1.3\n"
            "    FW version:     1.2\n"
            "    Calibration:    -1.000 ppm\n"
            "\n"
            "Total receivers found: 3\n"
            "\n"
            "VT84RXAPI diagnostic report - end\n");
  elsewhere->close();
  diag->Release();
}

TEST_F(ReceiverTest, ReportIntoASmallBuffer) {
  auto* diag = made<IVT8XRXDiag>(VT84RX_CREATE_DIAG);
  std::string whole(4096, '\0');
  int length = diag->GetReport(whole.data(), static_cast<DWORD>(whole.size()));
  whole.resize(static_cast<size_t>(length));
  char buffer[100];
  // Filled with a visible character so that a missing terminator would spoil the comparison below.
  memset(buffer, '#', sizeof buffer);
  // The full length is returned even when the text is cut, which lets a caller detect it: 100
  // bytes take 99 characters and the terminator.
  EXPECT_EQ(diag->GetReport(buffer, sizeof buffer), length);
  EXPECT_EQ(std::string(buffer), whole.substr(0, 99));
  EXPECT_NE(whole.find("No VT84RX receiver found.\n"), std::string::npos);
  char untouched = '#';
  // With size 0 not even a terminator may be written, although the pointer is not null.
  EXPECT_EQ(diag->GetReport(&untouched, 0), length);
  EXPECT_EQ(untouched, '#');
  diag->Release();
}
