// RX and TX hardware dispatch.
#pragma once

#include <cstdint>

// -1 while no SDR receiver is open; a driver's open routine stores its own
// open value, its close routine -1.
extern int32_t rx_device_state;

// The `ui.rx_ad_device_no` codes of the inputs that are not sound cards.
enum RxDeviceCode : int32_t {
  RXDEV_NETWORK = -3,
  RXDEV_DISABLED = -2,
  RXDEV_UNDEFINED = -1,
  RXDEV_SDR14 = 10000,
  RXDEV_SDRIQ = 10001,
  RXDEV_PERSEUS = 10002,
  RXDEV_SDRIP = 10003,
  RXDEV_KESTRELON = 10004,
};
