// libusb-1.0 without a device: an empty device list, every transfer fails;
// unless a test plugs in the USB2LPT adapter (usb2lpt_adapter.h) or names
// Si570 boards (si570_boards.h). Built against the installed header;
// -DOMIT_<entry> leaves an entry out.
#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <cstring>

#include "si570_boards.h"
#include "usb2lpt_adapter.h"

namespace {
// Stand-ins for the library's opaque devices and handles: the adapter
// first, then the Si570 boards.
constexpr int ADAPTER = 0;
// Slot 0 is the adapter and slot b + 1 is board b, so nine slots cover eight boards. Only the
// addresses are used, and handles has the same layout, which lets board_of serve both arrays with
// the matching base.
char devices[9];
char handles[9];
libusb_device* device(int k = ADAPTER) { return reinterpret_cast<libusb_device*>(&devices[k]); }
libusb_device_handle* handle(int k = ADAPTER) { return reinterpret_cast<libusb_device_handle*>(&handles[k]); }
// The board of a device or handle, -1 for the adapter or a stranger.
int board_of(const void* p, const char* base) {
  // Slot 3 is board 2, provided at least three boards are present. Slot 0 falls out of the range
  // on purpose, so callers must test for the adapter themselves after a -1.
  const long k = static_cast<const char*>(p) - base;
  return k >= 1 && k <= si570_fake::present_count() ? static_cast<int>(k - 1) : -1;
}
}  // namespace

extern "C" {
#ifndef OMIT_libusb_init
EXPORT int libusb_init(libusb_context** ctx) {
  // The caller may pass null for the default context. No context is ever created, and the other
  // entries ignore the one they get.
  if (ctx) *ctx = nullptr;
  return 0;
}
#endif
#ifndef OMIT_libusb_control_transfer
EXPORT int libusb_control_transfer(libusb_device_handle* h, uint8_t request_type, uint8_t request, uint16_t value,
                                   uint16_t, unsigned char* data, uint16_t size, unsigned int) {
  const int board = board_of(h, handles);
  // Boards are tried first; what is left must be the adapter's handle. The index and the timeout
  // play no part.
  if (board >= 0) return si570_fake::vendor_request(board, request_type, request, value, data, size, LIBUSB_ERROR_PIPE);
  if (h != handle()) return LIBUSB_ERROR_NO_DEVICE;
  return usb2lpt_fake::vendor_request(request_type, request, value, data, LIBUSB_ERROR_NO_DEVICE);
}
#endif
#ifndef OMIT_libusb_get_string_descriptor_ascii
EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data, int size) {
  const int board = board_of(h, handles);
  if (board >= 0) {
    const char* text = si570_fake::board_string(board, index, true);
    if (text == nullptr) return LIBUSB_ERROR_PIPE;
    // The text is cut to fit and always terminated when size is positive. The length is then taken
    // from the buffer, not from snprintf, which would report the uncut one: "ABCDEF" in 4 bytes is
    // stored as "ABC" and gives 3.
    std::snprintf(reinterpret_cast<char*>(data), size, "%s", text);
    return static_cast<int>(std::strlen(reinterpret_cast<char*>(data)));
  }
  if (h != handle() || (index != 1 && index != 2)) return LIBUSB_ERROR_NO_DEVICE;
  const char* text = index == 1 ? usb2lpt_fake::MANUFACTURER : usb2lpt_fake::PRODUCT_NAME;
  std::snprintf(reinterpret_cast<char*>(data), size, "%s", text);
  return static_cast<int>(std::strlen(reinterpret_cast<char*>(data)));
}
#endif
#ifndef OMIT_libusb_close
// Handles are addresses in a static array, so there is nothing to release.
EXPORT void libusb_close(libusb_device_handle*) {}
#endif
#ifndef OMIT_libusb_open
EXPORT int libusb_open(libusb_device* d, libusb_device_handle** h) {
  const int board = board_of(d, devices);
  if (board >= 0) {
    // The refusal covers all boards at once, and h is left unwritten.
    if (si570_fake::refuses_open()) return LIBUSB_ERROR_ACCESS;
    *h = handle(board + 1);
    return 0;
  }
  // Absence is tested before refusal, so an adapter that is both reports NO_DEVICE and not ACCESS.
  if (d != device() || !usb2lpt_fake::adapter().present) return LIBUSB_ERROR_NO_DEVICE;
  if (usb2lpt_fake::adapter().refuse_open) return LIBUSB_ERROR_ACCESS;
  *h = handle();
  return 0;
}
#endif
#ifndef OMIT_libusb_get_device_list
// Ten zeroed entries hold the adapter, eight boards and the null that ends the list. The caller
// owns the array and gives it back through libusb_free_device_list.
EXPORT ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  *list = static_cast<libusb_device**>(calloc(10, sizeof(libusb_device*)));
  int count = 0;
  // The adapter, when present, comes before the boards. The count leaves out the closing null.
  if (usb2lpt_fake::adapter().present) (*list)[count++] = device();
  for (int b = 0; b < si570_fake::present_count(); b++) (*list)[count++] = device(b + 1);
  return count;
}
#endif
#ifndef OMIT_libusb_get_device_descriptor
EXPORT int libusb_get_device_descriptor(libusb_device* d, struct libusb_device_descriptor* descriptor) {
  // Clearing first keeps unset fields at zero, such as the adapter's serial index. It happens even
  // for a device that is then rejected.
  std::memset(descriptor, 0, sizeof *descriptor);
  // All boards share these ids, so a caller has to read their strings to tell them apart.
  if (board_of(d, devices) >= 0) {
    descriptor->idVendor = 0x16C0;
    descriptor->idProduct = 0x05DC;
    descriptor->iManufacturer = 1;
    descriptor->iProduct = 2;
    descriptor->iSerialNumber = 3;
    return 0;
  }
  if (d != device()) return LIBUSB_ERROR_NO_DEVICE;
  descriptor->idVendor = usb2lpt_fake::VENDOR;
  descriptor->idProduct = usb2lpt_fake::PRODUCT;
  descriptor->iManufacturer = 1;
  descriptor->iProduct = 2;
  return 0;
}
#endif
#ifndef OMIT_libusb_free_device_list
// The flag for dropping references is ignored, because the devices are static and not counted.
EXPORT void libusb_free_device_list(libusb_device** list, int) { free(list); }
#endif
#ifndef OMIT_libusb_alloc_transfer
// The number of isochronous packets is ignored: the block is the bare struct, zeroed, and
// libusb_free_transfer frees it.
EXPORT struct libusb_transfer* libusb_alloc_transfer(int) {
  return static_cast<libusb_transfer*>(calloc(1, sizeof(libusb_transfer)));
}
#endif
#ifndef OMIT_libusb_submit_transfer
// No transfer is ever accepted, so no callback runs, and libusb_cancel_transfer finds nothing
// under way.
EXPORT int libusb_submit_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NO_DEVICE; }
#endif
#ifndef OMIT_libusb_handle_events_timeout
// Reports success at once without waiting for the timeout, so a loop around it does not sleep
// here.
EXPORT int libusb_handle_events_timeout(libusb_context*, struct timeval*) { return 0; }
#endif
#ifndef OMIT_libusb_free_transfer
EXPORT void libusb_free_transfer(struct libusb_transfer* transfer) { free(transfer); }
#endif
#ifndef OMIT_libusb_cancel_transfer
EXPORT int libusb_cancel_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
#endif
}
