// libusb-1.0 without a device: an empty device list, every transfer fails;
// unless a test plugs in the USB2LPT adapter (usb2lpt_adapter.h). Built
// against the installed header; -DOMIT_<entry> leaves an entry out.
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <cstring>

#include "usb2lpt_adapter.h"

namespace {
// Stand-ins for the library's opaque device and handle.
char adapter_device;
char adapter_handle;
libusb_device* device() { return reinterpret_cast<libusb_device*>(&adapter_device); }
libusb_device_handle* handle() { return reinterpret_cast<libusb_device_handle*>(&adapter_handle); }
}  // namespace

extern "C" {
#ifndef OMIT_libusb_init
EXPORT int libusb_init(libusb_context** ctx) {
  if (ctx) *ctx = nullptr;
  return 0;
}
#endif
#ifndef OMIT_libusb_control_transfer
EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t request_type, uint8_t request, uint16_t value,
                                   uint16_t, unsigned char* data, uint16_t, unsigned int) {
  if (h != handle()) return LIBUSB_ERROR_NO_DEVICE;
  return usb2lpt_fake::vendor_request(request_type, request, value, data, LIBUSB_ERROR_NO_DEVICE);
}
#endif
#ifndef OMIT_libusb_get_string_descriptor_ascii
EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data, int size) {
  if (h != handle() || (index != 1 && index != 2)) return LIBUSB_ERROR_NO_DEVICE;
  const char* text = index == 1 ? usb2lpt_fake::MANUFACTURER : usb2lpt_fake::PRODUCT_NAME;
  std::snprintf(reinterpret_cast<char*>(data), size, "%s", text);
  return static_cast<int>(std::strlen(reinterpret_cast<char*>(data)));
}
#endif
#ifndef OMIT_libusb_close
EXPORT void libusb_close(libusb_device_handle*) {}
#endif
#ifndef OMIT_libusb_open
EXPORT int libusb_open(libusb_device* d, libusb_device_handle** h) {
  if (d != device() || !usb2lpt_fake::adapter().present) return LIBUSB_ERROR_NO_DEVICE;
  if (usb2lpt_fake::adapter().refuse_open) return LIBUSB_ERROR_ACCESS;
  *h = handle();
  return 0;
}
#endif
#ifndef OMIT_libusb_get_device_list
EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  *list = static_cast<libusb_device**>(calloc(2, sizeof(libusb_device*)));
  if (!usb2lpt_fake::adapter().present) return 0;
  (*list)[0] = device();
  return 1;
}
#endif
#ifndef OMIT_libusb_get_device_descriptor
EXPORT int libusb_get_device_descriptor(libusb_device* d, struct libusb_device_descriptor* descriptor) {
  if (d != device()) return LIBUSB_ERROR_NO_DEVICE;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->idVendor = usb2lpt_fake::VENDOR;
  descriptor->idProduct = usb2lpt_fake::PRODUCT;
  descriptor->iManufacturer = 1;
  descriptor->iProduct = 2;
  return 0;
}
#endif
#ifndef OMIT_libusb_free_device_list
EXPORT void libusb_free_device_list(libusb_device** list, int) { free(list); }
#endif
#ifndef OMIT_libusb_alloc_transfer
EXPORT struct libusb_transfer* libusb_alloc_transfer(int) {
  return static_cast<libusb_transfer*>(calloc(1, sizeof(libusb_transfer)));
}
#endif
#ifndef OMIT_libusb_submit_transfer
EXPORT int libusb_submit_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NO_DEVICE; }
#endif
#ifndef OMIT_libusb_handle_events_timeout
EXPORT int libusb_handle_events_timeout(libusb_context*, struct timeval*) { return 0; }
#endif
#ifndef OMIT_libusb_free_transfer
EXPORT void libusb_free_transfer(struct libusb_transfer* transfer) { free(transfer); }
#endif
#ifndef OMIT_libusb_cancel_transfer
EXPORT int libusb_cancel_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
#endif
}
