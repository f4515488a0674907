// The plug-in's entry points: the ExtIO interface of a standard host and
// the control program's callback and command entry.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "extio_hvx/plugin_state.h"

namespace hvx {

// Holds the plug-in's shared state and offers its C entry points. A standard host uses the
// separate functions such as OpenHW, SetHWLO and StartHW; a control program registers with
// SetCallbackOnyr and sends numbered commands to Cmd_ExtIO, which run_command carries out using
// one buffer for input and output. Registering a callback sets CallbackMode, and the device search
// and the dialog depend on that mode, so it has to come before OpenHW.
std::atomic<int32_t> CallbackMode{0};
std::atomic<uint8_t> error_code{ERR_NONE};
ExtioCallback host_callback;
ExtioCallbackOnyr control_callback;
DeviceState device_state;
TuningState tuning;
FrontEndState front_end;
StreamState stream;

namespace {

constexpr int32_t DESCRIPTION_BYTES = 512;

int32_t read_int(const unsigned char* buffer) {
  int32_t value;
  // Copying the bytes puts no alignment demand on the caller's buffer.
  std::memcpy(&value, buffer, 4);
  return value;
}

void write_int(unsigned char* buffer, int32_t value, int* count) {
  std::memcpy(buffer, &value, 4);
  *count = 4;
}

// Switch 2 (LPF 30 MHz) or 3 (attenuator): the flag bit follows the byte
// before the request, whatever the request gives.
bool set_switch_command(uint8_t bit, uint8_t switch_number, uint8_t byte, int* count) {
  // Only 1 sets the flag; another value clears it, yet goes to the device unchanged.
  if (byte == 1)
    front_end.flags |= bit;
  else
    front_end.flags &= static_cast<uint8_t>(~bit);
  const bool ok = SetFrontEndSwitch(switch_number, byte);
  RecomputeGain();
  *count = ok ? 1 : 0;
  return ok;
}

// Stores the offset, then the correction computed from it. If the correction cannot be computed,
// the offset is already stored and the old correction stays in force. *count covers the offset
// alone.
bool write_offset_command(int32_t offset, int* count) {
  unsigned char bytes[4];
  std::memcpy(bytes, &offset, 4);
  uint8_t taken = 0;
  if (!WriteEepromBytes(bytes, EEPROM_CLOCK_OFFSET, 4, &taken)) return false;
  *count = taken;
  device_state.clock_offset = offset;
  int32_t correction = 0;
  if (!ComputeClockCorrection(offset, &correction)) return false;
  device_state.clock_correction = correction;
  std::memcpy(bytes, &correction, 4);
  taken = 0;
  return WriteEepromBytes(bytes, EEPROM_CLOCK_CORRECTION, 4, &taken);
}

// The caller receives the offset, while the correction goes to device_state. *count tells of the
// first read, the return value of the second.
bool read_offset_command(unsigned char* buffer, int* count) {
  uint8_t taken = 0;
  if (ReadEepromBytes(buffer, EEPROM_CLOCK_OFFSET, 4, &taken)) *count = taken;
  unsigned char correction[4];
  taken = 0;
  const bool ok = ReadEepromBytes(correction, EEPROM_CLOCK_CORRECTION, 4, &taken);
  if (ok) std::memcpy(&device_state.clock_correction, correction, 4);
  return ok;
}

void description_text(unsigned char* buffer, int* count) {
  // All 512 bytes are cleared and reported, so the buffer must be that large whatever the length
  // of the text.
  std::memset(buffer, 0, DESCRIPTION_BYTES);
  std::snprintf(reinterpret_cast<char*>(buffer), DESCRIPTION_BYTES,
                "%s.so\nQVS 7 - 61.44MHz, data acquisition frequency %skHz,\n %skHz bandwidth (%s), no DAC, "
                "external I/O support",
                this_build.file_name, this_build.rate_text, this_build.bandwidth_text, this_build.filter_name);
  *count = DESCRIPTION_BYTES;
}

// The caller has zeroed *count, so a command that fails early reports no bytes. No buffer size is
// passed in: the caller must provide room for the command's largest input or reply.
bool run_command(int command, unsigned char* buffer, int* count) {
  // Read for all commands, so the buffer needs at least one readable byte even where no input is
  // used.
  const uint8_t byte = buffer[0];
  uint8_t taken = 0;
  switch (command) {
    case 1:
      buffer[0] = ReadSwitch1State();
      *count = 1;
      return true;
    case 2: {
      // The wanted setting is kept even if the device then refuses it.
      device_state.switch1_setting = byte;
      const bool ok = SetFrontEndSwitch(1, byte);
      *count = ok ? 1 : 0;
      return ok;
    }
    case 3:
      write_int(buffer, device_state.open_result, count);
      return true;
    case 4:
      std::memcpy(buffer, stream.counters, 8);
      *count = 8;
      return true;
    case 5:
      write_int(buffer, 80, count);
      return true;
    case 6:
      return set_switch_command(1, 2, byte, count);
    case 7:
      return set_switch_command(2, 3, byte, count);
    case 8: {
      const bool ok = WriteEepromBytes(buffer, EEPROM_DEVICE_ID, DEVICE_ID_BYTES, &taken);
      *count = ok ? taken : 0;
      return ok;
    }
    case 9: {
      const bool ok = ReadEepromBytes(buffer, EEPROM_DEVICE_ID, DEVICE_ID_BYTES, &taken);
      *count = ok ? taken : 0;
      return ok;
    }
    case 10: {
      const bool ok = WriteEepromBytes(buffer, EEPROM_SPARE_BYTES, 2, &taken);
      *count = ok && taken == 2 ? 2 : 0;
      return ok;
    }
    case 11: {
      const bool ok = ReadEepromBytes(buffer, EEPROM_SPARE_BYTES, 2, &taken);
      // A failed or short read hands back two zero bytes and a count of 0.
      if (!ok || taken != 2) std::memset(buffer, 0, 2);
      *count = ok && taken == 2 ? 2 : 0;
      return ok;
    }
    case 26:
      return write_offset_command(read_int(buffer), count);
    case 27:
      return read_offset_command(buffer, count);
    case 28:
      *count = SetClockCorrection(byte == 1) ? 1 : 0;
      return true;
    case 29: {
      // The input is the vendor id in bytes 0 and 1, the product id in bytes 2 and 3, then the
      // identity block from byte 4. A later by-identity search looks for these.
      uint16_t ids[2];
      std::memcpy(ids, buffer, 4);
      const bool ok = StoreDeviceId(ids[0], ids[1], buffer + 4);
      *count = ok ? 4 + DEVICE_ID_BYTES : 4;
      return ok;
    }
    case 30:
      write_int(buffer, 4096, count);
      return true;
    case 31:
      description_text(buffer, count);
      return true;
    case 32 ... 36: {
      float value;
      std::memcpy(&value, buffer, 4);
      *count = WriteCalibrationValue(command - 32, value);
      return *count > 0;
    }
    case 37 ... 41: {
      const int32_t slot = command - 37;
      *count = ReadCalibrationValue(slot);
      // After a failed read the caller's buffer is left as it was.
      if (*count > 0) {
        const float value = static_cast<float>(device_state.calibration[slot]);
        std::memcpy(buffer, &value, 4);
      }
      return *count > 0;
    }
    case 42 ... 46: {
      float value;
      std::memcpy(&value, buffer, 4);
      // Changes the value in memory but not in the EEPROM, so the next open replaces it with the
      // stored one.
      device_state.calibration[command - 42] = value;
      RecomputeGain();
      *count = 8;
      return true;
    }
    case 48: {
      const bool ok = SetExtIoCommand(byte);
      *count = ok ? 1 : 0;
      return ok;
    }
    case 49:
      write_int(buffer, 15, count);
      return true;
    case 50: {
      const uint8_t* table = RegisterInitTable();
      if (!table) return false;
      std::memcpy(buffer, table, 30);
      *count = 30;
      return true;
    }
    case 51: {
      const bool ok = ProgramRegisters();
      *count = ok ? 15 : 0;
      return ok;
    }
    case 52: {
      const bool ok = WriteRegisterCommand(buffer[0], buffer[1]);
      *count = ok ? 2 : 0;
      return ok;
    }
    case 53: {
      const float version = device_state.firmware_version;
      const int32_t whole = static_cast<int32_t>(version);
      buffer[0] = static_cast<uint8_t>(whole);
      buffer[1] = static_cast<uint8_t>(std::floor(version * 100.0f - 100.0f * whole));
      *count = 2;
      return true;
    }
    case 54:
      // Takes effect at the next open, and only in mode 2.
      device_state.open_any_device = byte == 1;
      *count = 1;
      return true;
    case 55:
      stream.swap_iq = byte == 1;
      *count = 1;
      return true;
    case 56:
      // Includes the correction even while tuning runs on the nominal clock.
      write_int(buffer, static_cast<int32_t>(NOMINAL_CLOCK) + device_state.clock_correction, count);
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace hvx

using namespace hvx;

extern "C" {

__attribute__((visibility("default"))) bool OpenHW() { return OpenDevice(); }

// Returns 0 on success and 1 on failure. The frequency is stored before the attempt, so GetHWLO
// gives it back even if tuning failed.
__attribute__((visibility("default"))) int SetHWLO(int lo_hz) {
  tuning.lo_hz = static_cast<uint32_t>(lo_hz);
  // The clock is chosen afresh before SetNcoFrequency: with the correction on, a correction of
  // -120 makes it 120 below nominal.
  tuning.clock = tuning.correction_on ? NOMINAL_CLOCK + device_state.clock_correction : NOMINAL_CLOCK;
  if (SetNcoFrequency()) return 0;
  set_error(ERR_TUNE);
  return 1;
}

__attribute__((visibility("default"))) void CloseHW() {
  // The later revision closes the stream first, while the device handle is still open.
  if (this_build.later_revision) CloseStream();
  CloseDevice();
}

// Mode 1 selects the standard host: the first device found is opened, and the settings dialog is
// shown.
__attribute__((visibility("default"))) void SetCallback(ExtioCallback callback) {
  CallbackMode = 1;
  host_callback = callback;
}

__attribute__((visibility("default"))) bool InitHW(char* name, char* model, int* type) {
  // Both texts are limited to 10 bytes with their end mark, so the host's buffers must hold that
  // many.
  std::snprintf(name, 10, "HVX-R4");
  std::snprintf(model, 10, "1");
  *type = EXTIO_FLOAT32;
  // Makes a CloseHW before the first successful OpenHW skip the device teardown.
  device_state.open = false;
  return true;
}

__attribute__((visibility("default"))) void StopHW() { StopStream(); }

// Both calls are empty, as the settings window appears when the device is opened and goes when it
// is closed.
__attribute__((visibility("default"))) void ShowGUI() {}
__attribute__((visibility("default"))) void HideGUI() __attribute__((alias("ShowGUI")));

// The block size is returned whether or not streaming started, and the frequency argument is
// ignored.
__attribute__((visibility("default"))) int StartHW(int) {
  StartStream();
  return BLOCK_SAMPLES;
}

__attribute__((visibility("default"))) void TuneChanged(int) {}

__attribute__((visibility("default"))) int GetHWLO() { return static_cast<int>(tuning.lo_hz); }

// The rate is fixed by the build, so it can be asked for before a device is open.
__attribute__((visibility("default"))) int GetHWSR() { return this_build.output_rate; }

__attribute__((visibility("default"))) int GetStatus() { return 0; }

__attribute__((visibility("default"))) void IFLimitsChanged(int, int) {}

__attribute__((visibility("default"))) void RawDataReady(int, void*, void*, int) {}

__attribute__((visibility("default"))) void ModeChanged(char) {}

// Mode 2 selects the control program: no settings dialog, and the search by remembered identity
// unless any device is allowed.
__attribute__((visibility("default"))) void SetCallbackOnyr(ExtioCallbackOnyr callback) {
  CallbackMode = 2;
  control_callback = callback;
}

// Returns 1 for success and 0 for a failed or unknown command, or a null pointer. *count is zeroed
// before the command runs, so an old value cannot pass for a result.
__attribute__((visibility("default"))) int Cmd_ExtIO(int command, void* buffer, int* count) {
  if (!buffer || !count) return 0;
  *count = 0;
  return run_command(command, static_cast<unsigned char*>(buffer), count) ? 1 : 0;
}

}
