// The plain-text report on the library and every receiver present.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ddcapi/device.h"

namespace {

constexpr char library_name[] = "VT84RXAPI";

void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 1023 characters; anything longer is cut.
void append(std::string& text, const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  text += line;
}

// A receiver that cannot be opened ends its section here. Later failures are written into the text
// and the next query still runs, so the file is closed in one place.
void describe_receiver(std::string& text, const std::string& path) {
  platform::Vt84rxFile* file = nullptr;
  if (DWORD error = platform::vt84rx_driver().open(path, false, &file)) {
    append(text, "    Failed to open receiver [%08X].\n", error);
    return;
  }
  VT84RXDeviceInfo info{};
  if (DWORD error = query_device_info(file, info)) {
    append(text, "    Device info query failed [%08X].\n", error);
  } else {
    append(text, "    Serial number:  %s\n", info.SerialNumber);
    append(text, "    Interface:      %s\n", info.Interface == 1 ? "USB" : "PCIe");
  }
  std::vector<uint8_t> image(eeprom_size);
  const uint8_t* eeprom = image.data();
  // The request is an offset and a length, here the whole EEPROM.
  uint16_t range[2] = {0, static_cast<uint16_t>(eeprom_size)};
  if (DWORD error = file->control(IOCTL_VT84RX_READ_EEPROM, range, sizeof range, image.data(), eeprom_size, nullptr)) {
    append(text, "    Device EEPROM read failed [%08X].\n", error);
  } else {
    uint32_t calibration;
    memcpy(&calibration, eeprom + 16, 4);
    // One byte holds both parts, a nibble each: 0x12 prints as 1.2.
    append(text, "    EEPROM version: %u.%u\n", eeprom[0] >> 4, eeprom[0] & 15u);
    // The major number is in the higher byte, so the bytes print in reverse order.
    append(text, "    HW version:     %u.%u\n", eeprom[3], eeprom[2]);
    append(text, "    FW version:     %u.%u\n", eeprom[5], eeprom[4]);
    // The stored number is 1000000000 at zero correction, in thousandths of a ppm: 1000002500
    // prints 2.500. The signed 64-bit difference lets 999999000 come out as -1.000 instead of
    // wrapping.
    append(text, "    Calibration:    %.3f ppm\n", (static_cast<int64_t>(calibration) - 1000000000) * 0.001);
  }
  file->close();
}

class TVT8XRXDiag final : public Counted<IVT8XRXDiag> {
 public:

  // Builds the whole text first, then copies what fits. The answer is the full length without the
  // NUL, so a caller can pass a null buffer to learn the size and must add one for the NUL.
  int GetReport(char* buffer, DWORD size) override {
    std::string text;
    append(text, "%s diagnostic report - begin\n\n", library_name);
    append(text, "Path:    %s\n", library_file_name().c_str());
    append(text, "Version: %u.%u.%u.%u\n\n", VT84RXAPI_VERSION);
    unsigned found = 0;
    {
      // Held from the enumeration to the last query, so that no other holder of the mutex opens a
      // receiver in between.
      ReceiverMutex receivers;
      for (const std::string& path : platform::vt84rx_driver().unit_paths()) {
        append(text, "%u. receiver\n", ++found);
        append(text, "    Device path:    %s\n", path.c_str());
        describe_receiver(text, path);
        text += "\n";
      }
    }
    if (found)
      append(text, "Total receivers found: %u\n", found);
    else
      text += "No VT84RX receiver found.\n";
    append(text, "\n%s diagnostic report - end\n", library_name);
    // A buffer of no characters cannot even hold the NUL: it stays untouched.
    if (buffer && size) {
      // A size of 10 gets 9 characters and the NUL.
      size_t n = std::min<size_t>(size - 1, text.size());
      memcpy(buffer, text.data(), n);
      buffer[n] = 0;
    }
    // Failures of single receivers stay in the text and do not reach the caller's error word.
    set_last_error(ERROR_SUCCESS);
    return static_cast<int>(text.size());
  }

 private:
  // Private, so that the object goes away only through Release.
  ~TVT8XRXDiag() override = default;
};

}  // namespace

// The count starts at 1, and that reference belongs to the caller.
IVT8XRXDiag* make_diag_object() { return new TVT8XRXDiag; }
