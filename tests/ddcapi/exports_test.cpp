/*
 * Checks what the library offers to its callers: flat functions that work on integer handles, the
 * objects CreateInstance makes, and the symbols the shared library exports. The ReceiverTest cases
 * call the functions in this process on simulated units and look at the error word after a call.
 * The VT84RXAPILibrary cases run nm or a C client as child processes on the built library and
 * compare the text they print.
 */
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "receiver_fixture.h"

namespace {

// Runs a shell command and returns its standard output. The exit status is dropped and a pipe that
// cannot be opened gives an empty string, so a failed command shows only as text that does not
// match. Standard error is not captured.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  return text;
}

// A file that cannot be opened reads as empty text, so a missing golden file appears as a mismatch
// and not as an error of its own.
std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string library_path = std::string(TAMREL_LIB_DIR) + "/libVT84RXAPI.so";

}  // namespace

TEST_F(ReceiverTest, DeviceListFillsWholeRecordsOnly) {
  for (int i = 0; i < 5; ++i) add("unit 10C0100" + std::to_string(i) + " 1 1.4");
  VT84RXDeviceInfo records[5] = {};
  // A record takes 278 bytes. Null with size 0 asks for the number of units, null with a size is
  // an error, and a buffer too small for one record is a success with none written. 3 x 278 + 277
  // = 1111 bytes still take only three.
  struct Case {
    VT84RXDeviceInfo* buffer;
    DWORD size;
    int result;
    DWORD error;
  } cases[] = {
      {nullptr, 0, 5, ERROR_SUCCESS},
      {nullptr, 278, -1, ERROR_INVALID_PARAMETER},
      {records, 277, 0, ERROR_SUCCESS},
      {records, 3 * 278, 3, ERROR_SUCCESS},
      {records, 3 * 278 + 277, 3, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDeviceList(c.buffer, c.size), c.result) << c.size;
    // Success is expected to reset the error word too: the case after the refused one must read
    // ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), c.error) << c.size;
  }
  EXPECT_STREQ(records[2].SerialNumber, "10C01002");
  EXPECT_STREQ(records[2].DevicePath, "vt84rx-sim:2");
  // The fourth record is still zero after the case with 277 spare bytes, so no part of a record
  // was written there.
  EXPECT_STREQ(records[3].SerialNumber, "");
}

TEST_F(ReceiverTest, EnumerationLeavesOutUnitsInUseOrMute) {
  int in_use = add("unit 10C01000 1 1.4");
  int mute = add("unit 10C01001 1 1.4");
  add("unit 10C01002 1 1.4");
  TDevice& d = opened(in_use);
  vt84rx_sim_fail(mute, IOCTL_VT84RX_GET_DEVICE_INFO, 1, 31);
  IVT84RXDeviceEnumerator* enumerator = nullptr;
  ASSERT_TRUE(CreateInstance(VT84RX_CREATE_DEVICE_ENUMERATOR, reinterpret_cast<void**>(&enumerator)));
  // The new enumerator already holds a list without a call to Enumerate. Of the three units one is
  // open here and one fails its info query, which leaves the third at index 0.
  ASSERT_EQ(enumerator->GetCount(), 1u);
  VT84RXDeviceInfo info;
  ASSERT_TRUE(enumerator->GetInfo(0, &info, sizeof info));
  EXPECT_STREQ(info.SerialNumber, "10C01002");
  EXPECT_FALSE(enumerator->GetInfo(1, &info, sizeof info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One byte less than a record is refused; unlike GetDeviceList, this call has no partial
  // success.
  EXPECT_FALSE(enumerator->GetInfo(0, &info, 277));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  d.Close();
  // The first unit is free again and the simulated failure no longer applies, so a new enumeration
  // finds all three.
  ASSERT_TRUE(enumerator->Enumerate());
  EXPECT_EQ(enumerator->GetCount(), 3u);
  enumerator->Release();
}

TEST_F(ReceiverTest, OpenDeviceBySerialNumber) {
  add("unit 10C01000 1 1.4");
  add("unit 10C01001 1 1.4");
  int handle = OpenDevice("10C01001");
  ASSERT_EQ(handle, 0);
  VT84RXDeviceInfo info;
  ASSERT_TRUE(GetDeviceInfo(handle, &info, sizeof info));
  EXPECT_STREQ(info.DevicePath, "vt84rx-sim:1");
  // Serial numbers are compared with regard to case.
  EXPECT_EQ(OpenDevice("10c01001"), -1);
  EXPECT_EQ(GetLastError(), ERROR_BAD_UNIT);
  // The demo device cannot be had by a serial number; null opens it, as below.
  EXPECT_EQ(OpenDevice("DEMO    "), -1);
  EXPECT_EQ(GetLastError(), ERROR_BAD_UNIT);
  // In use here, so no longer listed.
  EXPECT_EQ(OpenDevice("10C01001"), -1);
  EXPECT_EQ(GetLastError(), ERROR_BAD_UNIT);
  int demo = OpenDevice(nullptr);
  EXPECT_EQ(demo, 1);
  EXPECT_TRUE(CloseDevice(handle));
  EXPECT_TRUE(CloseDevice(demo));
  // A handle is dead once closed, so closing it a second time is an error and not a quiet success.
  EXPECT_FALSE(CloseDevice(demo));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ReceiverTest, HandlesAreTheLowestFree) {
  std::vector<int> handles;
  // Handles run from 0 to 63, so the 65th open fails although demo devices need no hardware.
  for (int i = 0; i < 64; ++i) handles.push_back(OpenDevice(nullptr));
  EXPECT_EQ(handles.back(), 63);
  EXPECT_EQ(OpenDevice(nullptr), -1);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
  // With all the others taken, 5 is the only free handle and must be given out again.
  ASSERT_TRUE(CloseDevice(5));
  EXPECT_EQ(OpenDevice(nullptr), 5);
  for (int handle : {64, -1, 1000}) {
    EXPECT_FALSE(SetAttenuator(handle, 3)) << handle;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << handle;
  }
  for (int handle = 0; handle < 64; ++handle) CloseDevice(handle);
  // A handle within the range but without a device gives the same error as one outside it.
  EXPECT_FALSE(SetAttenuator(5, 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ReceiverTest, CreateInstanceMakesEachObject) {
  struct Case {
    DWORD code;
    BOOL made;
    DWORD error;
  } cases[] = {
      {VT84RX_CREATE_DEVICE_ENUMERATOR, TRUE, ERROR_SUCCESS}, {VT84RX_CREATE_DEVICE, TRUE, ERROR_SUCCESS},
      {VT84RX_CREATE_EEPROM, TRUE, ERROR_SUCCESS},            {VT84RX_CREATE_DEBUG, TRUE, ERROR_SUCCESS},
      {VT84RX_CREATE_DIAG, TRUE, ERROR_SUCCESS},              {0x1234, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null expected after an unknown code must have been
    // written by CreateInstance.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance(c.code, &object), c.made) << c.code;
    EXPECT_EQ(GetLastError(), c.error) << c.code;
    EXPECT_EQ(object != nullptr, c.made != FALSE) << c.code;
    // Whatever was made is released through the common base. The cast from void* relies on that
    // base lying at the very address CreateInstance returned.
    if (object) static_cast<IVT84RXCounted*>(object)->Release();
  }
  EXPECT_FALSE(CreateInstance(VT84RX_CREATE_DEVICE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A device and its EEPROM object used only through their interfaces.
TEST_F(ReceiverTest, ObjectsWorkThroughTheirInterfaces) {
  int unit = add("unit 10C01000 1 1.4 1000000500");
  IVT84RXDevice* device = nullptr;
  IVT84RXEEPROM* eeprom = nullptr;
  ASSERT_TRUE(CreateInstance(VT84RX_CREATE_DEVICE, reinterpret_cast<void**>(&device)));
  ASSERT_TRUE(CreateInstance(VT84RX_CREATE_EEPROM, reinterpret_cast<void**>(&eeprom)));
  EXPECT_FALSE(device->IsOpen());
  ASSERT_TRUE(device->Open(VT84RX_FIRST_RECEIVER));
  ASSERT_TRUE(eeprom->SetDevice(device));
  EXPECT_EQ(eeprom->GetDevice(), device);
  device->Release();  // the EEPROM object keeps it
  uint8_t serial[8];
  ASSERT_TRUE(eeprom->Read(8, serial, 8));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), "10C01000");
  ASSERT_TRUE(eeprom->SetSerialNumber("10C01099"));
  VT84RXDeviceInfo info;
  // The device is used after its own reference was released, so the EEPROM object must not be
  // released before this. The new serial number shows without opening the device again.
  ASSERT_TRUE(device->GetDeviceInfo(&info, sizeof info));
  EXPECT_STREQ(info.SerialNumber, "10C01099");
  double ppm = 0;
  ASSERT_TRUE(eeprom->GetCalibration(&ppm));
  EXPECT_DOUBLE_EQ(ppm, 0.5);
  EXPECT_NE(transcript(unit).find("SET_SERIAL_NUMBER 10C01099"), std::string::npos);
  eeprom->Release();
}

// Only the flat functions and the error word leave the library.
TEST(VT84RXAPILibrary, ExportsTheFlatFunctionsOnly) {
  // nm lists the dynamic symbols the library itself defines, with the name in the third column.
  std::istringstream listed(output_of("nm -D --defined-only " + library_path + " | awk '{print $3}'"));
  std::set<std::string> exported;
  for (std::string name; listed >> name;) exported.insert(name);
// Turns each entry of the operation list into a string and a comma, so a new operation enters the
// expected set by itself; only the count below needs changing. The seven names written out and 87
// operations make 94.
#define NAME_OF(name, parameters, arguments) #name,
  std::set<std::string> expected = {"CreateInstance", "GetDeviceList", "OpenDevice", "CloseDevice", "SetCallbacks",
                                    "IsDeviceConnected", "GetLastError", VT84RX_DEVICE_OPERATIONS(NAME_OF)};
#undef NAME_OF
  EXPECT_EQ(expected.size(), 94u);
  EXPECT_EQ(exported, expected);
}

// A C client on three units: list, open by serial, callbacks, power on,
// settings, power off, close; each unit got the image its serial number
// and hardware version choose.
TEST(VT84RXAPILibrary, CClientRunsTheUsualOrder) {
  const std::string units = testing::TempDir() + "vt84rx_units.txt";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the client reads it.
  std::ofstream(units) << "unit 09L01003 1 1.4\n"
                          "unit 10C01000 1 1.3 1000000500 1000:3 30000:-3\n"
                          "unit 11A00007 1 1.4\n";
  // The variables stand before the command and so apply to the client alone, not to this process.
  std::string command = "TAMREL_VT84RX_DRIVER=" + sim_library + " TAMREL_VT84RX_SIM=" + units + " " +
                        VT84RX_C_CLIENT + " " + library_path + " 09L01003 10C01000 11A00007";
  EXPECT_EQ(output_of(command), file_text(std::string(TAMREL_SOURCE_DIR) + "/tests/ddcapi/golden/c_client.txt"));
}

// Without a driver library, or with one that does not load, no receiver
// is found.
TEST(VT84RXAPILibrary, BuiltInDriverFindsNoReceiver) {
  // The first form removes the variable in case the test run inherited it.
  for (std::string environment : {"env -u TAMREL_VT84RX_DRIVER ", "TAMREL_VT84RX_DRIVER=/nonexistent/driver.so "}) {
    std::string command = environment + VT84RX_C_CLIENT + " " + library_path + " 10C01000 2>/dev/null";
    // All 94 functions are still bound: a missing driver leaves the library usable and the device
    // list empty.
    EXPECT_EQ(output_of(command),
              "bound 94 functions\n"
              "GetDeviceList: 0 present, 0 listed:\n"
              "OpenDevice(10C01000) = -1\n")
        << environment;
  }
}
