// The FPGA image that every power-on sends: a developer's file beside the
// program when the user wants it, else the image the serial number and the
// hardware version choose.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ddcapi/device.h"
#include "platform/directories.h"

namespace {

constexpr long developer_image_limit = 5000000;

// The developer's image, when there is one the user wants.
bool read_developer_image(std::vector<uint8_t>& image) {
  std::string path = platform::program_directory() + "fpga_debug.rbf";
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bool read = false;
  if (fseek(file, 0, SEEK_END) == 0) {
    long size = ftell(file);
    if (size >= 0 && size < developer_image_limit && fseek(file, 0, SEEK_SET) == 0) {
      image.resize(static_cast<size_t>(size));
      read = fread(image.data(), 1, image.size(), file) == image.size();
    }
  }
  fclose(file);
  return read && message_box(MessageBoxKind::question, "Do you want to use fpga_debug.rbf?", "Confirm");
}

}  // namespace

const char* fpga_resource_for(const char* serial, uint16_t hardware_version) {
  if (strcmp(serial, "09L01002") == 0 || strcmp(serial, "09L01003") == 0) return "FPGA_USB_OLD";
  if (strncasecmp(serial, "10C01000", 8) < 0) return "FPGA_USB_1_3_OLD";
  return hardware_version > 0x0103 ? "FPGA_USB_1_4" : "FPGA_USB_1_3";
}

BOOL TDevice::UploadFpga() {
  std::vector<uint8_t> developer;
  if (read_developer_image(developer) &&
      SendIoctl(IOCTL_VT84RX_UPLOAD_FPGA, developer.data(), static_cast<DWORD>(developer.size()), nullptr, 0) ==
          ERROR_SUCCESS) {
    PowerOn = true;
    return result_of(ERROR_SUCCESS);
  }
  // A receiver left without an image is switched off again.
  auto power_off_with = [this](DWORD error) {
    uint8_t off = 0;
    SendIoctl(IOCTL_VT84RX_SET_POWER, &off, 1, nullptr, 0);
    return result_of(error);
  };
  if (DeviceInfo.Interface != 1) {
    // There is no image for it: the call fails, the host process goes on.
    message_box(MessageBoxKind::error, "No FPGA firmware for PCIe receiver.", "Error");
    return power_off_with(ERROR_NOT_SUPPORTED);
  }
  uint16_t hardware_version = static_cast<uint16_t>(EepromCache[2] | EepromCache[3] << 8);
  Resource image;
  if (!find_resource(fpga_resource_for(DeviceInfo.SerialNumber, hardware_version), image))
    return result_of(last_error());
  if (DWORD error = SendIoctl(IOCTL_VT84RX_UPLOAD_FPGA, image.data, static_cast<DWORD>(image.size), nullptr, 0))
    return power_off_with(error);
  PowerOn = true;
  return result_of(ERROR_SUCCESS);
}
