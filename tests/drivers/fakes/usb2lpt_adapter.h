// The USB2LPT adapter of the libusb fakes: absent until a test plugs it in
// (a program under test finds it when TAMREL_FAKE_USB2LPT is set), then its
// vendor requests (0x92 write, 0x01 read) reach the Orvel unit chain. It can
// refuse the open, or answer a write with a data byte.
#pragma once

#include "orvel_unit_chain.h"

namespace usb2lpt_fake {

struct Adapter {
  int present = std::getenv("TAMREL_FAKE_USB2LPT") != nullptr;
  int refuse_open = 0;
  int write_answer = 0;  // bytes a write returns; anything but 0 is a failure
  int transfers = 0;
};

inline Adapter& adapter() {
  static Adapter a;
  return a;
}

constexpr int VENDOR = 0x16C0;
constexpr int PRODUCT = 0x06B3;
constexpr const char* MANUFACTURER = "brandel#software";
constexpr const char* PRODUCT_NAME = "USB2LPT low-speed adapter";

// A vendor request: the transfer's result, or `no_device` for any other.
inline int vendor_request(int request_type, int request, int value, unsigned char* data, int no_device) {
  Adapter& a = adapter();
  if (request_type != 0xC0) return no_device;
  a.transfers++;
  const int reg = value & 0xff;
  if (request == 0x92) {
    if (reg <= 2) orvel_chain::write_register(reg, value >> 8);
    if (a.write_answer > 0 && data) data[0] = 0;
    return a.write_answer;
  }
  if (request == 0x01) {
    if (data) data[0] = static_cast<unsigned char>(orvel_chain::read_register(reg));
    return 1;
  }
  return no_device;
}

}  // namespace usb2lpt_fake

EXPORT void fake_usb2lpt_plug(int present, int refuse_open, int write_answer) {
  usb2lpt_fake::Adapter& a = usb2lpt_fake::adapter();
  a.present = present;
  a.refuse_open = refuse_open;
  a.write_answer = write_answer;
  a.transfers = 0;
}
EXPORT int fake_usb2lpt_transfers() { return usb2lpt_fake::adapter().transfers; }
