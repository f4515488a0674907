// libusb-0.1 without a device: no busses, every request fails. Built
// against the installed header; -DOMIT_<entry> leaves an entry out.
#include <usb.h>

#define EXPORT __attribute__((visibility("default")))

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
EXPORT struct usb_bus* usb_get_busses(void) { return nullptr; }
#endif
#ifndef OMIT_usb_close
EXPORT int usb_close(usb_dev_handle*) { return 0; }
#endif
#ifndef OMIT_usb_control_msg
EXPORT int usb_control_msg(usb_dev_handle*, int, int, int, int, char*, int, int) { return -19; }
#endif
#ifndef OMIT_usb_open
EXPORT usb_dev_handle* usb_open(struct usb_device*) { return nullptr; }
#endif
}
