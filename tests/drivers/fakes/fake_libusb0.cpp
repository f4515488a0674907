// libusb-0.1 without a device: no busses, every request fails; unless a
// test plugs in the USB2LPT adapter (usb2lpt_adapter.h) or names an FT232
// (ft232_chip.h). Built against the installed header; -DOMIT_<entry>
// leaves an entry out.
#include <usb.h>

#include <cstring>

#include "ft232_chip.h"
#include "usb2lpt_adapter.h"

namespace {
struct usb_device adapter_device;
struct usb_bus adapter_bus;
char adapter_handle;
usb_dev_handle* handle() { return reinterpret_cast<usb_dev_handle*>(&adapter_handle); }

// A string descriptor: length, type 3, then the text as UTF-16LE.
int string_descriptor(int index, char* out, int size) {
  if (index != 1 && index != 2) return -22;
  const char* text = index == 1 ? usb2lpt_fake::MANUFACTURER : usb2lpt_fake::PRODUCT_NAME;
  const int n = static_cast<int>(std::strlen(text));
  if (2 + 2 * n > size) return -22;
  out[0] = static_cast<char>(2 + 2 * n);
  out[1] = USB_DT_STRING;
  for (int i = 0; i < n; i++) {
    out[2 + 2 * i] = text[i];
    out[3 + 2 * i] = 0;
  }
  return 2 + 2 * n;
}
}  // namespace

extern "C" {
#ifndef OMIT_usb_strerror
EXPORT char* usb_strerror(void) { return const_cast<char*>("no device"); }
#endif
#ifndef OMIT_usb_init
EXPORT void usb_init(void) {}
#endif
#ifndef OMIT_usb_find_busses
EXPORT int usb_find_busses(void) { return 0; }
#endif
#ifndef OMIT_usb_find_devices
EXPORT int usb_find_devices(void) { return 0; }
#endif
#ifndef OMIT_usb_get_busses
EXPORT struct usb_bus* usb_get_busses(void) {
  adapter_bus.devices = ft232_fake::device();
  if (adapter_bus.devices != nullptr) adapter_bus.devices->bus = &adapter_bus;
  if (!usb2lpt_fake::adapter().present) return adapter_bus.devices != nullptr ? &adapter_bus : nullptr;
  adapter_device.next = adapter_bus.devices;
  adapter_device.descriptor.idVendor = usb2lpt_fake::VENDOR;
  adapter_device.descriptor.idProduct = usb2lpt_fake::PRODUCT;
  adapter_device.descriptor.iManufacturer = 1;
  adapter_device.descriptor.iProduct = 2;
  adapter_bus.devices = &adapter_device;
  return &adapter_bus;
}
#endif
#ifndef OMIT_usb_close
EXPORT int usb_close(usb_dev_handle*) { return 0; }
#endif
#ifndef OMIT_usb_control_msg
EXPORT int usb_control_msg(usb_dev_handle* h, int request_type, int request, int value, int index, char* data, int size,
                           int) {
  if (h == ft232_fake::handle()) return ft232_fake::control(request_type, request, value, index, data, size);
  if (h != handle()) return -19;
  if (request_type == USB_ENDPOINT_IN && request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING)
    return string_descriptor(value & 0xff, data, size);
  return usb2lpt_fake::vendor_request(request_type, request, value, reinterpret_cast<unsigned char*>(data), -19);
}
#endif
#ifndef OMIT_usb_open
EXPORT usb_dev_handle* usb_open(struct usb_device* d) {
  if (d != nullptr && d == ft232_fake::device()) return ft232_fake::handle();
  if (d != &adapter_device || !usb2lpt_fake::adapter().present || usb2lpt_fake::adapter().refuse_open) return nullptr;
  return handle();
}
#endif
#ifndef OMIT_usb_get_string_simple
EXPORT int usb_get_string_simple(usb_dev_handle* h, int index, char* text, size_t size) {
  return h == ft232_fake::handle() ? ft232_fake::string(index, text, size) : -19;
}
#endif
#ifndef OMIT_usb_bulk_write
EXPORT int usb_bulk_write(usb_dev_handle* h, int endpoint, const char* bytes, int size, int) {
  return h == ft232_fake::handle() ? ft232_fake::bulk_write(endpoint, bytes, size) : -19;
}
#endif
#ifndef OMIT_usb_bulk_read
EXPORT int usb_bulk_read(usb_dev_handle* h, int, char* bytes, int size, int) {
  return h == ft232_fake::handle() ? ft232_fake::bulk_read(bytes, size) : -19;
}
#endif
#ifndef OMIT_usb_claim_interface
EXPORT int usb_claim_interface(usb_dev_handle* h, int) { return h == ft232_fake::handle() ? 0 : -19; }
#endif
#ifndef OMIT_usb_release_interface
EXPORT int usb_release_interface(usb_dev_handle* h, int) { return h == ft232_fake::handle() ? 0 : -19; }
#endif
#ifndef OMIT_usb_detach_kernel_driver_np
// No kernel driver holds the chip.
EXPORT int usb_detach_kernel_driver_np(usb_dev_handle*, int) { return -61; }
#endif
}
