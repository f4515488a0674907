/*
 * Loads USB and HID libraries at run time and fills records of function pointers, so that the
 * program starts without them and calls them through those records. Tables of names and pointer
 * addresses drive both binding and clearing, and a load either fills all the required entries or
 * leaves none. On top of this stand walks over the devices of both libusb generations, a string
 * descriptor reader and a dialogue that picks one generation. A library must be loaded before its
 * record is used, and unloading sets the record back to null.
 */
#include "drivers/library_loaders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/usb2lpt.h"
#include "frame/events.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"

LibftdiEntries libftdi;
Libusb0Entries libusb0;
Libusb1Entries libusb1;
HidapiEntries hidapi;

// ENTRY_RECORD is expanded where a table is built, not here, which is why it is redefined before
// each one. The entry's name serves as both record member and symbol to look up, so the two must
// be spelled alike.
#define LIBRARY_ENTRY_ROW(name) {#name, &ENTRY_RECORD.name},
#define ENTRY_RECORD libftdi
static const LibraryEntry libftdi_rows[] = {LIBFTDI_ENTRIES(LIBRARY_ENTRY_ROW)};
#undef ENTRY_RECORD
#define ENTRY_RECORD libusb0
static const LibraryEntry libusb0_rows[] = {LIBUSB0_ENTRIES(LIBRARY_ENTRY_ROW)};
#undef ENTRY_RECORD
#define ENTRY_RECORD libusb1
static const LibraryEntry libusb1_rows[] = {LIBUSB1_ENTRIES(LIBRARY_ENTRY_ROW)};
#undef ENTRY_RECORD
#define ENTRY_RECORD hidapi
static const LibraryEntry hidapi_rows[] = {HIDAPI_ENTRIES(LIBRARY_ENTRY_ROW)};
#undef ENTRY_RECORD
#undef LIBRARY_ENTRY_ROW

// No optional rows and not loaded yet: for a library described this way, one missing entry fails
// the whole load.
template <int N>
static RunTimeLibrary required_only(const char* file, const LibraryEntry (&rows)[N]) {
  return RunTimeLibrary{file, rows, N, nullptr, 0, nullptr, 0};
}

RunTimeLibrary libftdi_library = required_only("libftdi.dll", libftdi_rows);
RunTimeLibrary libusb0_library = required_only("libusb0.dll", libusb0_rows);
RunTimeLibrary libusb1_library = required_only("libusb-1.0.dll", libusb1_rows);
RunTimeLibrary hidapi_library = required_only("hidapi.dll", hidapi_rows);

static void store_entry(const LibraryEntry& entry, void* address) { memcpy(entry.pointer, &address, sizeof address); }

static void clear_entries(const LibraryEntry* rows, int32_t count) {
  for (int32_t i = 0; i < count; i++) store_entry(rows[i], nullptr);
}

// Stops at the first missing symbol and returns its index, so success is a result equal to
// `count`. With the second of three missing the result is 1: row 0 is bound, row 1 null and row 2
// untouched. Clearing and freeing are left to the caller.
int32_t bind_library_entries(platform::LibraryHandle handle, const LibraryEntry* rows, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    void* address = platform::library_symbol(handle, rows[i].name);
    store_entry(rows[i], address);
    if (!address) return i;
  }
  return count;
}

// A second load returns at once and nothing is counted, so a single unload ends it for all users.
// A missing required entry frees the library and clears the rows already filled; a missing
// optional one just stays null, and its users must test it. `loaded` is set last, when the record
// is complete.
bool load_run_time_library(RunTimeLibrary& library, bool show_errors) {
  if (library.loaded) return true;
  const std::string path = platform::library_path(library.file);
  library.handle = platform::library_load(library.file);
  if (!library.handle) {
    if (show_errors) show_library_load_error(path.c_str(), 0);
    return false;
  }
  for (int32_t i = 0; i < library.required_count; i++) {
    void* address = platform::library_symbol(library.handle, library.required[i].name);
    if (!address) {
      platform::library_free(library.handle);
      library.handle = nullptr;
      clear_entries(library.required, library.required_count);
      if (show_errors) show_library_load_error(path.c_str(), 1);
      return false;
    }
    store_entry(library.required[i], address);
  }
  for (int32_t i = 0; i < library.optional_count; i++)
    store_entry(library.optional[i], platform::library_symbol(library.handle, library.optional[i].name));
  library.loaded = 1;
  return true;
}

// Returns 1 only when something was unloaded. Clearing the rows lets a null test on an entry, as
// in walk_usb0_devices, tell that the library is gone.
int unload_run_time_library(RunTimeLibrary& library) {
  if (!library.loaded) return 0;
  platform::library_free(library.handle);
  library.handle = nullptr;
  library.loaded = 0;
  clear_entries(library.required, library.required_count);
  clear_entries(library.optional, library.optional_count);
  return 1;
}

// The reason of a load that failed, one line or two; the last line used.
static int32_t write_load_failure_reason() {
  const uint32_t code = platform::last_error();
  // No reason at all: the caller found no file to load.
  if (code == platform::ERROR_MOD_NOT_FOUND || code == 0) {
    write_text(5, 7, "Module not found.");
    return 7;
  }
  if (code == platform::ERROR_BAD_EXE_FORMAT) {
    write_text(5, 7, "Not a valid Win32 application or the module tries to");
    write_text(5, 8, "load another module which is not a Win32 application.");
    return 8;
  }
  write_textf(5, 7, "Call to LoadLibrary returned error code 0x%lx", static_cast<unsigned long>(code));
  return 7;
}

// The key that ends the message must not replace the one the caller was working on, so tmv_inkey
// is put back. The prompt goes two lines below the reason, which takes one line or two.
void show_library_load_error(const char* path, int entry_missing) {
  set_text_colour(7);
  mode_exit_code = -12;
  yield_thread();
  clear_screen();
  write_textf(5, 5, "Could not load library %s", path);
  int32_t last = 7;
  if (entry_missing)
    write_text(5, 7, "Library not compatible with Tamrel. Maybe too old?");
  else
    last = write_load_failure_reason();
  write_text(9, last + 2, "Press any key");
  const int32_t key = tmv_inkey;
  refresh_wait_key();
  tmv_inkey = key;
  clear_screen();
}

// The results differ between these wrappers: libftdi gives 0 for success and -1 for failure, the
// libusb loaders 1 and 0.
int load_libftdi() { return load_run_time_library(libftdi_library, true) ? 0 : -1; }
void unload_libftdi() { unload_run_time_library(libftdi_library); }
int load_libusb0(int show_errors) { return load_run_time_library(libusb0_library, show_errors != 0) ? 1 : 0; }
// usb_init is owed to every load of libusb-0.1.
static bool usb0_initialised;

// The USB2LPT adapter stays open for the rest of the process: its library
// stays loaded under its handle whoever else lets go of it.
void unload_libusb0() {
  if (usb2lpt_holds_usb0()) return;
  unload_run_time_library(libusb0_library);
  // A library loaded again later starts without usb_init having run, so the next walk has to call
  // it once more.
  usb0_initialised = false;
}
int load_libusb1(int show_errors) { return load_run_time_library(libusb1_library, show_errors != 0) ? 1 : 0; }
int unload_libusb1() { return usb2lpt_holds_usb1() ? 0 : unload_run_time_library(libusb1_library); }
bool load_hidapi() { return load_run_time_library(hidapi_library, true); }

// Returns the number of characters, 0 for an answer that is no string descriptor, or the negative
// transfer error. The text is UTF-16 with the low byte first; a character whose high byte is set
// becomes '?'.
int usb0_get_string_ascii(usb_dev_handle* handle, int index, int langid, char* out, int size) {
  char answer[256];
  const int received = libusb0.usb_control_msg(handle, USB_ENDPOINT_IN, USB_REQ_GET_DESCRIPTOR,
                                               (USB_DT_STRING << 8) + index, langid, answer, sizeof answer, 1000);
  if (received < 0) return received;
  // Too short to hold a descriptor's length and type.
  if (received < 2 || answer[1] != USB_DT_STRING) return 0;
  // The length byte counts its own two-byte header: 10 means 10 / 2 - 1 = 4 characters. With a
  // `size` of 4 this is cut to 3 to leave room for the final zero. A transfer shorter than
  // announced limits it too, so unreceived bytes are not read.
  int length = static_cast<uint8_t>(answer[0]);
  if (received < length) length = received;
  int count = length / 2 - 1;
  if (count > size - 1) count = size - 1;
  if (count < 0) count = 0;
  for (int i = 0; i < count; i++) {
    const char low = answer[2 + 2 * i];
    const char high = answer[3 + 2 * i];
    out[i] = high == 0 ? low : '?';
  }
  if (size > 0) out[count] = 0;
  return count;
}

// Gives 0 when a visitor kept a device, whose handle then stays open for it; other handles are
// closed here. Otherwise 1 means no match or no library, 2 a failed open and 3 a failed query, the
// last failure winning. `open_failure` is a printf format for one string.
int walk_usb0_devices(int vendor, int product, const char* open_failure, const Usb0Visitor& visit) {
  if (libusb0.usb_init == nullptr) return 1;
  if (!usb0_initialised) {
    libusb0.usb_init();
    usb0_initialised = true;
  }
  libusb0.usb_find_busses();
  libusb0.usb_find_devices();
  int result = 1;
  for (usb_bus* bus = libusb0.usb_get_busses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* device = bus->devices; device != nullptr; device = device->next) {
      if (device->descriptor.idVendor != vendor || device->descriptor.idProduct != product) continue;
      usb_dev_handle* handle = libusb0.usb_open(device);
      if (handle == nullptr) {
        std::printf(open_failure, libusb0.usb_strerror());
        result = 2;
        continue;
      }
      const UsbVisit visit_result = visit(handle, device->descriptor);
      if (visit_result == UsbVisit::KEPT) return 0;
      if (visit_result == UsbVisit::QUERY_FAILED) result = 3;
      libusb0.usb_close(handle);
    }
  }
  return result;
}

// The result starts at 1 for no match; a failed open makes it 3 and the walk goes on, while a
// failed descriptor ends it with `library_failure`. A visitor returning true keeps the handle and
// gives 0.
int walk_usb1_devices(libusb_context* context, int vendor, int product, int library_failure,
                      const Usb1Visitor& visit) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb1.libusb_get_device_list(context, &list);
  if (count < 0) {
    std::printf("failed to get device list rc=%i\n", static_cast<int>(count));
    return library_failure;
  }
  int result = 1;
  for (ssize_t i = 0; i < count; i++) {
    libusb_device_descriptor descriptor;
    const int rc = libusb1.libusb_get_device_descriptor(list[i], &descriptor);
    if (rc < 0) {
      std::printf("failed to get device descriptor rc=%i\n", rc);
      result = library_failure;
      break;
    }
    if (descriptor.idVendor != vendor || descriptor.idProduct != product) continue;
    libusb_device_handle* handle = nullptr;
    if (libusb1.libusb_open(list[i], &handle) < 0) {
      result = 3;
      continue;
    }
    if (visit(handle, descriptor)) {
      result = 0;
      break;
    }
    libusb1.libusb_close(handle);
  }
  // Drops the list's references to the devices as well. A kept handle holds a reference of its
  // own, so its device outlives the list.
  libusb1.libusb_free_device_list(list, 1);
  return result;
}

static int32_t wait_key_keeping_inkey() {
  const int32_t key = tmv_inkey;
  refresh_wait_key();
  const int32_t pressed = tmv_inkey;
  tmv_inkey = key;
  return pressed;
}

// Loads both libraries to learn which are present, silently because one missing is no error here.
// The choice is 0 for libusb and 1 for libusb-1.0, and that library stays loaded for the caller;
// -1 means neither could be loaded.
int select_libusb_version(const char* device_name, const char* libusb0_name, const char* libusb1_name) {
  clear_screen();
  const bool have1 = load_libusb1(0) != 0;
  const bool have0 = load_libusb0(0) != 0;
  set_text_colour(14);
  write_textf(10, 1, "Library selection for %s", device_name);
  write_text(10, 2, "Use zadig.exe or zadig_xp.exe to install USB drivers.");
  set_text_colour(7);
  int choice;
  if (!have0 && !have1) {
    write_text(5, 5, "Can not load any of libusb or libusb-1.0");
    write_text(9, 10, "Press any key");
    wait_key_keeping_inkey();
    clear_screen();
    return -1;
  }
  if (have0 != have1) {
    if (have0) {
      write_text(5, 5, "Only libusb is available on this system.");
      write_textf(5, 7, "Will use %s for for libusb-win32 driver.", libusb0_name);
    } else {
      write_text(5, 5, "Only libusb-1.0 is available on this system.");
      write_textf(5, 7, "Will use %s for for WinUSB (libusbx) driver.", libusb1_name);
    }
    write_text(10, 10, "Press any key");
    wait_key_keeping_inkey();
    choice = have0 ? 0 : 1;
  } else {
    write_text(5, 5, "Both libusb and libusb-1.0 are available on this system.");
    write_text(5, 6, "Select which one to use:");
    write_textf(5, 8, "0 = %s for libusb-win32 driver.", libusb0_name);
    write_textf(5, 9, "1 = %s for for WinUSB (libusbx) driver.", libusb1_name);
    write_text(5, 11, "=>");
    choice = input_integer(8, 11, 1, 0, 1);
  }
  // Lets go of the library not chosen. If it was never loaded, the call does nothing to it.
  if (choice == 1)
    unload_libusb0();
  else
    unload_libusb1();
  clear_screen();
  return choice;
}
