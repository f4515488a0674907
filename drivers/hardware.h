// RX and TX hardware dispatch.
#pragma once

#include <atomic>
#include <cstdint>

// The Orvel converter's parallel port is open; one register read.
extern int32_t orvel_port_ready;
int32_t read_parport(int32_t address);

// `ui.rx_ad_device_no`: 0..9998 a sound card, else one of these.
enum RxDeviceCode : int32_t {
  RXDEV_UNDEFINED = -1,
  RXDEV_DISABLED = -2,
  RXDEV_NETWORK = -3,
  RXDEV_EXTIO = -4,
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
  RXDEV_HVXR4 = 10011,
  RXDEV_AIRSPY = 10012,
  RXDEV_CLOUDIQ = 10013,
  RXDEV_AIRSPYHF = 10014,
};

// `ui.rx_soundcard_radio`: the sound-card radio the program only tunes.
enum RadioType : int32_t {
  RADIO_UNDEF = 0,
  RADIO_UNDEF_REVERSED = 1,
  RADIO_ORVEL = 2,
  RADIO_SI570 = 3,
  RADIO_ZEMBRA = 4,
  RADIO_ELEKTOR = 5,
  RADIO_FCD_PRO_PLUS = 6,
  RADIO_AFEDRI_USB = 7,
};

// Hands the frequency box's "Center freq" to the receiver hardware and sets
// the spectrum direction by device; also asks for a new wide-graph scale.
// Sound-card radios are tuned on the caller's thread; an SDR receiver's
// input thread retunes when it sees `hw_freq_change_count` move.
void set_rx_hardware_frequency();
// Hands the frequency box's "gain" to the hardware, quantised to the
// device's steps ("gain" and "gain_inc" rewritten); SDR receivers see
// `hw_gain_change_count` move.
void set_rx_hardware_gain();
extern std::atomic<int32_t> hw_freq_change_count;
extern std::atomic<int32_t> hw_gain_change_count;
// Tuned minus requested frequency, Hz, as the driver could set it.
extern float hw_freq_rounding_error;

// The transmitter's side: "freq" of the TX graph to the TX radio, the
// radio's Morse key into `tx_hardware_key` (1 while down), and PTT
// (1 transmit, 0 receive).
void set_tx_hardware_frequency();
void poll_tx_hardware_key();
void set_tx_hardware_ptt(int32_t transmit);
extern int32_t tx_hardware_key;
// The last PTT state given to the Si570 board (1 transmit), and its TX
// frequency in MHz in transceiver mode 2.
extern int32_t si570_ptt_state;
extern double si570_tx_frequency;
