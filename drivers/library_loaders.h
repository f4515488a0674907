// Run-time library loaders and the library-failure screen.
//
// Every hardware library is loaded by the same rules: once (a loader called
// again answers at once), from the library directory under its Linux name
// (or else the system's library of that name), with its required entry
// points resolved by name in a fixed order. At the first missing one the
// library is freed again and the failure screen says it is not compatible;
// a missing optional entry is a null pointer that callers test.
#pragma once

#include <ftdi.h>
#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>
#include <usb.h>

#include <cstdint>
#include <functional>

#include "platform/dynlib.h"

// One entry point: its name and the function pointer that receives it.
struct LibraryEntry {
  const char* name;
  void* pointer;  // address of the function pointer
};

struct RunTimeLibrary {
  const char* file;  // as the settings and the Windows world name it
  const LibraryEntry* required;
  int32_t required_count;
  const LibraryEntry* optional;
  int32_t optional_count;
  platform::LibraryHandle handle;
  int32_t loaded;
};

// True when the library is loaded (or already was). On a failure the
// failure screen is shown when `show_errors` is set.
bool load_run_time_library(RunTimeLibrary& library, bool show_errors);
// Binds the entries in order into their pointers; the number bound before
// the first missing one (`count` when all are there). Drivers that tell a
// missing entry apart from a failed load, or name the missing one, use it.
int32_t bind_library_entries(platform::LibraryHandle handle, const LibraryEntry* rows, int32_t count);
// Frees it when loaded and clears the flag and every entry; the result of
// the free (0 when nothing was loaded).
int unload_run_time_library(RunTimeLibrary& library);

// The failure screen of every run-time library loader: `entry_missing` 1
// when the library loaded without an entry point, 0 when it did not load
// (the reason comes from the last-error word).
void show_library_load_error(const char* path, int entry_missing);

#define LIBFTDI_ENTRIES(X)                                                                                     \
  X(ftdi_write_data) X(ftdi_set_baudrate) X(ftdi_set_bitmode) X(ftdi_read_data) X(ftdi_free)                  \
  X(ftdi_usb_find_all) X(ftdi_get_error_string) X(ftdi_new) X(ftdi_usb_open) X(ftdi_init)                     \
  X(ftdi_write_data_set_chunksize) X(ftdi_deinit) X(ftdi_read_pins) X(ftdi_usb_close) X(ftdi_usb_get_strings) \
  X(ftdi_usb_open_dev) X(ftdi_list_free)
#define LIBUSB0_ENTRIES(X)                                                                              \
  X(usb_strerror) X(usb_init) X(usb_find_busses) X(usb_find_devices) X(usb_get_busses) X(usb_close) \
  X(usb_control_msg) X(usb_open)
#define LIBUSB1_ENTRIES(X)                                                                                    \
  X(libusb_init) X(libusb_control_transfer) X(libusb_get_string_descriptor_ascii) X(libusb_close)            \
  X(libusb_open) X(libusb_get_device_list) X(libusb_get_device_descriptor) X(libusb_free_device_list)        \
  X(libusb_alloc_transfer) X(libusb_submit_transfer) X(libusb_handle_events_timeout) X(libusb_free_transfer) \
  X(libusb_cancel_transfer)

#define HIDAPI_ENTRIES(X) \
  X(hid_enumerate) X(hid_free_enumeration) X(hid_open_path) X(hid_write) X(hid_read_timeout) X(hid_close) X(hid_open)

#define LIBRARY_ENTRY_POINTER(name) decltype(&::name) name;
struct LibftdiEntries {
  LIBFTDI_ENTRIES(LIBRARY_ENTRY_POINTER)
};
struct Libusb0Entries {
  LIBUSB0_ENTRIES(LIBRARY_ENTRY_POINTER)
};
struct Libusb1Entries {
  LIBUSB1_ENTRIES(LIBRARY_ENTRY_POINTER)
};
struct HidapiEntries {
  HIDAPI_ENTRIES(LIBRARY_ENTRY_POINTER)
};
#undef LIBRARY_ENTRY_POINTER

// The entry points, null while their library is not loaded.
extern LibftdiEntries libftdi;
extern Libusb0Entries libusb0;
extern Libusb1Entries libusb1;
extern HidapiEntries hidapi;
extern RunTimeLibrary libftdi_library;
extern RunTimeLibrary libusb0_library;
extern RunTimeLibrary libusb1_library;
extern RunTimeLibrary hidapi_library;

// 0 when libftdi is loaded (or was already), -1 after a failure (the screen
// has been shown).
int load_libftdi();
void unload_libftdi();
// 1 when loaded (or already loaded), 0 on failure; the failure screen only
// with `show_errors` set.
int load_libusb0(int show_errors);
void unload_libusb0();
int load_libusb1(int show_errors);
// The free's result, 0 when it was not loaded.
int unload_libusb1();
// hidapi for the HID radios: true when loaded (or already loaded); the
// failure screen after a failure.
bool load_hidapi();

// String descriptor `index` through libusb-0.1 as ASCII, non-ASCII
// characters as '?', at most size - 1 of them and a terminating 0: the
// count stored, 0 when the answer is no string descriptor, or the
// library's negative error.
int usb0_get_string_ascii(usb_dev_handle* handle, int index, int langid, char* out, int size);

// What a libusb-0.1 walk's visitor made of the device it was given open:
// kept (it stays open and the walk ends), passed over or a string query
// failed (closed again either way).
enum class UsbVisit { KEPT, PASSED, QUERY_FAILED };
using Usb0Visitor = std::function<UsbVisit(usb_dev_handle*, const usb_device_descriptor&)>;
// A libusb-1.0 walk's visitor: true keeps the device open and ends the walk.
using Usb1Visitor = std::function<bool(libusb_device_handle*, const libusb_device_descriptor&)>;

// Opens every device of `vendor` and `product` on every bus through
// libusb-0.1 (initialised once a load) for `visit`: 0 one was kept, 1 none,
// else the last failure, 2 an open (printed by `open_failure`, a format of
// the library's error text) or 3 a query.
int walk_usb0_devices(int vendor, int product, const char* open_failure, const Usb0Visitor& visit);
// The same through libusb-1.0 on `context`: 0 kept, 1 none, 3 an open
// failed; `library_failure` when the device list or a descriptor is not
// to be had.
int walk_usb1_devices(libusb_context* context, int vendor, int product, int library_failure,
                      const Usb1Visitor& visit);

// The user's choice between the two libusb flavours for a device: 0
// libusb-0.1, 1 libusb-1.0, -1 when neither loads. The one not chosen is
// unloaded.
int select_libusb_version(const char* device_name, const char* libusb0_name, const char* libusb1_name);
