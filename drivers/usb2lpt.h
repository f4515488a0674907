// The USB2LPT adapter: the three registers of a parallel port (0 data,
// 1 status, 2 control) through vendor requests, with either libusb flavour
// by par_orvel "Libusb version" (1 libusb-1.0, 0 libusb-0.1; any other
// value makes every access a no-op).
#pragma once

#include <cstdint>

constexpr int32_t USB2LPT_VENDOR = 0x16C0;
constexpr int32_t USB2LPT_PRODUCT = 0x06B3;
constexpr const char* USB2LPT_MANUFACTURER = "brandel#software";
constexpr const char* USB2LPT_PRODUCT_NAME = "USB2LPT low-speed adapter";
constexpr int32_t USB2LPT_WRITE_REQUEST = 0x92;
constexpr int32_t USB2LPT_READ_REQUEST = 0x01;

// 1 when the adapter is open (finding it on a screen with an R retry).
int open_usb2lpt();
int open_usb2lpt_usb1();
int open_usb2lpt_usb0();
// 0 found and opened, 1 not present, 2 USB system failure, 3 refused.
int find_usb2lpt_usb1();
int find_usb2lpt_usb0();
// 1 once an adapter was opened; the next check asks again while 0.
extern int32_t usb2lpt_open_result;
// Whether the open adapter's handle belongs to that library, which must
// then stay loaded.
bool usb2lpt_holds_usb1();
bool usb2lpt_holds_usb0();

int usb2lpt_read(int32_t reg);
void usb2lpt_write_byte(int32_t data, int32_t reg);
