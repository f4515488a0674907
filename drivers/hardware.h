// RX and TX hardware dispatch.
#pragma once

#include <cstdint>

// -1 while no SDR receiver is open; a driver's open routine stores its own
// open value, its close routine -1.
extern int32_t rx_device_state;

// The Orvel converter's parallel port is open; one register read.
extern int32_t orvel_port_ready;
int32_t read_parport(int32_t address);


// The `ui.rx_ad_device_no` codes: 0..9998 a sound card, from 10000 one SDR
// receiver each.
enum RxDeviceCode : int32_t {
  RXDEV_NETWORK = -3,
  RXDEV_DISABLED = -2,
  RXDEV_UNDEFINED = -1,
  RXDEV_SDR14 = 10000,
  RXDEV_SDRIQ = 10001,
  RXDEV_PERSEUS = 10002,
  RXDEV_SDRIP = 10003,
  RXDEV_KESTRELON = 10004,
  RXDEV_RTL2832 = 10005,
  RXDEV_MIRICS = 10006,
  RXDEV_BLADERF = 10007,
  RXDEV_PCIE9842 = 10008,
  RXDEV_OPENHPSDR = 10009,
  RXDEV_NETAFEDRI = 10010,
  RXDEV_AIRSPY = 10012,
  RXDEV_CLOUDIQ = 10013,
  RXDEV_AIRSPYHF = 10014,
};
