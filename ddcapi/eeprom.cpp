// The receiver's EEPROM and calibration, and the two small objects that
// work on a bound device: the EEPROM object and the channels' debug values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ddcapi/device.h"

// Answers EEPROM reads from a cached copy and sends writes, serial number, settings and
// calibration to the driver as small packed records. Calls that need the driver first test that
// the device is open, not a demo and still connected. A write ends by reading its range back into
// the cache, so later reads follow the device. The two wrapper objects at the end hold a counted
// reference on a device and pass their calls to these methods; the debug wrapper also checks the
// channel index, which the debug methods use as it comes.
BOOL TDevice::ReadEepromCache(WORD offset, void* buffer, WORD length) {
  // The sum is made in int and so cannot wrap: offset 65535 with length 1 gives 65536, not 0. A
  // range that ends exactly at eeprom_size passes.
  if (offset + length > static_cast<int>(eeprom_size) || !buffer) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // No driver call is made, so a demo or unplugged device still answers from its cache while it is
  // open.
  memcpy(buffer, EepromCache + offset, length);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::WriteEepromRange(WORD offset, const void* buffer, WORD length) {
  if (offset + length > static_cast<int>(eeprom_size) || !buffer) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // A demo write reports success and leaves the cache as it was.
  if (DemoDevice || length == 0) return result_of(ERROR_SUCCESS);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  // The record is the offset and the length, two bytes each, then the data: 8 bytes for offset 8
  // make a 12-byte record.
  std::vector<uint8_t> record(4 + length);
  uint16_t range[2] = {offset, length};
  memcpy(record.data(), range, 4);
  memcpy(record.data() + 4, buffer, length);
  DWORD error = SendIoctl(IOCTL_VT84RX_WRITE_EEPROM, record.data(), static_cast<DWORD>(record.size()), nullptr, 0);
  // Done even after a failed write, so the cache takes the device's bytes and not the caller's.
  // The caller still gets the write's own error.
  SendIoctl(IOCTL_VT84RX_READ_EEPROM, range, 4, EepromCache + offset, length);
  BuildCompensationTable();
  return result_of(error);
}

BOOL TDevice::WriteSerialNumber(const char* serial) {
  // The driver gets exactly eight characters without a NUL, so shorter or longer serials are
  // refused.
  if (!serial || strlen(serial) != 8) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // Unlike the other writes here, this one fails on a demo device.
  if (DemoDevice || Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  if (DWORD error = SendIoctl(IOCTL_VT84RX_SET_SERIAL_NUMBER, serial, 8, nullptr, 0)) return result_of(error);
  // Both copies change only after the driver accepted the serial; the cache holds it in bytes 8 to
  // 15.
  memcpy(DeviceInfo.SerialNumber, serial, 8);
  memcpy(EepromCache + 8, serial, 8);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::WriteSetting(DWORD value, BOOL store) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DemoDevice) return result_of(ERROR_SUCCESS);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  // Any nonzero store becomes exactly 1 in the second word.
  uint32_t record[2] = {value, store ? 1u : 0u};
  return result_of(SendIoctl(IOCTL_VT84RX_WRITE_SETTING, record, sizeof record, nullptr, 0));
}

BOOL TDevice::SendCalibrationPpm(double ppm, BOOL store) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DemoDevice) return result_of(ERROR_SUCCESS);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  // The cast below cuts toward zero, and a product can land just under a whole number: 1.005 *
  // 1000 is 1004.9999999999999 and would be sent as 1004. The nudge away from zero makes it 1005.
  double scaled = ppm * 1000 + (ppm < 0 ? -1e-10 : 1e-10);
  // Negated so that NaN, which fails every comparison, is refused too. The bound keeps the cast
  // within int32_t.
  if (!(std::fabs(scaled) < 2147483647.0)) return result_of(ERROR_INVALID_PARAMETER);
  int32_t record[2] = {static_cast<int32_t>(scaled), store ? 1 : 0};
  return result_of(SendIoctl(IOCTL_VT84RX_SET_CALIBRATION, record, sizeof record, nullptr, 0));
}

BOOL TDevice::QueryCalibrationPpm(double* ppm) {
  if (!ppm) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DemoDevice) {
    *ppm = 0.0;
    return result_of(ERROR_SUCCESS);
  }
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  // The driver answers in thousandths of a ppm, the unit used for sending: 1005 is returned as
  // 1.005. On failure the caller's value stays untouched.
  int32_t answer = 0;
  if (DWORD error = SendIoctl(IOCTL_VT84RX_GET_CALIBRATION, nullptr, 0, &answer, 4)) return result_of(error);
  *ppm = answer * 0.001;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetDebugCutoff(DWORD index, double hz) {
  // NaN would pass through the clamp unchanged; infinities are simply limited to 0.1 or 500.
  if (std::isnan(hz)) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& channel = Channels[index];
  double value = std::clamp(hz, 0.1, 500.0);
  std::lock_guard lock(channel.ParameterLock);
  // Compared after clamping, so asking for 900 when the cutoff is already 500 keeps the current
  // BlankerLevel. A real change restarts the level from zero and updates the smoothing under the
  // same lock.
  if (value != channel.DebugCutoffHz) {
    channel.DebugCutoffHz = value;
    channel.BlankerLevel = 0;
    UpdateBlankerSmoothing(channel);
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetDebugCount(DWORD index, DWORD count) {
  TDDC2Channel& channel = Channels[index];
  std::lock_guard lock(channel.ParameterLock);
  // Out-of-range counts are limited, not refused: 0 becomes 1 and 500 becomes 201.
  channel.DebugCount = std::clamp<DWORD>(count, 1, 201);
  return result_of(ERROR_SUCCESS);
}

namespace {

// The binding both objects share: a counted reference on the device.
class BoundDevice {
 public:
  ~BoundDevice() { bind(nullptr); }
  void bind(IVT84RXDevice* device) {
    // The new reference is taken before the old one is dropped; otherwise rebinding the same
    // device could destroy it when this was its last reference.
    if (device) device->AddRef();
    if (device_) device_->Release();
    device_ = device;
  }
  // No reference is added for the caller, so the pointer is sure to stay valid only while this
  // binding lasts.
  IVT84RXDevice* get() const { return device_; }
  // Our own device, or null with ERROR_INVALID_HANDLE.
  TDevice* ours() const {
    // The cast gives null both when nothing is bound and when the interface is implemented by
    // another class.
    auto* device = dynamic_cast<TDevice*>(device_);
    if (!device) set_last_error(ERROR_INVALID_HANDLE);
    return device;
  }

 private:
  IVT84RXDevice* device_ = nullptr;
};

// The operations of a bound object that fail without a device.
template <typename Operation>
BOOL on_bound(const BoundDevice& bound, Operation operation) {
  TDevice* device = bound.ours();
  return device ? operation(*device) : FALSE;
}

// An object working on the device it is bound to.
template <typename Interface>
class BoundObject : public Counted<Interface> {
 public:
  BOOL SetDevice(IVT84RXDevice* device) override {
    // Any device is accepted here, and null unbinds; one of another class is refused only when an
    // operation uses it.
    bound_.bind(device);
    return result_of(ERROR_SUCCESS);
  }
  IVT84RXDevice* GetDevice() override { return bound_.get(); }

 protected:
  BoundDevice bound_;
};

class TVT84RXEEPROM final : public BoundObject<IVT84RXEEPROM> {
 public:
  BOOL Read(WORD offset, void* buffer, WORD length) override {
    return on_bound(bound_, [&](TDevice& d) { return d.ReadEepromCache(offset, buffer, length); });
  }
  BOOL Write(WORD offset, const void* buffer, WORD length) override {
    return on_bound(bound_, [&](TDevice& d) { return d.WriteEepromRange(offset, buffer, length); });
  }
  BOOL SetSerialNumber(const char* serial) override {
    return on_bound(bound_, [&](TDevice& d) { return d.WriteSerialNumber(serial); });
  }
  BOOL WriteSetting(DWORD value, BOOL store) override {
    return on_bound(bound_, [&](TDevice& d) { return d.WriteSetting(value, store); });
  }
  BOOL SetCalibration(double ppm, BOOL store) override {
    return on_bound(bound_, [&](TDevice& d) { return d.SendCalibrationPpm(ppm, store); });
  }
  BOOL GetCalibration(double* ppm) override {
    return on_bound(bound_, [&](TDevice& d) { return d.QueryCalibrationPpm(ppm); });
  }

 private:
  // Private, so outside code cannot delete the object through this type or place it on the stack.
  ~TVT84RXEEPROM() override = default;
};

class TVT84RXDebug final : public BoundObject<IVT84RXDebug> {
 public:
  BOOL SetDebugCutoff(DWORD channel, double hz) override {
    return on_channel(channel, [&](TDevice& d) { return d.SetDebugCutoff(channel, hz); });
  }
  BOOL GetDebugCutoff(DWORD channel, double* hz) override {
    // The field goes to read() by reference, so its value is fetched there, under the channel's
    // lock, and not while the arguments are formed.
    return on_channel(channel, [&](TDevice& d) { return read(hz, d.channel(channel).DebugCutoffHz, d, channel); });
  }
  BOOL SetDebugCount(DWORD channel, DWORD count) override {
    return on_channel(channel, [&](TDevice& d) { return d.SetDebugCount(channel, count); });
  }
  BOOL GetDebugCount(DWORD channel, DWORD* count) override {
    return on_channel(channel, [&](TDevice& d) { return read(count, d.channel(channel).DebugCount, d, channel); });
  }

 private:
  ~TVT84RXDebug() override = default;
  template <typename Operation>
  BOOL on_channel(DWORD channel, Operation operation) {
    return on_bound(bound_, [&](TDevice& d) {
      // Checked before the operation runs, because the operations index the channels directly.
      if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
      if (!d.IsOpen()) return result_of(ERROR_INVALID_HANDLE);
      return operation(d);
    });
  }
  template <typename T>
  static BOOL read(T* out, const T& field, TDevice& device, DWORD channel) {
    if (!out) return result_of(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(device.channel(channel).ParameterLock);
    *out = field;
    return result_of(ERROR_SUCCESS);
  }
};

}  // namespace

IVT84RXEEPROM* make_eeprom_object() { return new TVT84RXEEPROM; }
IVT84RXDebug* make_debug_object() { return new TVT84RXDebug; }
