/*
 * Runs the device class against a simulated driver and checks both what the caller sees and what
 * reaches the unit. A test plugs in a unit with add(), opens it, makes calls, and compares the
 * transcript of driver requests, so a missing, extra or reordered request fails it. Failures and
 * unplugging are injected through the simulator, after which the last error and the stored
 * settings are checked. The demo device and the choice of FPGA image need no unit.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/directories.h"
#include "receiver_fixture.h"

TEST_F(ReceiverTest, OpenAsksWhatTheUnitIsAndSendsTheDefaults) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = device();
  ASSERT_TRUE(d.Open(unit_path(unit).c_str()));
  EXPECT_EQ(transcript(unit), open_transcript);
  VT84RXDeviceInfo info;
  ASSERT_TRUE(d.GetDeviceInfo(&info, sizeof info));
  EXPECT_STREQ(info.DevicePath, "vt84rx-sim:0");
  EXPECT_STREQ(info.SerialNumber, "10C01000");
  // The unary plus passes a promoted copy of the field, so EXPECT_EQ binds no reference to it and
  // a small integer prints as a number.
  EXPECT_EQ(+info.Interface, 1);
  EXPECT_EQ(+info.ChannelCount, 3u);
  EXPECT_EQ(+info.DDCTypeCount, 21u);
  EXPECT_FALSE(d.GetDeviceInfo(&info, 277));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
}

TEST_F(ReceiverTest, DemoDeviceNeedsNoDriver) {
  TDevice& d = device();
  ASSERT_TRUE(d.Open(nullptr));
  VT84RXDeviceInfo info;
  ASSERT_TRUE(d.GetDeviceInfo(&info, sizeof info));
  EXPECT_EQ(+info.Interface, 255);
  EXPECT_STREQ(info.SerialNumber, "DEMO    ");
  EXPECT_TRUE(d.IsConnected());
  uint8_t eeprom[16];
  ASSERT_TRUE(d.ReadEepromCache(0, eeprom, 16));
  EXPECT_EQ(eeprom[0], 0x10);
  EXPECT_EQ(eeprom[1], 1);
  // The serial number fills bytes 8 to 15 of the cache, padded with blanks; the explicit length of
  // 8 avoids relying on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(eeprom + 8), 8), "DEMO    ");
  EXPECT_TRUE(d.SetPower(TRUE));
  BOOL on = FALSE;
  EXPECT_TRUE(d.GetPower(&on));
  EXPECT_TRUE(on);
}

// A path the device's record cannot hold, and a unit that does not say what
// it is.
TEST_F(ReceiverTest, OpenOfAPathTooLongOrAMuteUnit) {
  TDevice& d = device();
  // The length is refused before any lookup: the error is an invalid parameter, not the missing
  // file that the unknown unit below gives.
  EXPECT_FALSE(d.Open(std::string(260, 'x').c_str()));
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(d.Open("vt84rx-sim:7"));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);

  int unit = add("unit 10C01000 1 1.4");
  // The unit's answer about itself fails with 31, yet the open goes through and the interface
  // reads 0.
  vt84rx_sim_fail(unit, IOCTL_VT84RX_GET_DEVICE_INFO, 1, 31);
  ASSERT_TRUE(d.Open(unit_path(unit).c_str()));
  VT84RXDeviceInfo info;
  ASSERT_TRUE(d.GetDeviceInfo(&info, sizeof info));
  EXPECT_EQ(+info.Interface, 0);
  EXPECT_STREQ(info.SerialNumber, "");
}

TEST_F(ReceiverTest, FirstReceiverSkipsOneOpenElsewhere) {
  TDevice& d = device();
  EXPECT_FALSE(d.Open(VT84RX_FIRST_RECEIVER));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  int busy = add("unit 10C01000 1 1.4");
  int free_unit = add("unit 10C01001 1 1.4");

  platform::Vt84rxFile* elsewhere = nullptr;
  // Holds the first unit for the whole test. The next open of it fails with 5, access denied, so
  // the search has to pass over a unit that is present but cannot be opened.
  ASSERT_EQ(platform::vt84rx_driver().open(unit_path(busy), true, &elsewhere), 0u);
  platform::Vt84rxFile* second = nullptr;
  EXPECT_EQ(platform::vt84rx_driver().open(unit_path(busy), false, &second), 5u);
  ASSERT_TRUE(d.Open(VT84RX_FIRST_RECEIVER));
  VT84RXDeviceInfo info;
  d.GetDeviceInfo(&info, sizeof info);
  EXPECT_STREQ(info.SerialNumber, "10C01001");
  EXPECT_NE(transcript(free_unit).find("SET_ADC_NOISE_BLANKER_THRESHOLD"), std::string::npos);
  elsewhere->close();
}

TEST_F(ReceiverTest, SecondOpenClosesTheFirstAndResetsTheSettings) {
  int first = add("unit 10C01000 1 1.4");
  int second = add("unit 10C01001 1 1.4");
  TDevice& d = opened(first);
  ASSERT_TRUE(d.SetAttenuator(12));
  ASSERT_TRUE(d.SetLED(2));
  ASSERT_TRUE(d.SetDebugCount(1, 50));
  ASSERT_TRUE(d.Open(unit_path(second).c_str()));
  // Starting at 99 tells a getter that wrote 0 from one that wrote nothing.
  DWORD db = 99, led = 99;
  d.GetAttenuator(&db);
  d.GetLED(&led);
  EXPECT_EQ(db, 0u);
  EXPECT_EQ(led, 0u);
  EXPECT_EQ(d.channel(1).DebugCount, 3u);
  // The first unit is free again.
  platform::Vt84rxFile* file = nullptr;
  // A held unit would answer 5 here, so the 0 shows that the second open closed the first handle.
  ASSERT_EQ(platform::vt84rx_driver().open(unit_path(first), false, &file), 0u);
  file->close();
}

TEST_F(ReceiverTest, AfterUnplugSettingsAreOnlyStored) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  EXPECT_TRUE(d.IsConnected());
  vt84rx_sim_unplug(unit);
  // The first setting after the unplugging still goes to the driver, and its failure marks the
  // device as gone. From then on SetAttenuator(9) and SetPower succeed by storing their values,
  // which is why the transcript ends at the 6.
  EXPECT_FALSE(d.SetAttenuator(6));
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(d.IsConnected());
  // False is the answer to the question here, not a failed call, so the last error is success.
  EXPECT_EQ(last_error(), ERROR_SUCCESS);
  EXPECT_TRUE(d.SetAttenuator(9));
  DWORD db = 0;
  d.GetAttenuator(&db);
  EXPECT_EQ(db, 9u);
  EXPECT_TRUE(d.SetPower(TRUE));
  VT84RXDeviceInfo info;
  EXPECT_FALSE(d.GetDeviceInfo(&info, sizeof info));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(d.WriteSetting(1, FALSE));
  EXPECT_EQ(last_error(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(transcript(unit), "GET_CONNECTED\nSET_ATTENUATOR 6\n");
}

TEST_F(ReceiverTest, PowerOnUploadsOnceAndPowerOffStops) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  ASSERT_TRUE(d.SetPower(TRUE));
  ASSERT_TRUE(d.SetPower(TRUE));
  ASSERT_TRUE(d.SetPower(FALSE));
  // The second power-on adds no request: one SET_POWER 1 and one upload for two calls.
  EXPECT_EQ(transcript(unit), "SET_POWER 1\nUPLOAD_FPGA 368011 bytes\nSET_POWER 0\nSTOP_IF\n");
  EXPECT_EQ(uploaded_image(unit), "FPGA_USB_1_4 placeholder FPGA image");
}

TEST_F(ReceiverTest, FailedUploadPowersTheReceiverOffAgain) {
  int unit = add("unit 10C01000 1 1.4");
  TDevice& d = opened(unit);
  vt84rx_sim_fail(unit, IOCTL_VT84RX_UPLOAD_FPGA, 1, 31);
  EXPECT_FALSE(d.SetPower(TRUE));
  EXPECT_EQ(last_error(), 31u);
  BOOL on = TRUE;
  d.GetPower(&on);
  EXPECT_FALSE(on);
  // The failure takes back the SET_POWER 1 that came before the upload, and no STOP_IF follows as
  // it does after an ordinary power-off.
  EXPECT_EQ(transcript(unit), "SET_POWER 1\nUPLOAD_FPGA 368011 bytes\nSET_POWER 0\n");
}

// A receiver for which the library has no image used to end the host
// process; the call fails and the host goes on.
TEST_F(ReceiverTest, PowerOnOfAPcieReceiverFailsWithoutEndingTheProcess) {
  int unit = add("unit 10C01000 2 1.4");
  TDevice& d = opened(unit);
  // An end of the process in the call shows as an exit code other than 7.
  // _exit: the static objects of a process that ran other tests before
  // (the bridge launcher waits on its thread) cannot end in a forked child.
  ASSERT_EXIT(_exit(d.SetPower(TRUE) ? 1 : 7), ::testing::ExitedWithCode(7), "No FPGA firmware");
  vt84rx_sim_clear_transcript(unit);
  EXPECT_FALSE(d.SetPower(TRUE));
  EXPECT_EQ(last_error(), ERROR_NOT_SUPPORTED);
  BOOL on = TRUE;
  EXPECT_TRUE(d.GetPower(&on));
  EXPECT_FALSE(on);
  // The message of the forked child stays in the child's memory, so this process holds just the
  // one from its own call.
  EXPECT_EQ(questions, std::vector<std::string>{"Error: No FPGA firmware for PCIe receiver."});
  EXPECT_EQ(transcript(unit), "SET_POWER 1\nSET_POWER 0\n");
  EXPECT_TRUE(d.SetAttenuator(3));
}

// The version holds the major number in the high byte, so 0x0104 is 1.4. The letter's case does
// not matter: 10c01000 at 1.4 gets the image of 1.4, and 2.0 gets the same one. The version alone
// does not decide, since 09L01003 and 09l01002 get different images at 1.4.
TEST(FpgaImage, ChosenBySerialAndHardwareVersion) {
  struct Case {
    const char* serial;
    uint16_t version;
    const char* image;
  } cases[] = {
      {"09L01003", 0x0104, "FPGA_USB_OLD"},     {"09L01002", 0x0103, "FPGA_USB_OLD"},
      {"09l01002", 0x0104, "FPGA_USB_1_3_OLD"}, {"10b99999", 0x0104, "FPGA_USB_1_3_OLD"},
      {"10C01000", 0x0103, "FPGA_USB_1_3"},     {"10c01000", 0x0104, "FPGA_USB_1_4"},
      {"10C01000", 0x0200, "FPGA_USB_1_4"},     {"11A00001", 0x0102, "FPGA_USB_1_3"},
  };
  for (const Case& c : cases) EXPECT_STREQ(fpga_resource_for(c.serial, c.version), c.image) << c.serial;
}

// The developer's image beside the program replaces the carried one when
// the user says yes; a file of 5,000,000 bytes or more is not offered.
