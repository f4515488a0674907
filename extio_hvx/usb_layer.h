// The plug-in's USB access: the device listing, the device and interface
// handles, pipes with their policies, control transfers and overlapped
// bulk reads that the receiver's code expects, over libusb-1.0 loaded at
// run time (library directory first).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct libusb_transfer;

namespace hvx {

constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;

struct UsbDevice;

enum UsbPipeType : uint8_t { PIPE_CONTROL = 0, PIPE_ISOCHRONOUS = 1, PIPE_BULK = 2, PIPE_INTERRUPT = 3 };

struct UsbPipe {
  UsbPipeType type;
  uint8_t id;  // the endpoint address: bit 7 set for IN
  uint16_t max_packet;
  uint8_t interval;
};

// Pipe policies by their numbers; the layer only keeps them.
enum UsbPipePolicy : uint32_t {
  SHORT_PACKET_TERMINATE = 1,
  AUTO_CLEAR_STALL = 2,
  PIPE_TRANSFER_TIMEOUT = 3,
  IGNORE_SHORT_PACKETS = 4,
  ALLOW_PARTIAL_READS = 5,
  AUTO_FLUSH = 6,
  RAW_IO = 7,
  MAXIMUM_TRANSFER_SIZE = 8,
  RESET_PIPE_ON_RESUME = 9,
};

// One queued bulk read and its completion, as a slot of the read ring
// keeps it.
struct UsbRead {
  libusb_transfer* transfer = nullptr;
  std::atomic<bool> queued{false};
  std::atomic<bool> complete{false};
  std::atomic<int32_t> transferred{0};
  std::atomic<bool> succeeded{false};
};

// The device paths of every unit with the receiver's vendor id, in the
// library's order: "\\?\usb#vid_VVVV&pid_PPPP#<bus>.<address>#{guid}".
// Empty when libusb-1.0 cannot be loaded.
std::vector<std::string> usb_device_paths(uint16_t vendor_id, const char* interface_guid);
// Opens the unit of a listed path; null on failure with the last error
// (ERROR_ACCESS_DENIED when the system refused it).
UsbDevice* usb_open_device(const std::string& path);
// Claims interface 0; false on failure.
bool usb_claim_interface(UsbDevice* device);
void usb_close_device(UsbDevice* device);

bool usb_query_device_speed(UsbDevice* device, uint8_t* speed);
bool usb_current_alternate_setting(UsbDevice* device, uint8_t* setting);
// The endpoints of interface 0 in that alternate setting.
bool usb_query_pipes(UsbDevice* device, uint8_t setting, std::vector<UsbPipe>* pipes);
bool usb_get_pipe_policy(UsbDevice* device, uint8_t pipe, UsbPipePolicy policy, uint32_t* value);
bool usb_set_pipe_policy(UsbDevice* device, uint8_t pipe, UsbPipePolicy policy, uint32_t value);
bool usb_flush_pipe(UsbDevice* device, uint8_t pipe);

// A control transfer without a time-out; `transferred` gets the bytes moved.
bool usb_control_transfer(UsbDevice* device, uint8_t request_type, uint8_t request, uint16_t value,
                          uint16_t index, uint16_t length, unsigned char* data, uint32_t* transferred);

bool usb_create_read(UsbRead* read);
void usb_destroy_read(UsbRead* read);
// Queues a read: false with ERROR_IO_PENDING when it is queued, another
// last error when it is not.
bool usb_read_pipe(UsbDevice* device, uint8_t pipe, unsigned char* buffer, int32_t length, UsbRead* read);
// Without waiting: true when the read completed (its bytes in
// `transferred`), false with ERROR_IO_INCOMPLETE while it is still queued
// and with another error when it ended in failure (a removed unit).
bool usb_read_result(UsbDevice* device, UsbRead* read, int32_t* transferred);
// Cancels a queued read; usb_await_read returns once it is no longer
// queued, so that its buffer may be reused or freed.
void usb_cancel_read(UsbRead* read);
void usb_await_read(UsbRead* read);

}  // namespace hvx
