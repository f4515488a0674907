// The receiver's USB device: finding and opening it, its vendor requests,
// the EEPROM with the calibration values, the FPGA upload, open and close.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "extio_hvx/hvx_dialog.h"
#include "extio_hvx/plugin_state.h"
#include "platform/dynlib.h"

namespace hvx {

// Finds the receiver on the USB bus, opens it, brings it to working order and carries the vendor
// requests made to it. A search leaves the open handle in device_state.device, and VendorIn and
// VendorOut send their requests through that shared handle. OpenDevice runs the search first, then
// programs the registers, uploads the FPGA image and loads the EEPROM values into the shared
// state; CloseDevice takes this down again. Once a device is matched, later failures are recorded
// with set_error and the open still succeeds.
const uint16_t Hvxr4ProductIds[PRODUCT_ID_SLOTS] = {0x0610};

namespace {

constexpr uint8_t REQUEST_TYPE_IN = 0xC0;
constexpr uint8_t REQUEST_TYPE_OUT = 0x40;
constexpr int32_t FPGA_CHUNK = 64;
// The pieces add up to 3318 x 64 + 40 = 212392 image bytes; one end byte follows them.
constexpr int32_t FPGA_FULL_CHUNKS = 3318;
constexpr int32_t FPGA_LAST_CHUNK = 40;
constexpr int32_t FPGA_TOTAL_WITH_END = FPGA_IMAGE_BYTES + 1;

void sleep_ms(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads up to four hex digits, so "0610" gives 0x0610. A path that ends early gives a shorter
// number, and a character that is no hex digit counts as 0.
uint16_t hex_field(const std::string& path, size_t first) {
  uint16_t value = 0;
  for (size_t i = first; i < first + 4 && i < path.size(); ++i) value = static_cast<uint16_t>(value * 16 + hex_digit(path[i]));
  return value;
}

bool known_product(uint16_t pid) {
  // Slots without an initialiser are zero, so the test for zero keeps a product id of 0 from
  // matching an empty slot.
  for (uint16_t id : Hvxr4ProductIds)
    if (id != 0 && id == pid) return true;
  return false;
}

// first_device takes the first match and remembers its EEPROM identity. by_identity also wants the
// remembered ids and identity block. first_device_clear_id takes the first match but remembers a
// zeroed block.
enum class SearchVariant { first_device, by_identity, first_device_clear_id };

// The block is allocated once and reused until CloseDevice frees it. False means there was no
// memory, and remembered_id is then still null.
bool remember_block(const unsigned char* block) {
  if (!device_state.remembered_id) device_state.remembered_id = new (std::nothrow) unsigned char[DEVICE_ID_BYTES];
  if (!device_state.remembered_id) return false;
  std::memcpy(device_state.remembered_id, block, DEVICE_ID_BYTES);
  return true;
}

// The blocks are compared as text: bytes after a zero at the same place in both are not looked at.
bool same_identity(const unsigned char* a, const unsigned char* b) {
  return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), DEVICE_ID_BYTES) == 0;
}

void close_usb() {
  usb_close_device(device_state.device);
  device_state.device = nullptr;
}

bool read_back_policies(PipeInfo* pipe) {
  for (uint32_t p = 0; p < 9; ++p) {
    // Policy numbers start at 1, so policy p + 1 lands in slot p. A policy refused as an invalid
    // parameter is passed over; another error ends the reading.
    if (!usb_get_pipe_policy(device_state.device, pipe->id, static_cast<UsbPipePolicy>(p + 1), &pipe->policies[p]) &&
        platform::last_error() != ERROR_INVALID_PARAMETER) {
      set_error(ERR_WINUSB);
      return false;
    }
  }
  return true;
}

// Set on the bulk IN pipe alone. A timeout of 0 waits without limit, and RAW_IO requires reads in
// whole multiples of the pipe's packet size.
const struct {
  UsbPipePolicy policy;
  uint32_t value;
} PipePolicyTable[] = {{AUTO_CLEAR_STALL, 0}, {PIPE_TRANSFER_TIMEOUT, 0}, {IGNORE_SHORT_PACKETS, 0},
                       {ALLOW_PARTIAL_READS, 1}, {AUTO_FLUSH, 0},        {RAW_IO, 1}};

void find_pipes() {
  uint8_t setting = 0;
  std::vector<UsbPipe> pipes;
  if (!usb_current_alternate_setting(device_state.device, &setting) ||
      !usb_query_pipes(device_state.device, setting, &pipes)) {
    set_error(ERR_WINUSB);
    return;
  }
  for (const UsbPipe& pipe : pipes) {
    if (pipe.type != PIPE_BULK) continue;
    // Bit 7 of an endpoint address marks the direction: 0x81 goes to bulk_in, 0x02 to bulk_out.
    // With several bulk pipes in one direction the last one stays.
    PipeInfo& info = (pipe.id & 0x80) ? device_state.bulk_in : device_state.bulk_out;
    info = PipeInfo{pipe.id, pipe.max_packet, pipe.interval, {}};
  }
}

// The steps after a match: identity, speed, pipes and their policies.
void configure_match() {
  uint8_t speed = 0;
  // Failures from here on are recorded but do not undo the match; the search still returns
  // OPEN_OK.
  if (!usb_query_device_speed(device_state.device, &speed)) set_error(ERR_WINUSB);
  find_pipes();
  if (read_back_policies(&device_state.bulk_in)) read_back_policies(&device_state.bulk_out);
  for (const auto& row : PipePolicyTable)
    if (!usb_set_pipe_policy(device_state.device, device_state.bulk_in.id, row.policy, row.value))
      set_error(ERR_WINUSB);
}

int32_t search_devices(SearchVariant variant) {
  if (variant != SearchVariant::by_identity) {
    device_state.remembered_vid = 0;
    device_state.remembered_pid = 0;
  }
  int32_t result = OPEN_NO_DEVICE;
  for (const std::string& path : usb_device_paths(HVXR4_VENDOR_ID, HVXR4_INTERFACE_GUID)) {
    const uint16_t vid = hex_field(path, 12);
    const uint16_t pid = hex_field(path, 21);
    bool matches = vid == HVXR4_VENDOR_ID && known_product(pid);
    if (variant == SearchVariant::by_identity)
      matches = matches && device_state.remembered_id && vid == device_state.remembered_vid &&
                pid == device_state.remembered_pid;
    device_state.device = usb_open_device(path);
    if (!device_state.device) {
      // Read the error straight after the open, before another call can replace it. A by-identity
      // search goes on past a device that is in use elsewhere; in the other variants a failed open
      // ends the search.
      const bool denied = platform::last_error() == platform::ERROR_ACCESS_DENIED;
      if (denied && variant == SearchVariant::by_identity) {
        result = OPEN_ACCESS_DENIED;
        continue;
      }
      return denied && variant == SearchVariant::first_device_clear_id ? OPEN_ACCESS_DENIED : OPEN_FAILED;
    }
    if (!usb_claim_interface(device_state.device)) {
      set_error(ERR_WINUSB);
      close_usb();
      return OPEN_FAILED;
    }
    if (!matches) {
      close_usb();
      continue;
    }
    // Stays zero for first_device_clear_id, which is how that variant clears the remembered
    // identity.
    unsigned char block[DEVICE_ID_BYTES] = {};
    uint8_t count = 0;
    if (variant == SearchVariant::by_identity) {
      ReadEepromBytes(block, EEPROM_DEVICE_ID, DEVICE_ID_BYTES, &count);
      if (!same_identity(block, device_state.remembered_id)) {
        result = OPEN_IDENTITY_MISMATCH;
        close_usb();
        continue;
      }
    } else if (variant == SearchVariant::first_device) {
      ReadEepromBytes(block, EEPROM_DEVICE_ID, DEVICE_ID_BYTES, &count);
    }
    remember_block(block);
    device_state.remembered_vid = vid;
    device_state.remembered_pid = pid;
    configure_match();
    return OPEN_OK;
  }
  // Reached when no device matched. With no candidate at all the remembered ids are forgotten;
  // after an identity mismatch the block is wiped; denied access is reported as a plain failure.
  // The last rejected candidate decides, so a denial followed by a mismatch counts as a mismatch.
  if (variant == SearchVariant::by_identity) {
    if (result == OPEN_NO_DEVICE) {
      device_state.remembered_vid = 0;
      device_state.remembered_pid = 0;
    } else if (result == OPEN_IDENTITY_MISMATCH && device_state.remembered_id) {
      std::memset(device_state.remembered_id, 0, DEVICE_ID_BYTES);
    } else if (result == OPEN_ACCESS_DENIED) {
      result = OPEN_FAILED;
    }
  }
  return result;
}

// Mode 2 is set by SetCallbackOnyr. Only there does the remembered identity matter, unless command
// 54 has allowed any device.
int32_t run_search() {
  if (CallbackMode.load() != 2) return search_devices(SearchVariant::first_device);
  return search_devices(device_state.open_any_device ? SearchVariant::first_device_clear_id
                                                     : SearchVariant::by_identity);
}

void LoadCalibration() {
  for (int32_t slot : {0, 4, 1, 2, 3}) ReadCalibrationValue(slot);
  device_state.switch1_setting = 0;
  tuning.clock = NOMINAL_CLOCK;
  // The stored setting was just reset to 0, so a device that reports the switch on is switched off
  // to agree with it.
  if (ReadSwitch1State() == 1) SetFrontEndSwitch(1, 0);
}

// A failed read leaves *word at its former value.
void read_eeprom_word(uint16_t address, int32_t* word) {
  unsigned char bytes[4];
  uint8_t count = 0;
  if (ReadEepromBytes(bytes, address, 4, &count)) std::memcpy(word, bytes, 4);
}

void ReadClockCorrection() {
  read_eeprom_word(EEPROM_CLOCK_OFFSET, &device_state.clock_offset);
  read_eeprom_word(EEPROM_CLOCK_CORRECTION, &device_state.clock_correction);
}

bool send_fpga_chunk(const unsigned char* data, uint16_t length, uint8_t* count) {
  return VendorOut(REQ_FPGA_DATA, length, length, data, count);
}

}  // namespace

// Adds the bytes received to *count, so callers start it at 0; as a uint8_t it wraps past 255.
// Without an open device it returns true and leaves buffer and count alone.
bool VendorIn(uint8_t request, uint16_t value, uint16_t index, uint16_t length, unsigned char* buffer,
              uint8_t* count) {
  if (!device_state.device) return true;
  uint32_t transferred = 0;
  if (!usb_control_transfer(device_state.device, REQUEST_TYPE_IN, request, value, index, length, buffer,
                            &transferred)) {
    set_error(ERR_CONTROL_TRANSFER);
    return false;
  }
  *count = static_cast<uint8_t>(*count + transferred);
  return true;
}

// Unlike VendorIn, this returns false without an open device, and records no error for it.
bool VendorOut(uint8_t request, uint16_t value, uint16_t length, const unsigned char* data, uint8_t* count) {
  if (!device_state.device) return false;
  uint32_t transferred = 0;
  if (!usb_control_transfer(device_state.device, REQUEST_TYPE_OUT, request, value, 0, length,
                            const_cast<unsigned char*>(data), &transferred)) {
    set_error(ERR_CONTROL_TRANSFER);
    return false;
  }
  *count = static_cast<uint8_t>(*count + transferred);
  return true;
}

// The device confirms a request by sending back the request's own code. A transfer that succeeds
// with another reply counts as a refusal, and no error is recorded here; callers do that.
bool EchoRequest(uint8_t request, uint16_t value, uint16_t index) {
  unsigned char reply = 0;
  uint8_t count = 0;
  return VendorIn(request, value, index, 1, &reply, &count) && reply == request;
}

// The buffer starts zeroed, so that a failed read hands back zeros rather
// than whatever the heap held.
bool ReadEepromBytes(unsigned char* buffer, uint16_t address, uint16_t n, uint8_t* count) {
  *count = 0;
  unsigned char* bytes = new (std::nothrow) unsigned char[n]();
  if (!bytes) {
    set_error(ERR_EEPROM);
    return false;
  }
  const bool ok = VendorIn(REQ_EEPROM, address, 0, n, bytes, count);
  if (!ok) set_error(ERR_EEPROM);
  std::memcpy(buffer, bytes, n);
  delete[] bytes;
  return ok;
}

// The bytes go out from a private copy, as VendorOut passes a non-const pointer to the transfer.
// True means the transfer succeeded; *count tells how many bytes went.
bool WriteEepromBytes(const unsigned char* data, uint16_t address, uint16_t n, uint8_t* count) {
  *count = 0;
  unsigned char* bytes = new (std::nothrow) unsigned char[n];
  if (!bytes) {
    set_error(ERR_EEPROM);
    return false;
  }
  std::memcpy(bytes, data, n);
  const bool ok = VendorOut(REQ_EEPROM, address, n, bytes, count);
  if (!ok) set_error(ERR_EEPROM);
  delete[] bytes;
  return ok;
}

float ReadFirmwareVersion() {
  unsigned char reply[2] = {};
  uint8_t count = 0;
  if (!VendorIn(REQ_FIRMWARE_VERSION, 0, 0, 2, reply, &count)) {
    set_error(ERR_CONTROL_TRANSFER);
    return 0.0f;
  }
  // The second byte holds hundredths: replies 1 and 5 give 1.05. A failed request gives 0.0.
  return static_cast<float>(reply[0] + reply[1] * 0.01);
}

// A failed request gives 0, the same as a switch that is off; the recorded error tells them apart.
uint8_t ReadSwitch1State() {
  unsigned char reply = 0;
  uint8_t count = 0;
  if (!VendorIn(REQ_SWITCH1_STATE, 0, 0, 1, &reply, &count)) set_error(ERR_FRONTEND_REQUEST);
  return reply;
}

bool SetFrontEndSwitch(uint8_t switch_number, uint8_t value) {
  if (!EchoRequest(REQ_FRONTEND_SWITCH, value, switch_number)) {
    set_error(ERR_FRONTEND_REQUEST);
    return false;
  }
  return true;
}

// Values are raw 4-byte floats in a row, so slot 3 lies 12 bytes after the first. The slot is not
// checked: it must be 0 to 4. A failed read stores 0.0 and returns 0.
int32_t ReadCalibrationValue(int32_t slot) {
  unsigned char bytes[4];
  uint8_t count = 0;
  float value = 0.0f;
  if (ReadEepromBytes(bytes, static_cast<uint16_t>(EEPROM_CALIBRATION_1 + 4 * slot), 4, &count))
    std::memcpy(&value, bytes, 4);
  else
    count = 0;
  device_state.calibration[slot] = value;
  return count;
}

int32_t WriteCalibrationValue(int32_t slot, float value) {
  unsigned char bytes[4];
  std::memcpy(bytes, &value, 4);
  uint8_t count = 0;
  const bool ok = WriteEepromBytes(bytes, static_cast<uint16_t>(EEPROM_CALIBRATION_1 + 4 * slot), 4, &count);
  // After a failed write the value in memory becomes 0.0, not the former one.
  device_state.calibration[slot] = ok ? value : 0.0;
  return ok ? count : 0;
}

bool StoreDeviceId(uint16_t vid, uint16_t pid, const unsigned char* block) {
  // The block comes first, so running out of memory leaves the remembered ids unchanged.
  if (!remember_block(block)) return false;
  device_state.remembered_vid = vid;
  device_state.remembered_pid = pid;
  return true;
}

// Sends the image in 3319 pieces, then the end byte, and reads the status. The later revision
// sends straight from the image and moves on by what the device took; the other copies each piece
// and moves on by 64. False means no buffer or no status; a short upload is recorded and the
// sequence continues.
bool UploadFpgaImage() {
  const bool later = this_build.later_revision;
  unsigned char* chunk = later ? nullptr : new (std::nothrow) unsigned char[FPGA_CHUNK];
  if (!later && !chunk) {
    set_error(ERR_FPGA_LOAD);
    return false;
  }
  unsigned char reply = 0;
  uint8_t unused = 0;
  if (!VendorIn(REQ_FPGA_BEGIN, 0, 0, 1, &reply, &unused)) set_error(ERR_CONTROL_TRANSFER);
  int32_t total = 0;
  int32_t position = 0;  // the later revision resends from the first untaken byte
  for (int32_t c = 0; c <= FPGA_FULL_CHUNKS; ++c) {
    const uint16_t length = c < FPGA_FULL_CHUNKS ? FPGA_CHUNK : FPGA_LAST_CHUNK;
    uint8_t taken = 0;
    if (later) {
      // If 50 of 64 bytes were taken, the next piece starts at byte 50. The minimum keeps the last
      // pieces within the image.
      const uint16_t left = static_cast<uint16_t>(std::min<int32_t>(length, FPGA_IMAGE_BYTES - position));
      send_fpga_chunk(fpga_image + position, left, &taken);
      position += taken;
    } else {
      std::memcpy(chunk, fpga_image + c * FPGA_CHUNK, length);
      send_fpga_chunk(chunk, length, &taken);
    }
    total += taken;
  }
  const unsigned char end_byte = 0xFF;
  uint8_t taken = 0;
  send_fpga_chunk(&end_byte, 1, &taken);
  total += taken;
  delete[] chunk;
  if (total != FPGA_TOTAL_WITH_END) set_error(ERR_FPGA_LOAD);
  if (!VendorIn(REQ_FPGA_END, 0, 0, 1, &reply, &unused)) set_error(ERR_FPGA_LOAD);
  if (!later) sleep_ms(100);
  unsigned char status = 0;
  if (!VendorIn(REQ_STATUS, 0, 0, 1, &status, &unused)) {
    set_error(ERR_FPGA_LOAD);
    stream.device_status = 0;
    return false;
  }
  stream.device_status = status;
  if (!EchoRequest(REQ_POSTLOAD_A, 0, 0)) set_error(ERR_FRONTEND_REQUEST);
  if (!later) sleep_ms(1000);
  if (!EchoRequest(REQ_POSTLOAD_B, 0, 0)) set_error(ERR_FRONTEND_REQUEST);
  return true;
}

// Returns true once the search has succeeded, so a failed upload or EEPROM read shows only in
// error_code, which is cleared here first.
bool OpenDevice() {
  set_error(ERR_NONE);
  device_state.open_result = run_search();
  if (device_state.open_result != OPEN_OK) {
    close_usb();
    return false;
  }
  device_state.firmware_version = ReadFirmwareVersion();
  ProgramRegisters();
  sleep_ms(10);
  tuning.correction_on = true;
  UploadFpgaImage();
  InitExtIoTables();
  // The full scale of signed 32-bit samples, 2^31; the 16-bit one is 2^15, so dividing 16384 by it
  // gives 0.5.
  stream.scale32 = 2147483648.0f;
  if (this_build.later_revision) stream.scale16 = 32768.0f;
  LoadCalibration();
  ReadClockCorrection();
  InitFrontEnd();
  stream.control_iq_offset = 0.0f;
  stream.control_count = CONTROL_CALLBACK_COUNT;
  stream.swap_iq = false;
  // The dialog follows the device steps because its set-up resets the external I/O tables and its
  // boxes send requests to the device.
  if (CallbackMode.load() == 1) CreateSettingsDialog();
  device_state.open = true;
  return true;
}

// Does nothing unless an open has completed. Freeing the identity block means a later by-identity
// search matches nothing until StoreDeviceId supplies one.
void CloseDevice() {
  if (device_state.open) {
    delete[] device_state.remembered_id;
    device_state.remembered_id = nullptr;
    close_usb();
    front_end.ext_io_byte = 0;
    ReleaseTables();
    if (CallbackMode.load() == 1) DestroySettingsDialog();
  }
  device_state.open = false;
}

}  // namespace hvx
