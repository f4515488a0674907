/*
 * Lists, opens and drives USB units through libusb function pointers that are resolved once and
 * shared by all calls. Listing or opening a unit binds the library, so one of them has to come
 * before the other device calls. Bulk reads are asynchronous: usb_read_pipe submits one,
 * read_completed records its outcome in the UsbRead, and usb_read_result polls that record. No
 * thread here handles events, so completions run inside the calls that poll, wait or make a
 * control transfer. A queued read must be cancelled and awaited before its record, buffer or
 * device goes.
 */
#include "extio_hvx/usb_layer.h"

#include <libusb-1.0/libusb.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/dynlib.h"

namespace hvx {

// Owns the open handle. The policies are keyed by pipe id and policy number.
struct UsbDevice {
  libusb_device_handle* handle = nullptr;
  bool claimed = false;
  std::map<std::pair<uint8_t, uint32_t>, uint32_t> policies;
};

namespace {

// The types come from the libusb header through decltype, so calls are type-checked although the
// functions are looked up at run time.
struct LibusbEntries {
  decltype(&libusb_init) init;
  decltype(&libusb_get_device_list) get_device_list;
  decltype(&libusb_free_device_list) free_device_list;
  decltype(&libusb_get_device_descriptor) get_device_descriptor;
  decltype(&libusb_get_bus_number) get_bus_number;
  decltype(&libusb_get_device_address) get_device_address;
  decltype(&libusb_open) open;
  decltype(&libusb_close) close;
  decltype(&libusb_claim_interface) claim_interface;
  decltype(&libusb_release_interface) release_interface;
  decltype(&libusb_get_device) get_device;
  decltype(&libusb_get_device_speed) get_device_speed;
  decltype(&libusb_get_active_config_descriptor) get_active_config_descriptor;
  decltype(&libusb_free_config_descriptor) free_config_descriptor;
  decltype(&libusb_control_transfer) control_transfer;
  decltype(&libusb_alloc_transfer) alloc_transfer;
  decltype(&libusb_free_transfer) free_transfer;
  decltype(&libusb_submit_transfer) submit_transfer;
  decltype(&libusb_cancel_transfer) cancel_transfer;
  decltype(&libusb_handle_events_timeout) handle_events_timeout;
};

LibusbEntries usb;
libusb_context* context;
// True once all entries were found and libusb_init succeeded; the table and the context may be
// used only then.
bool bound;

template <typename F>
bool bind_entry(platform::LibraryHandle library, F* entry, const char* name) {
  *entry = reinterpret_cast<F>(platform::library_symbol(library, name));
  return *entry != nullptr;
}

// libusb-1.0 is loaded once for the life of the plug-in.
bool bind_libusb() {
  static std::once_flag once;
  // Runs once, so a failed load is not tried again: later calls just return the same false.
  std::call_once(once, [] {
    platform::LibraryHandle library = platform::library_load("libusb-1.0.dll");
    if (!library) return;
    // The chain stops at the first missing entry. libusb_init stands last, so it is called only
    // with a complete table.
    bound = bind_entry(library, &usb.init, "libusb_init") &&
            bind_entry(library, &usb.get_device_list, "libusb_get_device_list") &&
            bind_entry(library, &usb.free_device_list, "libusb_free_device_list") &&
            bind_entry(library, &usb.get_device_descriptor, "libusb_get_device_descriptor") &&
            bind_entry(library, &usb.get_bus_number, "libusb_get_bus_number") &&
            bind_entry(library, &usb.get_device_address, "libusb_get_device_address") &&
            bind_entry(library, &usb.open, "libusb_open") && bind_entry(library, &usb.close, "libusb_close") &&
            bind_entry(library, &usb.claim_interface, "libusb_claim_interface") &&
            bind_entry(library, &usb.release_interface, "libusb_release_interface") &&
            bind_entry(library, &usb.get_device, "libusb_get_device") &&
            bind_entry(library, &usb.get_device_speed, "libusb_get_device_speed") &&
            bind_entry(library, &usb.get_active_config_descriptor, "libusb_get_active_config_descriptor") &&
            bind_entry(library, &usb.free_config_descriptor, "libusb_free_config_descriptor") &&
            bind_entry(library, &usb.control_transfer, "libusb_control_transfer") &&
            bind_entry(library, &usb.alloc_transfer, "libusb_alloc_transfer") &&
            bind_entry(library, &usb.free_transfer, "libusb_free_transfer") &&
            bind_entry(library, &usb.submit_transfer, "libusb_submit_transfer") &&
            bind_entry(library, &usb.cancel_transfer, "libusb_cancel_transfer") &&
            bind_entry(library, &usb.handle_events_timeout, "libusb_handle_events_timeout") &&
            usb.init(&context) == 0;
  });
  return bound;
}

// Runs the completions that are due, without waiting.
void run_due_events() {
  timeval zero{0, 0};
  usb.handle_events_timeout(context, &zero);
}

// Runs for completed, failed and cancelled transfers alike; only the first kind counts as
// succeeded. The release store of complete publishes the byte count and outcome to
// usb_read_result. queued is cleared last, because usb_await_read returns on it and the caller may
// then free the transfer.
void LIBUSB_CALL read_completed(libusb_transfer* transfer) {
  auto* read = static_cast<UsbRead*>(transfer->user_data);
  read->transferred.store(transfer->actual_length, std::memory_order_relaxed);
  read->succeeded.store(transfer->status == LIBUSB_TRANSFER_COMPLETED, std::memory_order_relaxed);
  read->complete.store(true, std::memory_order_release);
  read->queued.store(false, std::memory_order_release);
}

bool parse_bus_address(const std::string& path, int* bus, int* address) {
  const size_t start = path.find('#', 8);
  return start != std::string::npos && std::sscanf(path.c_str() + start + 1, "%d.%d", bus, address) == 2;
}

}  // namespace

std::vector<std::string> usb_device_paths(uint16_t vendor_id, const char* interface_guid) {
  std::vector<std::string> paths;
  if (!bind_libusb()) return paths;
  libusb_device** list = nullptr;
  const ssize_t count = usb.get_device_list(context, &list);
  // On an error the count is negative and the loop does not run.
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    if (usb.get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != vendor_id) continue;
    char path[128];
    // The bus and address are what usb_open_device later uses to find the unit again; it does not
    // compare the ids or the GUID.
    std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04x&pid_%04x#%d.%d#%s", descriptor.idVendor,
                  descriptor.idProduct, usb.get_bus_number(list[i]), usb.get_device_address(list[i]),
                  interface_guid);
    paths.emplace_back(path);
  }
  // The 1 also drops the list's reference to each device.
  if (list) usb.free_device_list(list, 1);
  return paths;
}

UsbDevice* usb_open_device(const std::string& path) {
  int bus = 0, address = 0;
  if (!bind_libusb() || !parse_bus_address(path, &bus, &address)) {
    platform::set_last_error(platform::ERROR_GEN_FAILURE);
    return nullptr;
  }
  libusb_device** list = nullptr;
  const ssize_t count = usb.get_device_list(context, &list);
  // This value stands when the listing fails or no unit has that bus and address, for example
  // after it was unplugged.
  int result = LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < count; ++i)
    if (usb.get_bus_number(list[i]) == bus && usb.get_device_address(list[i]) == address) {
      // Opening must come before the list is freed; the handle then holds its own reference to the
      // device.
      result = usb.open(list[i], &handle);
      break;
    }
  if (list) usb.free_device_list(list, 1);
  if (result != 0) {
    platform::set_last_error(result == LIBUSB_ERROR_ACCESS ? platform::ERROR_ACCESS_DENIED
                                                           : platform::ERROR_GEN_FAILURE);
    return nullptr;
  }
  auto* device = new UsbDevice;
  device->handle = handle;
  return device;
}

bool usb_claim_interface(UsbDevice* device) {
  device->claimed = usb.claim_interface(device->handle, 0) == 0;
  return device->claimed;
}

// Accepts null. The interface is released while the handle is still open, and no read may be
// queued on it any more.
void usb_close_device(UsbDevice* device) {
  if (!device) return;
  if (device->claimed) usb.release_interface(device->handle, 0);
  usb.close(device->handle);
  delete device;
}

bool usb_query_device_speed(UsbDevice* device, uint8_t* speed) {
  *speed = static_cast<uint8_t>(usb.get_device_speed(usb.get_device(device->handle)));
  return true;
}

// The plug-in never changes the setting: it is the first one.
bool usb_current_alternate_setting(UsbDevice*, uint8_t* setting) {
  *setting = 0;
  return true;
}

// Appends to the caller's vector without clearing it. Returns false when there is no active
// configuration or interface 0 lacks the setting.
bool usb_query_pipes(UsbDevice* device, uint8_t setting, std::vector<UsbPipe>* pipes) {
  libusb_config_descriptor* config = nullptr;
  if (usb.get_active_config_descriptor(usb.get_device(device->handle), &config) != 0 || !config) return false;
  bool found = false;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > setting) {
    const libusb_interface_descriptor& interface = config->interface[0].altsetting[setting];
    for (int e = 0; e < interface.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& endpoint = interface.endpoint[e];
      // The low two bits of bmAttributes are the transfer type and match the numbers of
      // UsbPipeType: 2 is bulk.
      pipes->push_back({static_cast<UsbPipeType>(endpoint.bmAttributes & 3), endpoint.bEndpointAddress,
                        endpoint.wMaxPacketSize, endpoint.bInterval});
    }
    found = true;
  }
  usb.free_config_descriptor(config);
  return found;
}

bool usb_get_pipe_policy(UsbDevice* device, uint8_t pipe, UsbPipePolicy policy, uint32_t* value) {
  // A policy that was never set reads as 0.
  const auto kept = device->policies.find({pipe, policy});
  *value = kept == device->policies.end() ? 0 : kept->second;
  return true;
}

bool usb_set_pipe_policy(UsbDevice* device, uint8_t pipe, UsbPipePolicy policy, uint32_t value) {
  device->policies[{pipe, policy}] = value;
  return true;
}

// Reads are queued by the plug-in itself; there is nothing buffered below.
bool usb_flush_pipe(UsbDevice*, uint8_t) { return true; }

bool usb_control_transfer(UsbDevice* device, uint8_t request_type, uint8_t request, uint16_t value,
                          uint16_t index, uint16_t length, unsigned char* data, uint32_t* transferred) {
  // The result is a byte count or a negative error, so a transfer of zero bytes is a success.
  // While waiting, libusb may also run read_completed on this thread.
  const int result = usb.control_transfer(device->handle, request_type, request, value, index, data, length, 0);
  *transferred = result > 0 ? static_cast<uint32_t>(result) : 0;
  return result >= 0;
}

// The 0 means no isochronous packets, as a bulk transfer needs. The flags are reset because the
// records are used again at each start.
bool usb_create_read(UsbRead* read) {
  read->transfer = bound ? usb.alloc_transfer(0) : nullptr;
  read->queued = false;
  read->complete = false;
  return read->transfer != nullptr;
}

// The read must not be queued. Null is accepted, which CreateReadEvents relies on when it fails
// midway and destroys every slot, including those not yet created.
void usb_destroy_read(UsbRead* read) {
  if (read->transfer) usb.free_transfer(read->transfer);
  read->transfer = nullptr;
}

bool usb_read_pipe(UsbDevice* device, uint8_t pipe, unsigned char* buffer, int32_t length, UsbRead* read) {
  libusb_fill_bulk_transfer(read->transfer, device->handle, pipe, buffer, length, read_completed, read, 0);
  // The flags are set before the submit, since another thread handling events may complete the
  // read at once; setting them afterwards could erase that completion.
  read->complete.store(false, std::memory_order_relaxed);
  read->transferred.store(0, std::memory_order_relaxed);
  read->queued.store(true, std::memory_order_release);
  if (usb.submit_transfer(read->transfer) != 0) {
    read->queued.store(false, std::memory_order_release);
    platform::set_last_error(platform::ERROR_GEN_FAILURE);
    return false;
  }
  // Both outcomes return false, so the caller tells them apart by the last error.
  platform::set_last_error(ERROR_IO_PENDING);
  return false;
}

bool usb_read_result(UsbDevice*, UsbRead* read, int32_t* transferred) {
  // This poll is what moves the stream on. It may complete reads of other slots too; their flags
  // keep the result until their turn comes.
  run_due_events();
  if (!read->complete.load(std::memory_order_acquire)) {
    platform::set_last_error(ERROR_IO_INCOMPLETE);
    return false;
  }
  // A failed read reports failure at each poll until it is queued again.
  if (!read->succeeded.load(std::memory_order_relaxed)) {
    platform::set_last_error(platform::ERROR_GEN_FAILURE);
    return false;
  }
  *transferred = read->transferred.load(std::memory_order_relaxed);
  return true;
}

void usb_cancel_read(UsbRead* read) {
  // Cancelling is only a request: queued stays true until the callback has run, which
  // usb_await_read sees to. A read that is not queued is left alone.
  if (read->queued.load(std::memory_order_acquire)) usb.cancel_transfer(read->transfer);
}

void usb_await_read(UsbRead* read) {
  while (read->queued.load(std::memory_order_acquire)) {
    // Handles events for up to 1 ms (1000 microseconds) at a time and then checks queued again. A
    // read that is not queued returns at once.
    timeval tick{0, 1000};
    usb.handle_events_timeout(context, &tick);
  }
}

}  // namespace hvx
