// The HVX-R4 plug-in's state: plain records shared by its device layer,
// tuning, streaming and entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "drivers/extio_types.h"
#include "extio_hvx/build_parameters.h"
#include "extio_hvx/usb_layer.h"

namespace hvx {

constexpr uint16_t HVXR4_VENDOR_ID = 0x1721;
constexpr const char* HVXR4_INTERFACE_GUID = "{5DF66425-2A8E-440D-AD8B-B9E92141F867}";
constexpr int32_t PRODUCT_ID_SLOTS = 10;
extern const uint16_t Hvxr4ProductIds[PRODUCT_ID_SLOTS];
constexpr uint32_t NOMINAL_CLOCK = 61440000;
constexpr int32_t DEVICE_ID_BYTES = 32;
constexpr int32_t CONTROL_CALLBACK_COUNT = 49152;

enum Hvxr4ErrorCode : uint8_t {
  ERR_NONE = 0,
  ERR_WINUSB = 4,
  ERR_CONTROL_TRANSFER = 5,
  ERR_FPGA_LOAD = 7,
  ERR_FRONTEND_REQUEST = 8,
  ERR_REGISTER_WRITE = 9,
  ERR_TUNE = 11,
  ERR_NO_MEMORY = 12,
  ERR_CREATE_EVENT = 13,
  ERR_EEPROM = 14,
};

enum Hvxr4Request : uint8_t {
  REQ_EEPROM = 0xA2,
  REQ_FPGA_BEGIN = 0xE3,
  REQ_FPGA_DATA = 0xE4,
  REQ_FPGA_END = 0xE5,
  REQ_POSTLOAD_B = 0xE8,
  REQ_STREAM_START = 0xE9,
  REQ_REGISTER_WRITE = 0xEA,
  REQ_POSTLOAD_A = 0xEB,
  REQ_NCO = 0xF2,
  REQ_EXT_IO = 0xF6,
  REQ_FRONTEND_SWITCH = 0xF7,
  REQ_STATUS = 0xF8,
  REQ_SWITCH1_STATE = 0xF9,
  REQ_FIRMWARE_VERSION = 0xFF,
};

enum Hvxr4EepromMap : uint16_t {
  EEPROM_DEVICE_ID = 0x4000,
  EEPROM_CLOCK_OFFSET = 0x4020,
  EEPROM_CLOCK_CORRECTION = 0x4024,
  EEPROM_CALIBRATION_1 = 0x4028,  // values 2 to 5 follow every 4 bytes
  EEPROM_SPARE_BYTES = 0x404C,
};

enum OpenResult : int32_t {
  OPEN_OK = 0,
  OPEN_FAILED = -1,
  OPEN_NO_DEVICE = -2,
  OPEN_IDENTITY_MISMATCH = -3,
  OPEN_ACCESS_DENIED = -4,
};

struct PipeInfo {
  uint8_t id;
  uint16_t max_packet;
  uint8_t interval;
  uint32_t policies[9];
};

struct DeviceState {
  UsbDevice* device;  // the device file and the claimed interface; null when none
  PipeInfo bulk_in;
  PipeInfo bulk_out;
  int32_t open_result = OPEN_NO_DEVICE;
  bool open;
  uint16_t remembered_vid;
  uint16_t remembered_pid;
  unsigned char* remembered_id;  // DEVICE_ID_BYTES on the heap, or null
  bool open_any_device;
  float firmware_version;
  double calibration[5];
  int32_t clock_offset;
  int32_t clock_correction;
  uint8_t switch1_setting;
};

struct TuningState {
  uint32_t lo_hz = 9000;
  bool correction_on;
  uint32_t clock = NOMINAL_CLOCK;
  uint32_t nco_word;
};

struct FrontEndState {
  uint8_t flags;  // FrontEndFlags
  std::atomic<double> gain{1.0};
  uint8_t ext_io_byte;
  // Held while the device is open; the later revision keeps them as constants.
  const uint8_t* register_table;
  const uint8_t* ext_io_set_masks;
  const uint8_t* ext_io_clear_masks;
};

struct StreamState {
  std::atomic<bool> run{false};
  std::atomic<bool> stopping{false};  // a StopHW is at work (later revision)
  bool closed_by_close;               // CloseHW stopped the stream itself (later revision)
  std::thread reader;
  int32_t slot_index;
  int32_t slot_offset;
  std::atomic<bool> swap_iq{false};
  float scale32;
  float scale16;
  std::atomic<uint8_t> device_status{0};
  int32_t counters[2];
  float control_iq_offset;
  int32_t control_count;
};

extern std::atomic<int32_t> CallbackMode;
extern std::atomic<uint8_t> error_code;  // Hvxr4ErrorCode: the last error
extern ExtioCallback host_callback;
extern ExtioCallbackOnyr control_callback;
extern DeviceState device_state;
extern TuningState tuning;
extern FrontEndState front_end;
extern StreamState stream;

inline void set_error(Hvxr4ErrorCode code) { error_code.store(code, std::memory_order_relaxed); }

// The device layer.
bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length, unsigned char* buffer,
              uint8_t* count);
bool VendorOut(uint8_t request, uint16_t value, uint16_t length, const unsigned char* data, uint8_t* count);
bool ReadEepromBytes(unsigned char* buffer, uint16_t address, uint16_t n, uint8_t* count);
bool WriteEepromBytes(const unsigned char* data, uint16_t address, uint16_t n, uint8_t* count);
float ReadFirmwareVersion();
uint8_t ReadSwitch1State();
bool SetFrontEndSwitch(uint8_t switch_number, uint8_t value);
int32_t ReadCalibrationValue(int32_t slot);
int32_t WriteCalibrationValue(int32_t slot, float value);
bool StoreDeviceId(uint16_t vid, uint16_t pid, const unsigned char* block);
bool UploadFpgaImage();
bool OpenDevice();
void CloseDevice();
// A one-byte IN request that must echo its own code.
bool EchoRequest(uint8_t request, uint16_t value, uint16_t index);

// Tuning and the front end.
bool ProgramRegisters();
bool WriteRegisterCommand(uint8_t register_number, uint8_t value);
bool SetNcoFrequency();
uint32_t NcoWord(uint32_t lo_hz, uint32_t clock);
bool SetClockCorrection(bool on);
bool ComputeClockCorrection(int32_t offset_hz, int32_t* correction);
double ComputeGain(uint8_t flags);
void RecomputeGain();
void InitFrontEnd();
bool InitExtIoTables();
void ReleaseTables();
bool SendExtIoByte(uint8_t byte);
bool SetExtIoCommand(uint8_t byte);
const uint8_t* RegisterInitTable();

// Streaming.
// StartHW and StopHW; the later revision's CloseHW stops a running stream
// itself through CloseStream.
void StartStream();
void StopStream();
void CloseStream();

}  // namespace hvx
