// Si570 oscillator boards: the local oscillator of a quadrature-sampling
// sound-card radio, over USB vendor requests through libusb-1.0 or -0.1.
#pragma once

#include <libusb-1.0/libusb.h>
#include <usb.h>

#include <cstdint>
#include <string>

// Closes the board and unloads its USB libraries when open.
void close_si570();

// Set-up dialogue screens of the radio.
void init_si570();
void init_si570_tx();
// Reads the settings, loads the chosen library (asking when none is chosen
// yet), closes an open board and writes the settings file.
void prepare_si570_tx();

// par_si570 in key order; the dispatch reads the passband directions.
enum Si570ParKey : int32_t {
  SI570_LIBUSB_VERSION,
  SI570_RX_FIRMWARE,
  SI570_RX_USB_INDEX,
  SI570_MIN_RX_FREQ,
  SI570_MAX_RX_FREQ,
  SI570_RX_LO_MULTIPLIER,
  SI570_RX_LO_FREQ_OFFSET,
  SI570_RX_PASSBAND_DIRECTION,
  SI570_RX_FREQ_ADJUST,
  SI570_RX_SERIAL_ID1,
  SI570_TX_FIRMWARE = SI570_RX_SERIAL_ID1 + 4,
  SI570_TX_USB_INDEX,
  SI570_MIN_TX_FREQ,
  SI570_MAX_TX_FREQ,
  SI570_TX_LO_MULTIPLIER,
  SI570_TX_LO_FREQ_OFFSET,
  SI570_TX_PASSBAND_DIRECTION,
  SI570_TX_FREQ_ADJUST,
  SI570_TX_SERIAL_ID1,
  SI570_PAR_COUNT = SI570_TX_SERIAL_ID1 + 4
};
extern int32_t si570_par[SI570_PAR_COUNT];
constexpr const char* SI570_PAR_FILE = "par_si570";

// Firmware families, by "SI570 RX firmware".
enum Si570Firmware : int32_t { SI570_VELQOR = 1, SI570_FIFI = 2, SI570_WIDGET = 3 };
// The manufacturer texts by which the Velqor/Korven and FiFi-SDR firmwares
// name themselves (a FiFi-SDR may also say "028", or "O28" to libusb-0.1).
constexpr const char* SI570_VELQOR_MANUFACTURER = "www.velqor-korven.de";
constexpr const char* SI570_FIFI_MANUFACTURER = "www.ov-lennestadt.de";

// The settings file, or the defaults when it cannot be read; then the
// multiplier and the selected serial follow from it.
void read_par_si570();
// Settings read, passband directions taken over, "Center freq" kept in the
// receive range.
void apply_si570_limits();

// The oscillator to "Center freq"; the key and PTT requests of the board
// (the key request sets `tx_hardware_key`).
void set_si570_frequency();
void poll_si570_key();
void set_si570_ptt();
// Opens the board, waiting on the last line until it is found.
void open_si570();
// The LO for receiving: crystal error, LO offset and multiplier applied.
double si570_rx_lo_mhz();

// A board of the RX firmware type with `serial` (any when null): 0 found
// (the handle is kept), 1 none, 2 open failed (libusb-0.1), 3 open or query
// failed, 5 library failure (libusb-1.0).
int find_si570_usb1(libusb_device_handle** handle, const char* serial);
int find_si570_usb0(usb_dev_handle** handle, const char* serial);
// The requests: the transfer result (4 = done), 1 answered or 0, the
// version word (major in the high byte) or 0, the FiFi-SDR SVN number or 0.
int si570_set_frequency_usb1(libusb_device_handle* handle, double lo_mhz);
int si570_set_frequency_usb0(usb_dev_handle* handle, double lo_mhz);
int si570_key_request_usb1(libusb_device_handle* handle);
int si570_key_request_usb0(usb_dev_handle* handle);
int si570_firmware_version_usb1(libusb_device_handle* handle);
int si570_firmware_version_usb0(usb_dev_handle* handle);
int si570_fifi_version_usb1(libusb_device_handle* handle);
int si570_fifi_version_usb0(usb_dev_handle* handle);
// The boards on a list screen from `line`, one chosen by its line number
// into `serial`: 0 chosen, 3 USB error, 4 none found.
int list_si570_usb1(int32_t line, std::string& serial);
int list_si570_usb0(int32_t line, std::string& serial);
