// libusb-1.0 without a device: an empty device list, every transfer fails.
// Built against the installed header; -DOMIT_<entry> leaves an entry out.
#include <libusb-1.0/libusb.h>

#include <cstdlib>

#define EXPORT __attribute__((visibility("default")))

extern "C" {
#ifndef OMIT_libusb_init
EXPORT int libusb_init(libusb_context** ctx) {
  if (ctx) *ctx = nullptr;
  return 0;
}
#endif
#ifndef OMIT_libusb_control_transfer
EXPORT int libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                                   uint16_t, unsigned int) {
  return LIBUSB_ERROR_NO_DEVICE;
}
#endif
#ifndef OMIT_libusb_get_string_descriptor_ascii
EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t, unsigned char*, int) {
  return LIBUSB_ERROR_NO_DEVICE;
}
#endif
#ifndef OMIT_libusb_close
EXPORT void libusb_close(libusb_device_handle*) {}
#endif
#ifndef OMIT_libusb_open
EXPORT int libusb_open(libusb_device*, libusb_device_handle**) { return LIBUSB_ERROR_NO_DEVICE; }
#endif
#ifndef OMIT_libusb_get_device_list
EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  *list = static_cast<libusb_device**>(calloc(1, sizeof(libusb_device*)));
  return 0;
}
#endif
#ifndef OMIT_libusb_get_device_descriptor
EXPORT int libusb_get_device_descriptor(libusb_device*, struct libusb_device_descriptor*) {
  return LIBUSB_ERROR_NO_DEVICE;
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
