// The receivers attached now that this process may open.
#include <cstring>

#include "ddcapi/device.h"

BOOL TDeviceEnumerator::Enumerate() {
  Records.clear();
  std::vector<std::string> paths = platform::vt84rx_driver().unit_paths();
  std::vector<VT84RXDeviceInfo> found;
  {
    ReceiverMutex receivers;
    for (const std::string& path : paths) {
      VT84RXDeviceInfo info{};
      // A path that DevicePath cannot hold is left out like a unit in use.
      if (!store_device_path(info, path)) continue;
      platform::Vt84rxFile* file = nullptr;
      if (platform::vt84rx_driver().open(path, false, &file) != ERROR_SUCCESS) continue;
      if (query_device_info(file, info) == ERROR_SUCCESS) found.push_back(info);
      file->close();
    }
  }
  Records = std::move(found);
  return result_of(ERROR_SUCCESS);
}

DWORD TDeviceEnumerator::GetCount() { return static_cast<DWORD>(Records.size()); }

BOOL TDeviceEnumerator::GetInfo(DWORD index, VT84RXDeviceInfo* info, DWORD size) {
  if (index >= Records.size() || !info || size != sizeof(VT84RXDeviceInfo)) return result_of(ERROR_INVALID_PARAMETER);
  *info = Records[index];
  return result_of(ERROR_SUCCESS);
}
