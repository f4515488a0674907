// The flat functions: receivers by handle, and the objects of CreateInstance.
#include <cstring>
#include <mutex>

#include "ddcapi/callback_object.h"
#include "ddcapi/device.h"

namespace {

// Gives C callers integer handles for devices and runs each handle operation on the device behind
// it. Two parallel tables under TableLock pair a device with its callback object. A call takes a
// reference under TableLock and then normally holds the device's CallLock while it works. Closing
// empties the slot first, so new calls fail, then waits for CallLock before it closes the device
// and frees the callbacks. CreateInstance hands out objects directly, outside the tables.
constexpr int table_size = 64;

// SetCallbacks takes this lock while holding a CallLock, so no code may wait for a CallLock while
// holding this one, or the two could deadlock.
std::mutex TableLock;
// A filled slot owns the device's creation reference, and null marks the slot as free.
TDevice* DeviceTable[table_size];
TCallbackObject* CallbackTable[table_size];

// The handle's device with a reference that the caller releases; null with
// ERROR_INVALID_HANDLE for a bad handle.
TDevice* referenced_device(int handle) {
  TDevice* device = nullptr;
  if (handle >= 0 && handle < table_size) {
    std::lock_guard lock(TableLock);
    device = DeviceTable[handle];
    // Taken inside the lock: after it, CloseDevice could drop the table's reference before this
    // one is added.
    if (device) device->AddRef();
  }
  if (!device) set_last_error(ERROR_INVALID_HANDLE);
  return device;
}

// Runs one device operation on the handle's device; running calls keep the
// device alive, and closing the handle waits for them.
template <typename Call>
BOOL forward(int handle, Call call) {
  TDevice* device = referenced_device(handle);
  if (!device) return FALSE;
  BOOL result;
  // A call from the device's own stream thread goes without the lock, since waiting there for a
  // holder that waits for this thread would never end.
  if (device->OnStreamThread()) {
    result = call(*device);
  } else {
    std::lock_guard lock(device->CallLock);
    result = call(*device);
  }
  // Release may destroy the device and change the last error on the way, so the operation's error
  // is kept and put back.
  DWORD error = last_error();
  device->Release();
  set_last_error(error);
  return result;
}

// The handle is not range-checked; the caller passes one it has just been given.
void clear_handle(int handle) {
  std::lock_guard lock(TableLock);
  DeviceTable[handle] = nullptr;
  CallbackTable[handle] = nullptr;
}

// Opens the receiver of that serial number among those listed now.
BOOL open_by_serial(TDevice& device, const char* serial) {
  auto* enumerator = new TDeviceEnumerator;
  enumerator->Enumerate();
  const VT84RXDeviceInfo* match = nullptr;
  for (const VT84RXDeviceInfo& record : enumerator->records())
    if (strcmp(record.SerialNumber, serial) == 0) {
      // This points into the enumerator's records, so the enumerator is released only after Open
      // has used the path. With duplicate serials the first record wins.
      match = &record;
      break;
    }
  BOOL opened = match ? device.Open(match->DevicePath) : result_of(ERROR_BAD_UNIT);
  DWORD error = last_error();
  enumerator->Release();
  return result_of(opened ? ERROR_SUCCESS : error);
}

}  // namespace

extern "C" {

VT84RX_API DWORD GetLastError(void) { return last_error(); }

VT84RX_API BOOL CreateInstance(DWORD code, void** object) {
  if (!object) return result_of(ERROR_INVALID_PARAMETER);
  void* made = nullptr;
  switch (code) {
    case VT84RX_CREATE_DEVICE_ENUMERATOR: {
      auto* enumerator = new TDeviceEnumerator;
      enumerator->Enumerate();
      // The pointer leaves as void*, so it must first be converted to the interface the caller
      // will read it as.
      made = static_cast<IVT84RXDeviceEnumerator*>(enumerator);
      break;
    }
    case VT84RX_CREATE_DEVICE:
      made = static_cast<IVT84RXDevice*>(new TDevice);
      break;
    case VT84RX_CREATE_EEPROM:
      made = make_eeprom_object();
      break;
    case VT84RX_CREATE_DEBUG:
      made = make_debug_object();
      break;
    case VT84RX_CREATE_DIAG:
      made = make_diag_object();
      break;
    default:
      *object = nullptr;
      return result_of(ERROR_INVALID_PARAMETER);
  }
  *object = made;
  return result_of(ERROR_SUCCESS);
}

VT84RX_API int GetDeviceList(VT84RXDeviceInfo* buffer, DWORD size) {
  // A null buffer with size 0 is allowed and asks only for the number of receivers.
  if (!buffer && size) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto* enumerator = new TDeviceEnumerator;
  enumerator->Enumerate();
  DWORD count = enumerator->GetCount();
  int result = static_cast<int>(count);
  if (count && size) {
    DWORD copied = 0;
    // Only whole records are copied: with three receivers and room for two and a half, two are
    // copied and 2 is returned. A nonzero size below one record returns 0.
    while (copied < count && size - copied * sizeof(VT84RXDeviceInfo) >= sizeof(VT84RXDeviceInfo)) {
      enumerator->GetInfo(copied, buffer + copied, sizeof(VT84RXDeviceInfo));
      ++copied;
    }
    result = static_cast<int>(copied);
  }
  enumerator->Release();
  set_last_error(ERROR_SUCCESS);
  return result;
}

VT84RX_API int OpenDevice(const char* serial) {
  int handle = -1;
  TDevice* device = nullptr;
  TCallbackObject* callbacks = nullptr;
  {
    std::lock_guard lock(TableLock);
    for (int i = 0; i < table_size && handle < 0; ++i)
      if (!DeviceTable[i]) handle = i;
    if (handle < 0) {
      set_last_error(ERROR_TOO_MANY_OPEN_FILES);
      return -1;
    }
    device = new TDevice;
    callbacks = new TCallbackObject;
    // The slot is filled before the open, so another OpenDevice cannot pick it while the open runs
    // without TableLock.
    DeviceTable[handle] = device;
    CallbackTable[handle] = callbacks;
  }
  BOOL opened;
  {
    // No call reaches the device before the open ends.
    std::lock_guard lock(device->CallLock);
    // VT84RX_FIRST_RECEIVER is recognised by its address, not its text; it and null go straight to
    // Open, and other strings are looked up by serial.
    opened = (!serial || serial == VT84RX_FIRST_RECEIVER) ? device->Open(serial) : open_by_serial(*device, serial);
    if (opened) device->SetCallbackObject(callbacks);
  }
  if (opened) {
    set_last_error(ERROR_SUCCESS);
    return handle;
  }
  DWORD error = last_error();
  clear_handle(handle);
  // The device was never given this object when the open failed, so it can be freed before the
  // device is released.
  delete callbacks;
  device->Release();
  set_last_error(error);
  return -1;
}

VT84RX_API BOOL CloseDevice(int handle) {
  TDevice* device = nullptr;
  TCallbackObject* callbacks = nullptr;
  if (handle >= 0 && handle < table_size) {
    std::lock_guard lock(TableLock);
    device = DeviceTable[handle];
    callbacks = CallbackTable[handle];
    // Of two threads closing the same handle, only the first finds the device; the other gets
    // ERROR_INVALID_HANDLE.
    DeviceTable[handle] = nullptr;
    CallbackTable[handle] = nullptr;
  }
  if (!device) return result_of(ERROR_INVALID_HANDLE);
  {
    std::lock_guard lock(device->CallLock);
    device->Close();
    // Detached under CallLock before the delete below, as the device may outlive this call through
    // another reference.
    device->SetCallbackObject(nullptr);
  }
  device->Release();
  delete callbacks;
  return result_of(ERROR_SUCCESS);
}

VT84RX_API BOOL SetCallbacks(int handle, const VT84RXCallbacks* callbacks, DWORD_PTR user) {
  TDevice* device = referenced_device(handle);
  if (!device) return FALSE;
  {
    // CloseDevice frees the callback object only under the call lock, after
    // clearing its entry: an entry still found here stays alive meanwhile.
    std::lock_guard lock(device->CallLock);
    TCallbackObject* object = nullptr;
    {
      std::lock_guard table(TableLock);
      // Between the lookup and CallLock the handle may have been closed and given to another
      // device, whose callbacks must not be replaced.
      if (DeviceTable[handle] == device) object = CallbackTable[handle];
    }
    if (object) object->replace(callbacks, user);
  }
  device->Release();
  return result_of(ERROR_SUCCESS);
}

VT84RX_API BOOL IsDeviceConnected(int handle) {
  return forward(handle, [](TDevice& device) { return device.IsConnected(); });
}

#define VT84RX_DEFINE_EXPORT(name, parameters, arguments)                                   \
  VT84RX_API BOOL name VT84RX_WITH_HANDLE parameters {                                      \
    return forward(handle, [&](TDevice& device) { return device.name arguments; });        \
  }
// Each entry of the operation list becomes an exported function that takes the handle and forwards
// to the device method of the same name.
VT84RX_DEVICE_OPERATIONS(VT84RX_DEFINE_EXPORT)
#undef VT84RX_DEFINE_EXPORT
}
