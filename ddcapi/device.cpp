/*
 * Opens a receiver or a driverless demo device, keeps its settings and power state, and passes
 * requests to the driver. Open drops the previous session, restores defaults, obtains a handle,
 * sends the settings and only then raises OpenFlag. Settings and power requests go through
 * SendIoctl, which holds HandleLock shared, while CloseHandle takes it alone. A receiver lost in
 * use keeps OpenFlag but has a null DeviceHandle; the demo device has no handle either, so
 * DemoDevice tells the two apart.
 */
#include "ddcapi/device.h"

#include <cmath>
#include <cstring>

// The back pointers stay valid for the device's whole life because the channels are members and
// the device cannot be copied.
TDevice::TDevice() {
  for (DWORD i = 0; i < 3; ++i) {
    Channels[i].Index = i;
    Channels[i].Device = this;
    Channels[i].Demodulator.Channel = &Channels[i];
    Channels[i].Demodulator.Device = this;
  }
}

TDevice::~TDevice() { Close(); }

// Changes only the stored values and sends nothing; for a real receiver SendSettings passes them
// on once a handle exists. Each DDC info must stay the table entry of its type, here entry 0 for
// both.
void TDevice::SetDefaults() {
  AttenuatorDb = 0;
  DitherMode = 1;
  Dithering = FALSE;
  MWFilterOn = FALSE;
  LEDMode = 0;
  InvertedSpectrum = FALSE;
  ADCNoiseBlankerOn = FALSE;
  ADCNoiseBlankerThreshold = 0x4000;
  DDC1Running = false;
  DDC1Playback = false;
  DDC1Paused = false;
  DDC1Type = 0;
  DDC1Info = DDCTypeTable[0];
  DDC1Frequency = 10000000;
  DDC2Type = 0;
  DDC2Info = DDCTypeTable[0];
  PowerOn = false;
  for (TDDC2Channel& channel : Channels) channel.reset_settings();
}

bool store_device_path(VT84RXDeviceInfo& info, const std::string& path) {
  // A path exactly as long as the field is refused too, as one byte must remain for the closing
  // zero.
  if (path.size() >= sizeof info.DevicePath) return false;
  memset(info.DevicePath, 0, sizeof info.DevicePath);
  memcpy(info.DevicePath, path.data(), path.size());
  return true;
}

// Byte 0 of the answer is the interface and bytes 1 to 8 are the serial number, which arrives
// without a terminator. On an error the record is left untouched.
DWORD query_device_info(platform::Vt84rxFile* file, VT84RXDeviceInfo& info) {
  uint8_t answer[device_info_answer_size] = {};
  DWORD returned = 0;
  DWORD error = file->control(IOCTL_VT84RX_GET_DEVICE_INFO, nullptr, 0, answer, sizeof answer, &returned);
  if (error) return error;
  info.Interface = answer[0];
  memcpy(info.SerialNumber, answer + 1, 8);
  info.SerialNumber[8] = 0;
  info.ChannelCount = 3;
  info.DDCTypeCount = ddc_type_count;
  return ERROR_SUCCESS;
}

DWORD TDevice::OpenPath(const char* path) {
  platform::Vt84rxFile* file = nullptr;
  DWORD error = platform::vt84rx_driver().open(path, true, &file);
  if (!error) DeviceHandle = file;
  return error;
}

BOOL TDevice::OpenFirstReceiver() {
  auto* enumerator = new TDeviceEnumerator;
  enumerator->Enumerate();
  bool opened = false;
  for (const VT84RXDeviceInfo& record : enumerator->records()) {
    // Stored before the attempt, so the record of the unit that opens is already in place; a unit
    // that fails is overwritten by the next one.
    DeviceInfo = record;
    if (OpenPath(record.DevicePath) == ERROR_SUCCESS) {
      opened = true;
      break;
    }
  }
  enumerator->Release();
  if (!opened) DeviceInfo = {};
  return opened;
}

BOOL TDevice::Open(const char* path) {
  Close();
  SetDefaults();
  if (!path) {
    DeviceInfo = {};
    memset(EepromCache, 0, sizeof EepromCache);
    DeviceInfo.Interface = 255;
    // Nine bytes are the eight characters and the closing zero; the EEPROM copy below takes only
    // the eight.
    memcpy(DeviceInfo.SerialNumber, "DEMO    ", 9);
    DeviceInfo.ChannelCount = 3;
    DeviceInfo.DDCTypeCount = ddc_type_count;
    EepromCache[0] = 0x10;
    EepromCache[1] = 1;
    memcpy(EepromCache + 8, DeviceInfo.SerialNumber, 8);
    DemoDevice = true;
    UpdateDDC2Rates();
    for (TDDC2Channel& channel : Channels) channel.LevelScale *= std::sqrt(2.0f);
    OpenFlag = true;
    return result_of(ERROR_SUCCESS);
  }
  DemoDevice = false;
  {
    ReceiverMutex receivers;
    // Compares the pointer, not the text, so the constant itself must be passed to ask for the
    // first receiver.
    if (path == VT84RX_FIRST_RECEIVER) {
      if (!OpenFirstReceiver()) return result_of(ERROR_FILE_NOT_FOUND);
    } else {
      // A path that DevicePath cannot hold could never be reported back.
      if (strlen(path) >= sizeof DeviceInfo.DevicePath) return result_of(ERROR_INVALID_PARAMETER);
      if (DWORD error = OpenPath(path)) return result_of(error);
      DeviceInfo = {};
      store_device_path(DeviceInfo, path);
      // A unit that cannot tell what it is stays without interface and serial.
      if (query_device_info(DeviceHandle, DeviceInfo) != ERROR_SUCCESS) {
        DeviceInfo.Interface = 0;
        memset(DeviceInfo.SerialNumber, 0, sizeof DeviceInfo.SerialNumber);
      }
      DeviceInfo.ChannelCount = 3;
      DeviceInfo.DDCTypeCount = ddc_type_count;
    }
  }
  // Results of these requests are not checked, so a refused setting does not make Open fail.
  SendSettings();
  // The default DDC2 type's rates reach the channels here, not only on a
  // change of type: filters, notch and blanker need them from the start.
  UpdateDDC2Rates();
  OpenFlag = true;
  return result_of(ERROR_SUCCESS);
}

void TDevice::SendSettings() {
  uint32_t inverted = InvertedSpectrum ? 1 : 0;
  SendIoctl(IOCTL_VT84RX_SET_INVERTED, &inverted, 4, nullptr, 0);
  uint32_t attenuator = AttenuatorDb;
  SendIoctl(IOCTL_VT84RX_SET_ATTENUATOR, &attenuator, 4, nullptr, 0);
  // Start 0 and the full size, so the one request fills the whole cache.
  uint16_t range[2] = {0, static_cast<uint16_t>(eeprom_size)};
  SendIoctl(IOCTL_VT84RX_READ_EEPROM, range, sizeof range, EepromCache, eeprom_size);
  BuildCompensationTable();
  uint32_t frequency = DDC1Frequency;
  SendIoctl(IOCTL_VT84RX_SET_DDC1_FREQUENCY, &frequency, 4, nullptr, 0);
  uint32_t dithering[2] = {DitherMode, Dithering ? 1u : 0u};
  SendIoctl(IOCTL_VT84RX_SET_DITHERING, dithering, sizeof dithering, nullptr, 0);
  SendPreselector(MWFilterOn ? 3500000 : 0);
  uint32_t blanker = ADCNoiseBlankerOn ? 1 : 0;
  SendIoctl(IOCTL_VT84RX_SET_ADC_NOISE_BLANKER, &blanker, 4, nullptr, 0);
  uint16_t threshold = ADCNoiseBlankerThreshold;
  SendIoctl(IOCTL_VT84RX_SET_ADC_NOISE_BLANKER_THRESHOLD, &threshold, 2, nullptr, 0);
}

void TDevice::CloseHandle() {
  // Waits until requests holding the lock shared have finished. The exchange leaves null behind,
  // so a second call finds nothing to close.
  std::unique_lock lock(HandleLock);
  if (platform::Vt84rxFile* file = DeviceHandle.exchange(nullptr)) file->close();
}

void TDevice::Close() {
  if (!OpenFlag) return;
  // Audio playback runs without the DDC1 stream: it ends here too.
  for (DWORD channel = 0; channel < 3; ++channel) StopAudio(channel);
  // The streams end before the handle they use is closed.
  StopIF();
  StopDDC1();
  CloseHandle();
  DeviceInfo = {};
  OpenFlag = false;
  CompensationTable.clear();
  DDC2UnitTable = {};
}

BOOL TDevice::IsOpen() { return OpenFlag; }

BOOL TDevice::IsConnected() {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // Past this point FALSE comes with a success code, meaning open but not connected; only a closed
  // device reports an invalid handle.
  set_last_error(ERROR_SUCCESS);
  if (DemoDevice) return TRUE;
  if (!DeviceHandle) return FALSE;
  uint32_t connected = 0;
  DWORD error = SendIoctl(IOCTL_VT84RX_GET_CONNECTED, nullptr, 0, &connected, 4);
  set_last_error(ERROR_SUCCESS);
  return error == ERROR_SUCCESS && connected != 0;
}

BOOL TDevice::SetCallbackObject(IVT84RXDeviceCallback* callback) {
  // Holding all 16 permits means nobody else holds one while the pointer changes. The caller must
  // not hold a permit itself, or it would wait forever.
  for (int i = 0; i < 16; ++i) CallbackSemaphore.acquire();
  CallbackObject = callback;
  CallbackSemaphore.release(16);
  return result_of(ERROR_SUCCESS);
}

IVT84RXDeviceCallback* TDevice::GetCallbackObject() { return CallbackObject; }

BOOL TDevice::GetDeviceInfo(VT84RXDeviceInfo* info, DWORD size) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (!info || size != sizeof(VT84RXDeviceInfo)) return result_of(ERROR_INVALID_PARAMETER);
  if (Disconnected()) return result_of(ERROR_INVALID_HANDLE);
  *info = DeviceInfo;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetPower(BOOL on) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // Reduces any nonzero value to true, so 2 equals an already set PowerOn.
  bool wanted = on != FALSE;
  if (wanted == PowerOn) return result_of(ERROR_SUCCESS);
  if (DemoDevice) {
    PowerOn = wanted;
    if (!wanted) {
      StopIF();
      StopDDC1();
    }
    for (DWORD channel = 0; channel < 3; ++channel) StopAudio(channel);
    return result_of(ERROR_SUCCESS);
  }
  if (!DeviceHandle) {
    PowerOn = wanted;
    return result_of(ERROR_SUCCESS);
  }
  uint8_t state = wanted ? 1 : 0;
  // A failed request returns before PowerOn or the streams are touched, so the same call can be
  // repeated.
  if (DWORD error = SendIoctl(IOCTL_VT84RX_SET_POWER, &state, 1, nullptr, 0)) return result_of(error);
  if (!wanted) {
    StopIF();
    StopDDC1();
    PowerOn = false;
    return result_of(ERROR_SUCCESS);
  }
  for (TDDC2Channel& channel : Channels) {
    std::lock_guard lock(channel.ParameterLock);
    ConfigureDemodulator(channel.Demodulator, true);
  }
  return UploadFpga();
}

BOOL TDevice::GetPower(BOOL* on) {
  if (!on) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  *on = PowerOn;
  return result_of(ERROR_SUCCESS);
}

// Without a handle it reports success and leaves the output buffer as it was, so callers preset
// it: IsConnected starts from 0 and thus reads FALSE.
DWORD TDevice::SendIoctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  DWORD error;
  {
    std::shared_lock lock(HandleLock);
    platform::Vt84rxFile* file = DeviceHandle;
    if (!file) return ERROR_SUCCESS;
    error = file->control(code, in, in_size, out, out_size, returned);
  }
  if (error == ERROR_DEVICE_NOT_CONNECTED) {
    // Runs after the shared lock is released, because CloseHandle takes the same lock exclusively
    // and would otherwise wait on its own thread.
    StopStreamThreads();
    CloseHandle();
  }
  return error;
}
