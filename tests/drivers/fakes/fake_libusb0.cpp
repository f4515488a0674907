// libusb-0.1 without a device: no busses, every request fails; unless a
// test plugs in the USB2LPT adapter (usb2lpt_adapter.h), names Si570
// boards (si570_boards.h) or an FT232 (ft232_chip.h). Like the library, it
// finds no bus before usb_init. Built against the installed header;
// -DOMIT_<entry> leaves an entry out.
#include <usb.h>

#include <cstring>

#include "ft232_chip.h"
#include "si570_boards.h"
#include "usb2lpt_adapter.h"

namespace {
// Static storage leaves every field zero, and usb_get_busses fills in just the fields listed
// there. The rest of the descriptor therefore reads as zero.
struct usb_device adapter_device;
// The slot number is the board number, here and in board_handles, so present_count may not go past
// eight. usb_open turns a device address back into the slot and hands out the handle in the same
// slot.
struct usb_device board_devices[8];
struct usb_bus adapter_bus;
// Set by usb_init and never cleared, so one call opens usb_get_busses for the rest of the process.
bool initialised;
// Only the address matters; nothing reads or writes the byte. The same holds for board_handles.
char adapter_handle;
char board_handles[8];
usb_dev_handle* handle() { return reinterpret_cast<usb_dev_handle*>(&adapter_handle); }
// The board of a handle, -1 for the adapter or a stranger.
int board_of(const usb_dev_handle* h) {
  // The distance from the array start is the board number: &board_handles[2] gives 2, which counts
  // only while at least three boards are present. The adapter's handle lies outside the array and
  // ends as -1.
  const long k = reinterpret_cast<const char*>(h) - board_handles;
  return k >= 0 && k < si570_fake::present_count() ? static_cast<int>(k) : -1;
}

// A string descriptor: length, type 3, then the text as UTF-16LE.
int string_descriptor(int board, int index, char* out, int size) {
  const char* text = nullptr;
  // A negative board means the adapter here, since usb_control_msg has already turned strangers
  // away. The adapter knows strings 1 and 2 only.
  if (board >= 0)
    text = si570_fake::board_string(board, index, false);
  else if (index == 1 || index == 2)
    text = index == 1 ? usb2lpt_fake::MANUFACTURER : usb2lpt_fake::PRODUCT_NAME;
  // An unknown index and a short buffer give the same error, and neither touches out.
  if (text == nullptr) return -22;
  const int n = static_cast<int>(std::strlen(text));
  // All or nothing: a text of 6 characters needs 2 + 12 = 14 bytes, so a size of 13 is refused,
  // not cut. No terminator is written; the first byte carries the length.
  if (2 + 2 * n > size) return -22;
  out[0] = static_cast<char>(2 + 2 * n);
  out[1] = USB_DT_STRING;
  for (int i = 0; i < n; i++) {
    // The high byte of each unit is zero, which is right for plain ASCII text only.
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
EXPORT void usb_init(void) { initialised = true; }
#endif
#ifndef OMIT_usb_find_busses
EXPORT int usb_find_busses(void) { return 0; }
#endif
#ifndef OMIT_usb_find_devices
EXPORT int usb_find_devices(void) { return 0; }
#endif
#ifndef OMIT_usb_get_busses
EXPORT struct usb_bus* usb_get_busses(void) {
  if (!initialised) return nullptr;
  // The list grows from its tail: FT232 first, then the boards downwards, then the adapter. With
  // two boards a caller walks adapter, board 0, board 1, FT232. Each call links it again, so a
  // change in what is plugged in shows at the next call.
  struct usb_device* first = ft232_fake::device();
  for (int b = si570_fake::present_count() - 1; b >= 0; b--) {
    struct usb_device& d = board_devices[b];
    d.descriptor.idVendor = 0x16C0;
    d.descriptor.idProduct = 0x05DC;
    d.descriptor.iManufacturer = 1;
    d.descriptor.iProduct = 2;
    // The boards name a serial string; the adapter's index stays 0, which in USB means it has
    // none.
    d.descriptor.iSerialNumber = 3;
    d.next = first;
    first = &d;
  }
  if (usb2lpt_fake::adapter().present) {
    adapter_device.descriptor.idVendor = usb2lpt_fake::VENDOR;
    adapter_device.descriptor.idProduct = usb2lpt_fake::PRODUCT;
    adapter_device.descriptor.iManufacturer = 1;
    adapter_device.descriptor.iProduct = 2;
    adapter_device.next = first;
    first = &adapter_device;
  }
  if (first == nullptr) return nullptr;
  // This has to wait until the list is complete, so that each device, whichever source it came
  // from, points back to the one bus.
  for (struct usb_device* d = first; d != nullptr; d = d->next) d->bus = &adapter_bus;
  adapter_bus.devices = first;
  return &adapter_bus;
}
#endif
#ifndef OMIT_usb_close
EXPORT int usb_close(usb_dev_handle*) { return 0; }
#endif
#ifndef OMIT_usb_control_msg
EXPORT int usb_control_msg(usb_dev_handle* h, int request_type, int request, int value, int index, char* data, int size,
                           int) {
  // The FT232 comes first because it answers all its control requests itself, descriptors
  // included.
  if (h == ft232_fake::handle()) return ft232_fake::control(request_type, request, value, index, data, size);
  const int board = board_of(h);
  if (h != handle() && board < 0) return -19;
  // The high byte of value is the descriptor type and the low byte the index: 0x0302 asks for
  // string 2. The language in index is ignored. This must come before the vendor requests, which
  // get everything else.
  if (request_type == USB_ENDPOINT_IN && request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING) {
    return string_descriptor(board, value & 0xff, data, size);
  }
  // The error number goes in as an argument because both libusb fakes share the board code, and
  // the 1.0 one passes LIBUSB_ERROR_PIPE in its place.
  if (board >= 0)
    return si570_fake::vendor_request(board, request_type, request, value, reinterpret_cast<unsigned char*>(data),
                                      size, -32);
  return usb2lpt_fake::vendor_request(request_type, request, value, reinterpret_cast<unsigned char*>(data), -19);
}
#endif
#ifndef OMIT_usb_open
EXPORT usb_dev_handle* usb_open(struct usb_device* d) {
  // The null test matters when no FT232 is plugged in: a null d would otherwise equal a null
  // device().
  if (d != nullptr && d == ft232_fake::device()) return ft232_fake::handle();
  const long board = d - board_devices;
  if (board >= 0 && board < si570_fake::present_count())
    return si570_fake::refuses_open() ? nullptr : reinterpret_cast<usb_dev_handle*>(&board_handles[board]);
  // Unplugged and refusing look alike to the caller, as this entry has only null to report a
  // failure.
  if (d != &adapter_device || !usb2lpt_fake::adapter().present || usb2lpt_fake::adapter().refuse_open) return nullptr;
  return handle();
}
#endif
#ifndef OMIT_usb_get_string_simple
// Only the FT232 answers here; the strings of the adapter and the boards are reached through
// usb_control_msg.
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
