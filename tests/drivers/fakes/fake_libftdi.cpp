// libftdi (0.x) without a device: every open fails, lists are empty. Built
// against the installed header; -DOMIT_<entry> leaves an entry out.
#include <ftdi.h>

#include <cstdlib>

#define EXPORT __attribute__((visibility("default")))

extern "C" {
#ifndef OMIT_ftdi_write_data
EXPORT int ftdi_write_data(struct ftdi_context*, unsigned char*, int size) { return size; }
#endif
#ifndef OMIT_ftdi_set_baudrate
EXPORT int ftdi_set_baudrate(struct ftdi_context*, int) { return 0; }
#endif
#ifndef OMIT_ftdi_set_bitmode
EXPORT int ftdi_set_bitmode(struct ftdi_context*, unsigned char, unsigned char) { return 0; }
#endif
#ifndef OMIT_ftdi_read_data
EXPORT int ftdi_read_data(struct ftdi_context*, unsigned char*, int) { return 0; }
#endif
#ifndef OMIT_ftdi_free
EXPORT void ftdi_free(struct ftdi_context* ftdi) { free(ftdi); }
#endif
#ifndef OMIT_ftdi_usb_find_all
EXPORT int ftdi_usb_find_all(struct ftdi_context*, struct ftdi_device_list** list, int, int) {
  *list = nullptr;
  return 0;
}
#endif
#ifndef OMIT_ftdi_get_error_string
EXPORT char* ftdi_get_error_string(struct ftdi_context*) { return const_cast<char*>("device not found"); }
#endif
#ifndef OMIT_ftdi_new
EXPORT struct ftdi_context* ftdi_new(void) { return static_cast<ftdi_context*>(calloc(1, sizeof(ftdi_context))); }
#endif
#ifndef OMIT_ftdi_usb_open
EXPORT int ftdi_usb_open(struct ftdi_context*, int, int) { return -3; }
#endif
#ifndef OMIT_ftdi_init
EXPORT int ftdi_init(struct ftdi_context*) { return 0; }
#endif
#ifndef OMIT_ftdi_write_data_set_chunksize
EXPORT int ftdi_write_data_set_chunksize(struct ftdi_context*, unsigned int) { return 0; }
#endif
#ifndef OMIT_ftdi_deinit
EXPORT void ftdi_deinit(struct ftdi_context*) {}
#endif
#ifndef OMIT_ftdi_read_pins
EXPORT int ftdi_read_pins(struct ftdi_context*, unsigned char* pins) {
  *pins = 0;
  return 0;
}
#endif
#ifndef OMIT_ftdi_usb_close
EXPORT int ftdi_usb_close(struct ftdi_context*) { return 0; }
#endif
#ifndef OMIT_ftdi_usb_get_strings
EXPORT int ftdi_usb_get_strings(struct ftdi_context*, struct usb_device*, char*, int, char*, int, char*, int) {
  return -1;
}
#endif
#ifndef OMIT_ftdi_usb_open_dev
EXPORT int ftdi_usb_open_dev(struct ftdi_context*, struct usb_device*) { return -3; }
#endif
#ifndef OMIT_ftdi_list_free
EXPORT void ftdi_list_free(struct ftdi_device_list**) {}
#endif
}
