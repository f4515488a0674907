// The FT232 of the libusb-0.1 fake: absent unless FAKE_USB0_FT232 names its
// serial; then a device 0403:6001 (an FT232R with one bulk endpoint each
// way) whose strings read "FTDI", "FT232R USB UART" and that serial. Its
// requests go into the file FAKE_USB0_LOG, one line each:
//   "control <type> <request> <value> <index>" (hexadecimal) and
//   "bulk <endpoint> <hex bytes>" for what is written.
// A bulk read answers the chip's two status bytes; a pin read 0.
#pragma once

#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace ft232_fake {

constexpr int VENDOR = 0x0403;
constexpr int PRODUCT = 0x6001;
constexpr int OUT_ENDPOINT = 0x02;
constexpr int IN_ENDPOINT = 0x81;

inline const char* serial() {
  const char* text = getenv("FAKE_USB0_FT232");
  return text != nullptr && *text != 0 ? text : nullptr;
}

struct Chip {
  struct usb_device device{};
  struct usb_config_descriptor config{};
  struct usb_interface interface{};
  struct usb_interface_descriptor setting{};
  struct usb_endpoint_descriptor endpoints[2]{};
  char handle = 0;
};

inline Chip& chip() {
  static Chip c = [] {
    Chip made;
    made.endpoints[0].bEndpointAddress = IN_ENDPOINT;
    made.endpoints[1].bEndpointAddress = OUT_ENDPOINT;
    for (auto& e : made.endpoints) {
      e.bLength = USB_DT_ENDPOINT_SIZE;
      e.bDescriptorType = USB_DT_ENDPOINT;
      e.bmAttributes = USB_ENDPOINT_TYPE_BULK;
      e.wMaxPacketSize = 64;
    }
    made.setting.bNumEndpoints = 2;
    made.setting.bInterfaceClass = 0xFF;
    made.interface.num_altsetting = 1;
    made.config.bNumInterfaces = 1;
    made.config.bConfigurationValue = 1;
    made.device.descriptor.bLength = USB_DT_DEVICE_SIZE;
    made.device.descriptor.bDescriptorType = USB_DT_DEVICE;
    made.device.descriptor.bcdUSB = 0x0200;
    made.device.descriptor.bMaxPacketSize0 = 8;
    made.device.descriptor.idVendor = VENDOR;
    made.device.descriptor.idProduct = PRODUCT;
    made.device.descriptor.bcdDevice = 0x0600;
    made.device.descriptor.iManufacturer = 1;
    made.device.descriptor.iProduct = 2;
    made.device.descriptor.iSerialNumber = 3;
    made.device.descriptor.bNumConfigurations = 1;
    std::strcpy(made.device.filename, "002");
    return made;
  }();
  // The descriptors point into the record itself, wherever it stands.
  c.setting.endpoint = c.endpoints;
  c.interface.altsetting = &c.setting;
  c.config.interface = &c.interface;
  c.device.config = &c.config;
  return c;
}

// The device while it is plugged in, else nullptr.
inline struct usb_device* device() { return serial() != nullptr ? &chip().device : nullptr; }
inline usb_dev_handle* handle() { return reinterpret_cast<usb_dev_handle*>(&chip().handle); }

inline void log(const std::string& line) {
  static std::mutex lock;
  const char* path = getenv("FAKE_USB0_LOG");
  if (path == nullptr) return;
  std::lock_guard guard(lock);
  if (FILE* file = fopen(path, "a")) {
    fprintf(file, "%s\n", line.c_str());
    fclose(file);
  }
}

inline std::string hex(int value) {
  char text[16];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

// A vendor request: logged; one that reads gets zeros.
inline int control(int request_type, int request, int value, int index, char* data, int size) {
  log("control " + hex(request_type) + " " + hex(request) + " " + hex(value) + " " + hex(index));
  if ((request_type & USB_ENDPOINT_IN) == 0) return 0;
  if (data != nullptr && size > 0) std::memset(data, 0, static_cast<size_t>(size));
  return size;
}

inline int bulk_write(int endpoint, const char* bytes, int size) {
  std::string line = "bulk " + hex(endpoint);
  for (int i = 0; i < size; i++) line += " " + hex(static_cast<unsigned char>(bytes[i]));
  log(line);
  return size;
}

// The modem and line status that lead every read; no data behind them.
inline int bulk_read(char* bytes, int size) {
  if (size < 2) return -22;
  bytes[0] = 0x01;
  bytes[1] = 0x60;
  return 2;
}

inline int string(int index, char* text, size_t size) {
  const char* value = index == 1 ? "FTDI" : index == 2 ? "FT232R USB UART" : index == 3 ? serial() : nullptr;
  if (value == nullptr || size == 0) return -22;
  std::strncpy(text, value, size - 1);
  text[size - 1] = 0;
  return static_cast<int>(std::strlen(text));
}

}  // namespace ft232_fake
