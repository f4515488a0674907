// The USB2LPT adapter through libusb-1.0 or libusb-0.1.
#include "drivers/usb2lpt.h"

#include <cstdio>
#include <cstring>

#include "drivers/library_loaders.h"
#include "drivers/orvel.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"

// Reads and writes the adapter's registers with one-byte control transfers, through whichever
// libusb flavour the Orvel parameter names at the time of the call. Opening loads that library,
// searches until the adapter is found or the user gives up, and then writes the setup registers.
// The search callbacks store the handle that later transfers use, so a search must succeed before
// any register access can. Failed transfers are repeated, then reported on the console and,
// outside setup, on the screen. usb2lpt_open_result is only read here; the open functions return
// the value it stands for.
int32_t usb2lpt_open_result;

namespace {

// Set only by the two keep_adapter functions, once both texts have matched.
libusb_device_handle* handle_usb1;
usb_dev_handle* handle_usb0;

constexpr int REQUEST_TYPE = 0xC0;  // vendor, device to host
constexpr int TIMEOUT_MS = 5000;
constexpr int TRIES = 6;
constexpr int LANGUAGE_US = 1033;
constexpr int LIBUSB_MISSING = 1429;

enum Flavour { FLAVOUR_USB0 = 0, FLAVOUR_USB1 = 1 };

int flavour() { return orvel_par[ORVEL_LIBUSB_VERSION]; }

// The transfer's result: the byte count, or the library's negative error.
int transfer(int request, int value, unsigned char* byte) {
  if (flavour() == FLAVOUR_USB1) {
    // Without a handle the answer is a negative code, which the retry loops treat like any failed
    // transfer.
    if (handle_usb1 == nullptr || libusb1.libusb_control_transfer == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    return libusb1.libusb_control_transfer(handle_usb1, REQUEST_TYPE, request, value, 0, byte, 1, TIMEOUT_MS);
  }
  if (handle_usb0 == nullptr || libusb0.usb_control_msg == nullptr) return -19;
  return libusb0.usb_control_msg(handle_usb0, REQUEST_TYPE, request, value, 0, reinterpret_cast<char*>(byte), 1,
                                 TIMEOUT_MS);
}

void print_usb0_error() {
  if (flavour() == FLAVOUR_USB0 && libusb0.usb_strerror) std::printf("usb error message: %s\n", libusb0.usb_strerror());
}

// A write is done when the adapter takes it without a data byte back.
bool write_register(int32_t data, int32_t reg, int& result) {
  unsigned char byte = 0;
  for (int t = 0; t < TRIES; t++) {
    // The pause of 1 ms comes only between tries, so a first success costs no delay.
    if (t > 0) sleep_us(1000);
    // The data travels in the request's value, high byte data and low byte register: data 255 to
    // register 12 gives 0xFF0C. The register is not masked, so it must fit in 8 bits or it would
    // alter the data.
    result = transfer(USB2LPT_WRITE_REQUEST, ((data & 0xff) << 8) | reg, &byte);
    if (result == 0) return true;
  }
  return false;
}

void show_failure(const char* text) {
  set_text_colour(12);
  write_text(15, screen_last_line, text);
  set_text_colour(7);
}

void setup_adapter() {
  // Each pair is register, then data, the reverse of write_register's arguments.
  static const int32_t writes[][2] = {{15, 0}, {10, 0}, {13, 0}, {12, 255}, {14, 255}};
  for (const auto& w : writes) {
    int result = 0;
    // A failed write is printed and the remaining ones still go out; open_adapter returns 1 either
    // way.
    if (!write_register(w[1], w[0], result)) {
      std::printf("usb2lpt.c: Error during firmware setup ");
      print_usb0_error();
    }
  }
}

// Exactly one byte must come back. After six failures the result is 0, which a register can also
// hold, so only the report tells the two apart.
int read_register(int32_t reg) {
  unsigned char byte = 0;
  int result = 0;
  for (int t = 0; t < TRIES; t++) {
    if (t > 0) sleep_us(1000);
    result = transfer(USB2LPT_READ_REQUEST, reg, &byte);
    if (result == 1) return byte;
  }
  std::printf("usb2lpt.c: Error when reading from port=%i, data=%#4.2x, returncode=%i.\n", reg, byte, result);
  print_usb0_error();
  show_failure("Error when reading from USB2LPT device: unable to control Orvel converters   ");
  return 0;
}

void write_with_report(int32_t data, int32_t reg) {
  int result = 0;
  if (write_register(data, reg, result)) return;
  std::printf("usb2lpt.c: Error when writing to port=%i, data=%#4.2x, returncode=%i.\n", reg, data & 0xff, result);
  print_usb0_error();
  show_failure("Error when writing to USB2LPT device: unable to control Orvel converters  ");
}

bool string_is(const char* got, const char* wanted) { return std::strcmp(got, wanted) == 0; }

// The find-or-retry screen of both flavours.
int open_adapter(int (*load)(int), int (*find)(), bool usb1) {
  // An adapter already open is kept, with no new search and no change to the screen.
  if (usb2lpt_open_result != 0) return 1;
  clear_screen();
  if (load(1) == 0) {
    tmverr(LIBUSB_MISSING);
    return 0;
  }
  int retries = 0;
  for (;;) {
    const int found = find();
    if (found == 0) break;
    if (usb1)
      write_textf(2, 2, "Retcode:%d Could not find \"%s\" with VID=0x%x PID=0x%x", found, USB2LPT_PRODUCT_NAME,
                  USB2LPT_VENDOR, USB2LPT_PRODUCT);
    else
      write_textf(2, 2, "%d Could not find \"%s\" with vid=0x%x pid=0x%x", found, USB2LPT_PRODUCT_NAME,
                  USB2LPT_VENDOR, USB2LPT_PRODUCT);
    const char* why = found == 3 ? "USB permission denied"
                      : found == 2 ? "USB-system failed"
                      : usb1       ? "Is the USB2LPT device connected ?"
                                   : "Is the USB2LPT device connected?";
    write_text(2, 4, why);
    write_text(2, 6, "Press R to retry. Any other key to skip.");
    refresh_screen();
    if (wait_key_upper() != 'R') {
      clear_screen();
      return 0;
    }
    retries++;
    write_textf(2, 8, "Retry count %d", retries);
  }
  clear_screen();
  refresh_screen();
  // Setup needs the handle that the successful search has just stored.
  setup_adapter();
  return 1;
}

// The adapter is known by its manufacturer and product texts.
bool keep_adapter_usb1(libusb_device_handle* handle, const libusb_device_descriptor& descriptor) {
  // Both texts are read into this one buffer, so each comparison must directly follow its own
  // read; the order of the && chain ensures that.
  unsigned char text[256];
  auto read = [&](uint8_t index) {
    return libusb1.libusb_get_string_descriptor_ascii(handle, index, text, sizeof text) >= 0;
  };
  const char* got = reinterpret_cast<const char*>(text);
  const bool match = read(descriptor.iManufacturer) && string_is(got, USB2LPT_MANUFACTURER) &&
                     read(descriptor.iProduct) && string_is(got, USB2LPT_PRODUCT_NAME);
  if (match) handle_usb1 = handle;
  return match;
}

// A text that cannot be read is told apart from one that differs: QUERY_FAILED against PASSED.
// Another device with the same vendor and product numbers is therefore passed over without a
// warning.
UsbVisit keep_adapter_usb0(usb_dev_handle* handle, const usb_device_descriptor& descriptor) {
  char text[256];
  if (usb0_get_string_ascii(handle, descriptor.iManufacturer, LANGUAGE_US, text, sizeof text) < 0) {
    std::printf("usb2lpt.c: Warning: cannot query manufacturer for device.");
    return UsbVisit::QUERY_FAILED;
  }
  if (!string_is(text, USB2LPT_MANUFACTURER)) return UsbVisit::PASSED;
  if (usb0_get_string_ascii(handle, descriptor.iProduct, LANGUAGE_US, text, sizeof text) < 0) {
    std::printf("usb2lpt.c: Warning: cannot query product for device.");
    return UsbVisit::QUERY_FAILED;
  }
  if (!string_is(text, USB2LPT_PRODUCT_NAME)) return UsbVisit::PASSED;
  handle_usb0 = handle;
  return UsbVisit::KEPT;
}

}  // namespace

int find_usb2lpt_usb1() {
  libusb_context* context = nullptr;
  const int rc = libusb1.libusb_init(&context);
  // A failed start of the library becomes 2, which the retry screen words as "USB-system failed".
  if (rc < 0) {
    std::printf("failed to init libusb rc=%i\n", rc);
    return 2;
  }
  return walk_usb1_devices(context, USB2LPT_VENDOR, USB2LPT_PRODUCT, 2, keep_adapter_usb1);
}

int find_usb2lpt_usb0() {
  return walk_usb0_devices(USB2LPT_VENDOR, USB2LPT_PRODUCT,
                           "usb2lpt.c: Warning: cannot open USB device. usb error message:%s\n", keep_adapter_usb0);
}

int open_usb2lpt_usb1() { return open_adapter(load_libusb1, find_usb2lpt_usb1, true); }
int open_usb2lpt_usb0() { return open_adapter(load_libusb0, find_usb2lpt_usb0, false); }

// The handle is stored during the search, before the open result can be known, so both are tested.
bool usb2lpt_holds_usb1() { return usb2lpt_open_result != 0 && handle_usb1 != nullptr; }
bool usb2lpt_holds_usb0() { return usb2lpt_open_result != 0 && handle_usb0 != nullptr; }

int open_usb2lpt() {
  switch (flavour()) {
    case FLAVOUR_USB1: return open_usb2lpt_usb1();
    case FLAVOUR_USB0: return open_usb2lpt_usb0();
    default: return 0;
  }
}

int usb2lpt_read(int32_t reg) {
  // Without this test an unknown version would reach transfer, which takes anything but libusb-1.0
  // as libusb-0.1.
  if (flavour() != FLAVOUR_USB1 && flavour() != FLAVOUR_USB0) return 0;
  return read_register(reg);
}

void usb2lpt_write_byte(int32_t data, int32_t reg) {
  if (flavour() == FLAVOUR_USB1 || flavour() == FLAVOUR_USB0) write_with_report(data, reg);
}
