// Si570 oscillator boards through libusb-1.0 or libusb-0.1: finding and
// opening the board, its frequency, key and PTT requests, and the set-up
// screens for RX and TX use.
#include "drivers/si570.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/sound_setup.h"

// Finds an oscillator board on USB through one of two libraries, keeps it open and sends it
// frequency and key requests. The settings array mirrors the parameter file; reading it also
// derives the multiplier and the wanted serial that the rest works with. The retune, PTT and key
// calls open the board when needed, which can wait until one is plugged in, and then send inside a
// critical section. Templates hold the code common to both libraries, and the handle's type picks
// the library. The set-up screens change the array, save it and read it back.
int32_t si570_par[SI570_PAR_COUNT];

namespace {

// The RX and the TX block list their entries in the same order, from the firmware type to the
// serial words; set_defaults relies on it by filling both with the same offsets.
constexpr const char* si570_keys[SI570_PAR_COUNT] = {
    "Libusb version",        "SI570 RX firmware", "RX USB index",       "Min RX freq",      "Max RX freq",
    "RX LO multiplier",      "RX LO freq offset", "RX passband direction", "RX freq adjust ppm", "RX serial id 1",
    "RX serial id 2",        "RX serial id 3",    "RX serial id 4",     "SI570 TX firmware", "TX USB index",
    "Min TX freq",           "Max TX freq",       "TX LO multiplier",   "TX LO freq offset", "TX passband direction",
    "TX freq adjust ppm",    "TX serial id 1",    "TX serial id 2",     "TX serial id 3",   "TX serial id 4"};

constexpr int VENDOR = 0x16C0;
constexpr int PRODUCT = 0x05DC;
constexpr int REQUEST_OUT = 0x40;  // vendor, host to device
constexpr int REQUEST_IN = 0xC0;   // vendor, device to host
constexpr int SET_FREQUENCY = 0x32;
constexpr int KEY_AND_PTT = 0x50;
constexpr int FIRMWARE_VERSION = 0x00;
constexpr int FIFI_VERSION = 0xAB;
constexpr int TIMEOUT_MS = 500;
constexpr int FIFI_TIMEOUT_MS = 100;
// The number of data bytes in the request, which the library returns when the board took all of
// them.
constexpr int FREQUENCY_DONE = 4;
constexpr int FREQUENCY_TRIES = 6;
constexpr int KEY_UP_ANSWER = 0x22;
constexpr int LANGUAGE_US = 1033;
// Four parameter words of four bytes. Only 15 are used for characters, so the last byte stays 0
// and ends the text.
constexpr int SERIAL_BYTES = 16;
constexpr int SERIAL_CHARACTERS = 15;
constexpr int MAX_LISTED = 16;
constexpr int32_t LIBUSB_MISSING = 1429;
constexpr int32_t CRITICAL_SI570 = 2;
constexpr int32_t KEY_ESCAPE = 27;
constexpr int32_t LO_LOW_KHZ = 3500, LO_HIGH_KHZ = 945000, LO_WARN_KHZ = 210000;

// Follows the file's value in thousandths: 4000 there is 4.0 here.
float multiplier = 4.0f;
std::string selected_serial;  // empty: the first board found
// The search fills the handle of the chosen library; close_handle clears both.
libusb_device_handle* handle_usb1;
usb_dev_handle* handle_usb0;
libusb_context* usb1_context;
// Set when a search keeps a board and tested before each request.
bool si570_open;
bool usb1_initialised;
std::string found_serial;  // of the board the last search kept

// A version of -1, no library chosen yet, counts as libusb-0.1 here.
bool use_usb1() { return si570_par[SI570_LIBUSB_VERSION] == 1; }
int firmware() { return si570_par[SI570_RX_FIRMWARE]; }

// Fills both blocks alike: first board found, 1800 to 29700 kHz, multiplier 4.000, no offset,
// direction 1. The firmware types, frequency adjustments and serial words keep their values. The
// library goes back to not chosen, so that the next set-up asks for it.
void set_defaults() {
  for (const int32_t base : {int32_t{SI570_RX_FIRMWARE}, int32_t{SI570_TX_FIRMWARE}}) {
    si570_par[base + 1] = 0;
    si570_par[base + 2] = 1800;
    si570_par[base + 3] = 29700;
    si570_par[base + 4] = 4000;
    si570_par[base + 5] = 0;
    si570_par[base + 6] = 1;
  }
  si570_par[SI570_LIBUSB_VERSION] = -1;
}

void write_par_si570() {
  if (!write_int_par_file(SI570_PAR_FILE, SI570_PAR_COUNT, si570_keys, si570_par)) tmverr(384269);
}

// The reverse of store_serial: byte b sits in word b / 4, lowest byte first, so byte 5 is bits 8
// to 15 of the second word. The first zero byte ends the text.
std::string stored_serial() {
  std::string serial;
  for (int b = 0; b < SERIAL_BYTES; b++) {
    const char c = static_cast<char>(static_cast<uint32_t>(si570_par[SI570_RX_SERIAL_ID1 + b / 4]) >> (8 * (b % 4)));
    if (c == 0) break;
    serial += c;
  }
  return serial;
}

void store_serial(const std::string& serial) {
  for (int w = 0; w < 4; w++) {
    uint32_t word = 0;
    // From the highest byte down, so that the first character ends in the lowest bits: "AB" is
    // stored as 0x4241. Places past the end of the text become 0, which clears what an older,
    // longer serial left.
    for (int b = 3; b >= 0; b--) {
      const size_t at = static_cast<size_t>(4 * w + b);
      word = (word << 8) | (at < serial.size() && at < SERIAL_CHARACTERS ? static_cast<uint8_t>(serial[at]) : 0);
    }
    si570_par[SI570_RX_SERIAL_ID1 + w] = static_cast<int32_t>(word);
  }
}

// Decides by the RX firmware type; for SI570_FIFI either the full maker's name or the caller's
// short one will do. An unknown type matches nothing, so a walk then finds no board.
bool manufacturer_matches(const char* text, const char* fifi_short_name) {
  switch (firmware()) {
    case SI570_VELQOR: return std::strcmp(text, SI570_VELQOR_MANUFACTURER) == 0;
    case SI570_FIFI:
      return std::strcmp(text, SI570_FIFI_MANUFACTURER) == 0 || std::strcmp(text, fifi_short_name) == 0;
    case SI570_WIDGET: return std::strcmp(text, "SDR-Widget") == 0;
    default: return false;
  }
}

bool product_matches(const char* text) {
  switch (firmware()) {
    case SI570_VELQOR: return std::strcmp(text, "VELQOR-I2C") == 0;
    case SI570_FIFI: return std::strcmp(text, "FiFi-SDR") == 0;
    case SI570_WIDGET: return std::strcmp(text, "Yoyodyne SDR-Widget") == 0;
    default: return false;
  }
}

// A board of the firmware type, open, with its serial: true keeps it open
// and ends the walk.
template <typename Handle>
using BoardVisitor = std::function<bool(Handle*, const std::string& serial)>;

// Walks the boards through libusb-1.0: 0 one was kept, 1 none, 3 an open or
// query failed, 5 the library failed.
int walk_boards_usb1(const BoardVisitor<libusb_device_handle>& take) {
  // A null entry means that the library is not loaded.
  if (libusb1.libusb_init == nullptr) return 5;
  // Once per loading of the library; after a failure the flag stays false and the next search
  // tries again.
  if (!usb1_initialised) {
    const int rc = libusb1.libusb_init(&usb1_context);
    if (rc < 0) {
      std::printf("failed to init libusb rc=%i\n", rc);
      return 5;
    }
    usb1_initialised = true;
  }
  return walk_usb1_devices(usb1_context, VENDOR, PRODUCT, 5, [&](libusb_device_handle* handle,
                                                                  const libusb_device_descriptor& descriptor) {
    unsigned char text[256];
    auto read = [&](uint8_t index) {
      return libusb1.libusb_get_string_descriptor_ascii(handle, index, text, sizeof text) >= 0;
    };
    // Points into the one buffer that each read overwrites, so every comparison has to follow its
    // own read directly. After the last read it holds the serial, which is what `take` receives.
    const char* got = reinterpret_cast<const char*>(text);
    const bool ours = read(descriptor.iManufacturer) && manufacturer_matches(got, "028") &&
                      read(descriptor.iProduct) && product_matches(got);
    // A board without a serial text is found only without a wanted serial.
    if (ours && !read(descriptor.iSerialNumber)) text[0] = 0;
    return ours && take(handle, got);
  });
}

// The same through libusb-0.1: 0 kept, 1 none, 2 an open failed, 3 a query
// failed. A FiFi-SDR is known by its manufacturer alone.
int walk_boards_usb0(const BoardVisitor<usb_dev_handle>& take) {
  return walk_usb0_devices(
      VENDOR, PRODUCT, "si570.c: Warning: cannot open Si570-USB device:usb error message: %s\n",
      [&](usb_dev_handle* handle, const usb_device_descriptor& descriptor) {
        char text[256];
        // Stays empty for SI570_FIFI, whose product and serial are not asked for.
        char serial[20] = "";
        if (usb0_get_string_ascii(handle, descriptor.iManufacturer, LANGUAGE_US, text, sizeof text) < 0) {
          std::printf("si570.c: Warning: cannot query manufacturer for Si570-USB device:");
          return UsbVisit::QUERY_FAILED;
        }
        if (!manufacturer_matches(text, "O28")) return UsbVisit::PASSED;
        if (firmware() != SI570_FIFI) {
          if (usb0_get_string_ascii(handle, descriptor.iProduct, LANGUAGE_US, text, sizeof text) < 0) {
            std::printf("si570.c: Warning: cannot query product for Si570-USB device: ");
            return UsbVisit::QUERY_FAILED;
          }
          if (!product_matches(text)) return UsbVisit::PASSED;
          if (usb0_get_string_ascii(handle, descriptor.iSerialNumber, LANGUAGE_US, serial, sizeof serial) < 0) {
            std::printf("si570.c: Warning: cannot query serial number for Si570-USB device: ");
            return UsbVisit::QUERY_FAILED;
          }
        }
        // A refused board is passed over and the walk goes on to the next one.
        return take(handle, serial) ? UsbVisit::KEPT : UsbVisit::PASSED;
      });
}

// The visitor of a search. It holds plain pointers, so the serial's text and the caller's handle
// must outlive the walk.
template <typename Handle>
BoardVisitor<Handle> keep_board(Handle** out, const char* serial) {
  return [out, serial](Handle* handle, const std::string& got) {
    // Without a wanted serial the first board of the right type is kept.
    if (serial != nullptr && got != serial) return false;
    *out = handle;
    // Kept for the set-up screen, which shows the serial of the board that was found.
    found_serial = got;
    si570_open = true;
    return true;
  };
}

// This and the next overload differ only in the handle's type, so the request templates below
// compile for either library. Both return the number of bytes transferred, or a negative error.
int control_request(libusb_device_handle* handle, int type, int request, int value, unsigned char* data, int size,
                    int timeout) {
  return libusb1.libusb_control_transfer(handle, static_cast<uint8_t>(type), static_cast<uint8_t>(request),
                                         static_cast<uint16_t>(value), 0, data, static_cast<uint16_t>(size),
                                         static_cast<unsigned>(timeout));
}
int control_request(usb_dev_handle* handle, int type, int request, int value, unsigned char* data, int size,
                    int timeout) {
  return libusb0.usb_control_msg(handle, type, request, value, 0, reinterpret_cast<char*>(data), size, timeout);
}

// The board takes the frequency as a 32-bit fixed-point number, MHz times 2 to the 21st, lowest
// byte first; one step is about 0.48 Hz. 28.2 MHz gives 59139686.4, sent as 59139686. The local
// oscillator limit of 945 MHz fits the word easily.
template <typename Handle>
int set_frequency_request(Handle* handle, double lo_mhz) {
  const uint32_t word = static_cast<uint32_t>(std::lround(lo_mhz * (1 << 21)));
  unsigned char data[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                           static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
  const int value = firmware() == SI570_FIFI ? 0 : 0x755;
  return control_request(handle, REQUEST_OUT, SET_FREQUENCY, value, data, 4, TIMEOUT_MS);
}

// One transfer does both jobs: the PTT state goes out as the request's value and the key's state
// comes back as the answer. A failed transfer counts as key up, so that a lost board does not
// leave the transmitter keyed.
template <typename Handle>
int key_request(Handle* handle) {
  unsigned char answer = 0;
  if (control_request(handle, REQUEST_IN, KEY_AND_PTT, si570_ptt_state, &answer, 1, TIMEOUT_MS) > 0) {
    tx_hardware_key = answer == KEY_UP_ANSWER ? 0 : 1;
    return 1;
  }
  tx_hardware_key = 0;
  return 0;
}

// Major number in the high byte, minor in the low: the bytes 4 and 15 give 0x0F04, shown as 15.4.
// 0 stands for no answer.
template <typename Handle>
int firmware_version(Handle* handle) {
  unsigned char data[2] = {0, 0};
  if (control_request(handle, REQUEST_IN, FIRMWARE_VERSION, 0x0E00, data, 2, TIMEOUT_MS) != 2) return 0;
  return (data[1] << 8) | data[0];
}

// Four bytes, lowest first, make one revision number; any other length gives 0. The top byte is
// widened to unsigned before the shift, as it could reach the sign bit of an int.
template <typename Handle>
int fifi_version(Handle* handle) {
  unsigned char data[4] = {0, 0, 0, 0};
  if (control_request(handle, REQUEST_IN, FIFI_VERSION, 0, data, 4, FIFI_TIMEOUT_MS) != 4) return 0;
  return static_cast<int>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24));
}

bool load_chosen_library(int show_errors) {
  return (use_usb1() ? load_libusb1(show_errors) : load_libusb0(show_errors)) != 0;
}

bool library_loaded() { return use_usb1() ? libusb1_library.loaded != 0 : libusb0_library.loaded != 0; }

// One search through the chosen library, with the selected serial.
int search_board() {
  // Comes first because it reads the file again, which replaces the selected serial used below. It
  // also pulls the frequency box into the board's limits.
  apply_si570_limits();
  if (!library_loaded()) return 5;
  // libusb-0.1 knows a FiFi-SDR by its manufacturer alone.
  const bool by_serial = !selected_serial.empty() && (use_usb1() || firmware() != SI570_FIFI);
  // Points into selected_serial, so it is good only until the parameters are read again.
  const char* serial = by_serial ? selected_serial.c_str() : nullptr;
  return use_usb1() ? find_si570_usb1(&handle_usb1, serial) : find_si570_usb0(&handle_usb0, serial);
}

// Must run before a library is unloaded, since closing a handle needs the library's own function.
// Harmless to repeat, as the handles are cleared.
void close_handle() {
  if (handle_usb1 != nullptr && libusb1.libusb_close) libusb1.libusb_close(handle_usb1);
  if (handle_usb0 != nullptr && libusb0.usb_close) libusb0.usb_close(handle_usb0);
  handle_usb1 = nullptr;
  handle_usb0 = nullptr;
  si570_open = false;
}

// The set-frequency request through the chosen library, retried.
int send_frequency(double lo_mhz) {
  int result = 0;
  for (int t = 0; t < FREQUENCY_TRIES; t++) {
    // Half a millisecond between tries, none before the first.
    if (t > 0) sleep_us(500);
    result = use_usb1() ? si570_set_frequency_usb1(handle_usb1, lo_mhz) : si570_set_frequency_usb0(handle_usb0, lo_mhz);
    if (result == FREQUENCY_DONE) return result;
  }
  std::printf("si570.c: Error when setting frequency, returncode=%i\n", result);
  // The text of the last error is asked from libusb-0.1 only.
  if (!use_usb1() && libusb0.usb_strerror) std::printf("usb error message: %s\n", libusb0.usb_strerror());
  return result;
}

// Only a board of type SI570_VELQOR is asked. For the others 0 comes back and tx_hardware_key
// keeps its value.
int send_key_request() {
  if (use_usb1()) return si570_par[SI570_TX_FIRMWARE] == SI570_VELQOR ? si570_key_request_usb1(handle_usb1) : 0;
  return firmware() == SI570_VELQOR ? si570_key_request_usb0(handle_usb0) : 0;
}

// Opening can wait for as long as no board is connected, so callers do this before they enter the
// critical section. False also when the library could not be loaded.
bool opened_unless_stopped() {
  if (!si570_open) open_si570();
  return si570_open && !kill_all_flag;
}

void show_error_line(int32_t column, const char* text) {
  clear_lines(screen_last_line, screen_last_line);
  set_text_colour(12);
  write_text(column, screen_last_line, text);
  set_text_colour(7);
}

// The list of boards as a vector of serial and version word.
struct ListedBoard {
  std::string serial;
  int version;
};

// Never keeps a board, so that the walk visits all of them. The version is asked here because the
// handle is open only during the visit. Boards beyond MAX_LISTED are not added.
template <typename Handle>
BoardVisitor<Handle> collect_board(std::vector<ListedBoard>& boards) {
  return [&boards](Handle* handle, const std::string& serial) {
    if (boards.size() < MAX_LISTED) boards.push_back({serial, firmware_version(handle)});
    return false;
  };
}

// Returns 0 with the chosen serial, 3 when the library failed or everything stops, 4 when there is
// no board. A walk that failed after finding some boards still offers those.
int choose_listed(int32_t line, const std::vector<ListedBoard>& boards, int walk_result, std::string& serial) {
  if (boards.empty()) return walk_result == 5 ? 3 : 4;
  write_text(2, line++, "Select a 'fixed predefined Si570 USB device' from list:");
  line++;
  for (size_t k = 0; k < boards.size(); k++) {
    char version[40];
    std::snprintf(version, sizeof version, "( Firmware version %d.%d )", boards[k].version >> 8,
                  boards[k].version & 0xff);
    write_textf(2, line++, "%2d ->  serialID = %s %s", static_cast<int>(k), boards[k].serial.c_str(), version);
  }
  line++;
  const char* prompt = "Enter line number";
  write_text(2, line, prompt);
  const int32_t chosen = input_integer(after_prompt(prompt), line, 2, 0, static_cast<int32_t>(boards.size()) - 1);
  if (kill_all_flag) return 3;
  // Cut to what store_serial can keep.
  serial = boards[static_cast<size_t>(chosen)].serial.substr(0, SERIAL_CHARACTERS);
  return 0;
}

const char* library_name() {
  if (si570_par[SI570_LIBUSB_VERSION] == 1 && libusb1_library.loaded) return "libusb-1.0.dll";
  if (si570_par[SI570_LIBUSB_VERSION] == 0 && libusb0_library.loaded) return "libusb0.dll";
  return "Not installed";
}

// The found board's serial and firmware version, or the failure, at `line`;
// the board is closed again.
void show_board_query(int32_t line) {
  write_text(2, line, firmware() == SI570_FIFI ? "Firmware version                  =" : "USB serialID / Firmware version   =");
  // The search takes its settings from the file, which is why each menu change is saved before the
  // screen is drawn again.
  const bool found = search_board() == 0;
  int version = 0;
  if (found) {
    if (firmware() == SI570_FIFI)
      version = use_usb1() ? si570_fifi_version_usb1(handle_usb1) : si570_fifi_version_usb0(handle_usb0);
    else
      version = use_usb1() ? si570_firmware_version_usb1(handle_usb1) : si570_firmware_version_usb0(handle_usb0);
  }
  // Closed in either case, so that no board stays open while the menu waits for a key.
  close_handle();
  set_text_colour(found ? 10 : 12);
  if (firmware() == SI570_FIFI) {
    if (found)
      write_textf(38, line, "(SVN) %i", version);
    else
      write_text(38, line, "could not open FiFi-SDR device, probably not connected");
  } else if (found) {
    write_textf(38, line, "%s / Firmware version %d.%d", found_serial.c_str(), version >> 8, version & 0xff);
  } else if (!selected_serial.empty()) {
    write_textf(38, line, "%s / could not open device, device probably not connected", selected_serial.c_str());
  } else {
    write_text(38, line, "Could not detect a Si570 USB device, probably NO device connected");
  }
  set_text_colour(7);
  // This type has no choice by serial, so the selection mode is left out, as are the menu's
  // entries for it.
  if (firmware() == SI570_FIFI) return;
  write_text(2, line + 1, "USB device selection mode         = ");
  write_text(38, line + 1,
             selected_serial.empty() ? "DYNAMIC ( => Tamrel uses the first detected device )"
                                     : "STATIC ( => Tamrel uses a fixed predefined device )");
}

void show_value(int32_t& line, const char* label, const char* format, double value, bool integer) {
  write_text(2, line, label);
  set_text_colour(10);
  // The value always arrives as a double, while an integer format needs an int argument.
  if (integer)
    write_textf(38, line, format, static_cast<int>(value));
  else
    write_textf(38, line, format, value);
  set_text_colour(7);
  line++;
}

// The set-up's values and the checks of the resulting LO range.
void show_settings(int32_t& line) {
  const int32_t min = si570_par[SI570_MIN_RX_FREQ], max = si570_par[SI570_MAX_RX_FREQ];
  const int32_t offset = si570_par[SI570_RX_LO_FREQ_OFFSET];
  // Stored in thousandths.
  const double m = si570_par[SI570_RX_LO_MULTIPLIER] * 0.001;
  show_value(line, "Si570 min receive frequency (Khz) = ", "%i Khz", min, true);
  show_value(line, "Si570 max receive frequency (Khz) = ", "%i Khz", max, true);
  show_value(line, "Si570 Rx passband direction       = ", "%i", si570_par[SI570_RX_PASSBAND_DIRECTION], true);
  show_value(line, "Si570 LO frequency multiplier     = ", "%6.6f", m, false);
  show_value(line, "Si570 LO frequency error (ppb)    = ", "%d", si570_par[SI570_RX_FREQ_ADJUST], true);
  show_value(line, "Si570 LO frequency offset (Khz)   = ", "%i Khz", offset, true);
  write_text(2, line, "Si570 resulting LO range (Mhz)    = ");
  set_text_colour(10);
  // In MHz; the checks below use kHz. The defaults give 1800 x 4 = 7200 kHz to 29700 x 4 = 118800
  // kHz, 7.2 to 118.8 MHz, with no error and no warning.
  write_textf(38, line++, "from %3.6f to %3.6f Mhz", m * 0.001 * (min - offset), m * 0.001 * (max - offset));
  const double from = m * (min - offset), to = m * (max - offset);
  // A null entry is a check that passed. Both ends are tested against both limits, because a large
  // offset or multiplier can push either end out at either side.
  const char* errors[] = {from < LO_LOW_KHZ ? "Invalid 'from' frequency: should be >= 3500 Khz ! " : nullptr,
                          from > LO_HIGH_KHZ ? "Invalid 'from' frequency:   should be <= 945000 Khz ! " : nullptr,
                          to < LO_LOW_KHZ ? "Invalid 'to' frequency: should be >= 3500 Khz ! " : nullptr,
                          to > LO_HIGH_KHZ ? "Invalid 'to' frequency: should be <= 945000 Khz ! " : nullptr};
  bool any = false;
  set_text_colour(12);
  for (const char* e : errors)
    if (e != nullptr) {
      write_text(2, ++line, e);
      any = true;
    }
  if (any) {
    write_text(2, ++line, "CHECK FREQUENCY PARAMETERS");
  } else if (to > LO_WARN_KHZ) {
    set_text_colour(13);
    write_text(2, ++line, "Make sure your Si570 chip can handle frequencies > 210000 Khz !");
  }
  set_text_colour(7);
  // Passed back by reference, so the menu starts below however many messages were shown.
  line += 2;
}

void show_menu(int32_t line) {
  // The two entries left out here are ignored by change_setting as well.
  const bool serial_checked = firmware() != SI570_FIFI;
  const char* items[] = {"SELECT MENU OPTION TO CHANGE SETUP PARAMETERS OR TO EXIT:",
                         "A = Change SI570 firmware-type (Velqor,FiFi-SDR,SDR-Widget).",
                         serial_checked ? "B = Set selection-mode to DYNAMIC." : nullptr,
                         serial_checked ? "C = Set selection-mode to STATIC and select a 'predefined Si570 USB device'."
                                        : nullptr,
                         "D = Change MIN RECEIVE frequency.",
                         "E = Change MAX RECEIVE frequency.",
                         "F = Change run-time library.",
                         "H = Change PASSBAND DIRECTION.",
                         "I = Change LO FREQUENCY MULTIPLIER.",
                         "J = Change LO FREQUENCY OFFSET.",
                         "K = Change LO FREQUENCY ERROR.",
                         "L = RESTORE default parameters.",
                         "X = EXIT."};
  for (const char* item : items)
    if (item != nullptr) write_text(2, line++, item);
}

// Screen lines of a change: a heading, its notes and the prompt; the
// column where the answer goes.
int32_t show_question(std::initializer_list<const char*> lines) {
  // The last text is the prompt, and the answer goes behind it; the list must not be empty.
  clear_screen();
  int32_t line = 2;
  const char* last = nullptr;
  for (const char* text : lines) {
    last = text;
    write_text(2, line, text);
    line += 2;
  }
  return after_prompt(last);
}
// The prompt's row, following the spacing of show_question: rows 2, 4, 6 and so on, so four texts
// put it on row 8. The two must change together.
int32_t question_line(std::initializer_list<const char*> lines) { return 2 + 2 * static_cast<int32_t>(lines.size() - 1); }

int32_t ask_integer(std::initializer_list<const char*> lines, int32_t width, int32_t min, int32_t max) {
  const int32_t column = show_question(lines);
  return input_integer(column, question_line(lines), width, min, max);
}

void choose_static_board() {
  clear_screen();
  write_text(2, 2, "SETTING USB DEVICE SELECTION MODE TO STATIC:");
  write_text(2, 4, "Looking for available Si570 USB devices:");
  std::string serial;
  const int result = use_usb1() ? list_si570_usb1(6, serial) : list_si570_usb0(6, serial);
  if (kill_all_flag) return;
  if (result == 0) {
    // Changes only the array; change_setting saves it afterwards.
    store_serial(serial);
    si570_par[SI570_RX_USB_INDEX] = 1;
    return;
  }
  char text[80];
  // Padded with blanks to a fixed width, so that it covers what stood on that row.
  std::snprintf(text, sizeof text, "%-*s", result == 4 ? 66 : 64,
                result == 4 ? "No Si570 USB devices found" : "USB IO-ERROR, Hit any key to go back");
  set_text_colour(12);
  write_text(2, 6, text);
  set_text_colour(7);
  if (result == 4) write_text(2, 8, "Hit any key to go back ");
  refresh_wait_key();
}

// One menu choice; false at X or a stop.
bool change_setting(int32_t key) {
  // A case that breaks out of the switch is saved and read back below; one that returns at once
  // leaves the file as it is.
  switch (key) {
    // Steps through the three types: 1, 2, 3 and back to 1.
    case 'A': si570_par[SI570_RX_FIRMWARE] = firmware() % 3 + 1; break;
    case 'B':
      if (firmware() == SI570_FIFI) return true;
      si570_par[SI570_RX_USB_INDEX] = 0;
      break;
    case 'C':
      if (firmware() == SI570_FIFI) return true;
      // A board still held open could get in the way of the walk that opens each one in turn.
      close_handle();
      choose_static_board();
      break;
    case 'D': {
      const int32_t v = ask_integer({"CHANGING MIN RECEIVE FREQUENCY:",
                                     "Make sure that ((min receive frequency * LO freq multiplier) - LO freq offset) >= "
                                     "3500 Khz ",
                                     "3500 Khz being the lower frequency limit for Si570 devices.",
                                     "Enter new value for min receive frequency in Khz >"},
                                    6, 0, LO_HIGH_KHZ);
      // Keeps the range in order: 40000 entered with a maximum of 29700 becomes 29700. The maximum
      // is held at or above the minimum in the same way.
      si570_par[SI570_MIN_RX_FREQ] = std::min(v, si570_par[SI570_MAX_RX_FREQ]);
      break;
    }
    case 'E': {
      const int32_t v = ask_integer({"CHANGING MAX RECEIVE FREQUENCY:",
                                     "Make sure that ((max receive frequency * LO freq multiplier) - LO freq offset) ",
                                     "is less than the upper frequency limit of your Si570 device.",
                                     "Enter new value for max receive frequency in Khz >"},
                                    6, 0, LO_HIGH_KHZ);
      si570_par[SI570_MAX_RX_FREQ] = std::max(v, si570_par[SI570_MIN_RX_FREQ]);
      break;
    }
    case 'F': {
      // The handle goes first, as it belongs to a library that is about to be unloaded.
      close_handle();
      unload_libusb0();
      unload_libusb1();
      const int v = select_libusb_version("SI570", "libusb0.dll", "libusb-1.0.dll");
      // A negative answer keeps the former choice.
      if (v >= 0) si570_par[SI570_LIBUSB_VERSION] = v;
      break;
    }
    case 'H': {
      int32_t v = 0;
      // The entry accepts -1 to 1, but 0 is no direction, so it is asked again. 0 can be left only
      // by a stop, and then nothing is stored.
      while (v == 0 && !kill_all_flag)
        v = ask_integer({"CHANGING PASSBAND DIRECTION:",
                         "Toggling between 1 and -1  allows to reverse the spectrum displayed on the waterfall graph",
                         "Enter new value for passband direction ( 1 or -1 ) >"},
                        2, -1, 1);
      if (v != 0) si570_par[SI570_RX_PASSBAND_DIRECTION] = v;
      break;
    }
    case 'I': {
      // Named because it is used twice: to draw the texts and to find the prompt's row.
      std::initializer_list<const char*> lines = {"CHANGING LO MULTIPLIER:", "Use 4 for Softrock", "2 for UHFSDR and IQ+",
                                                  "1 for LO without frequency divider.",
                                                  "Enter new LO multiplier (between 0.1 and  64.0) >"};
      const int32_t column = show_question(lines);
      const double v = input_float(column, question_line(lines), 8, 0.1, 64.0);
      // 2.5 is stored as 2500; rounding keeps a value just below a whole number from losing a
      // thousandth.
      si570_par[SI570_RX_LO_MULTIPLIER] = static_cast<int32_t>(std::lround(v * 1000));
      break;
    }
    case 'J':
      si570_par[SI570_RX_LO_FREQ_OFFSET] =
          ask_integer({"CHANGING LO FREQUENCY OFFSET:",
                       "Use 0 for receivers with zero IF like Softrock, or plus or minus the IF-value for non-zero-IF "
                       "receivers ",
                       "Enter new value for LO frequency offset in Khz >"},
                      7, -LO_HIGH_KHZ, LO_HIGH_KHZ);
      break;
    case 'K':
      si570_par[SI570_RX_FREQ_ADJUST] = ask_integer(
          {"CHANGING crystal frequency error in parts per billion:", "Enter new value for error in ppb >"}, 8,
          -50000000, 5000000);
      break;
    case 'L': set_defaults(); break;
    case 'X': si570_open = false; return false;
    default: return true;
  }
  // A value from an entry that the stop cut short is not written to the file.
  if (kill_all_flag) return false;
  write_par_si570();
  // Reading back refreshes the multiplier and the wanted serial, which are derived only there.
  read_par_si570();
  return true;
}

// The TX passband direction from `line` on, then the pilot-tone question.
void ask_tx_direction(int32_t line) {
  const char* prompt = "Tx passband direction ( 1 or -1 ) >";
  int32_t v = 0;
  while (v == 0 && !kill_all_flag) {
    write_text(6, line, prompt);
    v = input_integer(6 + 1 + static_cast<int32_t>(std::strlen(prompt)), line, 2, -1, 1);
  }
  if (kill_all_flag) return;
  si570_par[SI570_TX_PASSBAND_DIRECTION] = v;
  // Cleared first, so that pilot-tone control stays on only after a Y in transceiver mode 1.
  ui.ptt_control = 0;
  if (ui.transceiver_mode != 1) return;
  write_text(6, line + 2, "Use pilot tone to control PTT? (Y/N) =>");
  if (yes_no_key(false) == 'Y') ui.ptt_control = 1;
}

}  // namespace

// Any failure to read gives the default settings with firmware type SI570_VELQOR, so callers need
// no check of their own.
void read_par_si570() {
  if (read_par_file(SI570_PAR_FILE, SI570_PAR_COUNT, si570_keys, si570_par) != 0) {
    set_defaults();
    si570_par[SI570_RX_FIRMWARE] = SI570_VELQOR;
  }
  multiplier = static_cast<float>(si570_par[SI570_RX_LO_MULTIPLIER] * 0.001);
  // With index 0 the stored serial stays in the file but is not used, and any board of the type is
  // accepted.
  selected_serial = si570_par[SI570_RX_USB_INDEX] != 0 ? stored_serial() : "";
}

void apply_si570_limits() {
  read_par_si570();
  fg_par.direction = si570_par[SI570_RX_PASSBAND_DIRECTION];
  tg_par.direction = si570_par[SI570_TX_PASSBAND_DIRECTION];
  // The limits are in kHz and the box in MHz. The std::max keeps the upper bound from falling
  // below the lower, which std::clamp does not allow: 1800 and 1000 pin the box to 1.8 MHz.
  fg_par.center_freq = std::clamp(fg_par.center_freq, si570_par[SI570_MIN_RX_FREQ] * 0.001,
                                  std::max(si570_par[SI570_MIN_RX_FREQ], si570_par[SI570_MAX_RX_FREQ]) * 0.001);
}

int find_si570_usb1(libusb_device_handle** handle, const char* serial) {
  return walk_boards_usb1(keep_board(handle, serial));
}
int find_si570_usb0(usb_dev_handle** handle, const char* serial) {
  return walk_boards_usb0(keep_board(handle, serial));
}

int si570_set_frequency_usb1(libusb_device_handle* handle, double lo_mhz) { return set_frequency_request(handle, lo_mhz); }
int si570_set_frequency_usb0(usb_dev_handle* handle, double lo_mhz) { return set_frequency_request(handle, lo_mhz); }
int si570_key_request_usb1(libusb_device_handle* handle) { return key_request(handle); }
int si570_key_request_usb0(usb_dev_handle* handle) { return key_request(handle); }
int si570_firmware_version_usb1(libusb_device_handle* handle) { return firmware_version(handle); }
int si570_firmware_version_usb0(usb_dev_handle* handle) { return firmware_version(handle); }
int si570_fifi_version_usb1(libusb_device_handle* handle) { return fifi_version(handle); }
int si570_fifi_version_usb0(usb_dev_handle* handle) { return fifi_version(handle); }

int list_si570_usb1(int32_t line, std::string& serial) {
  std::vector<ListedBoard> boards;
  const int walked = walk_boards_usb1(collect_board<libusb_device_handle>(boards));
  return choose_listed(line, boards, walked, serial);
}
int list_si570_usb0(int32_t line, std::string& serial) {
  std::vector<ListedBoard> boards;
  const int walked = walk_boards_usb0(collect_board<usb_dev_handle>(boards));
  // choose_listed knows 5 as the sign of a failure, so this library's two failure codes are turned
  // into it. It counts only if no board was listed.
  return choose_listed(line, boards, walked == 2 || walked == 3 ? 5 : walked, serial);
}

// Corrects the crystal's error, takes off the offset and then multiplies, so the offset is
// multiplied too. 7.05 MHz with 1000 ppb, no offset and multiplier 4 gives 28.1999718 MHz.
double si570_rx_lo_mhz() {
  return ((1 - si570_par[SI570_RX_FREQ_ADJUST] * 1e-9) * fg_par.center_freq -
          si570_par[SI570_RX_LO_FREQ_OFFSET] * 0.001) *
         multiplier;
}

// Waits without a time limit, with the seconds on the last screen line, until a board is found or
// everything stops. It returns nothing, so callers test si570_open afterwards.
void open_si570() {
  read_par_si570();
  if (!load_chosen_library(1)) {
    tmverr(LIBUSB_MISSING);
    return;
  }
  if (search_board() == 0) return;
  const long double start = current_time();
  while (!kill_all_flag) {
    // Sets the pace of the searches; the stop is noticed between them.
    sleep_us(50000);
    char text[160];
    const double waited = static_cast<double>(current_time() - start);
    if (!selected_serial.empty())
      std::snprintf(text, sizeof text,
                    "No Si570 USB device with serialID = %s found, please connect this device: Waiting %.2f",
                    selected_serial.c_str(), waited);
    else
      std::snprintf(text, sizeof text, "No Si570 USB device found, please connect a device: Waiting %.2f                 ",
                    waited);
    show_error_line(0, text);
    refresh_screen();
    if (search_board() == 0) {
      clear_lines(screen_last_line, screen_last_line);
      refresh_screen();
      return;
    }
  }
}

// Handle, then libraries: the order matters, as closing calls into them. The initialised flag and
// the context belong to the unloaded library, so the next search has to start it anew.
void close_si570() {
  close_handle();
  unload_libusb1();
  unload_libusb0();
  usb1_initialised = false;
  usb1_context = nullptr;
}

// Repeats until the board takes the frequency, the user gives up or everything stops. The PTT
// state is sent first in each round, since a board that was closed and opened again has to be told
// it anew.
void set_si570_frequency() {
  for (;;) {
    set_si570_ptt();
    if (!opened_unless_stopped()) return;
    enter_critical(CRITICAL_SI570);
    const int result = send_frequency(si570_rx_lo_mhz());
    leave_critical(CRITICAL_SI570);
    if (result == FREQUENCY_DONE) return;
    show_error_line(15,
                    "Si570 USB ERROR, UNABLE TO SET NEW PASSBAND-CENTER-FREQUENCY: HIT ENTER TWICE TO RETRY OR "
                    "ESCAPE KEY TO EXIT ");
    wait_key_upper();
    if (kill_all_flag) return;
    // Before the Escape test, so that the next attempt loads the library and looks for the board
    // afresh in both cases.
    close_si570();
    // Escape gives this retune up; the next one tries again.
    if (tmv_inkey == KEY_ESCAPE) {
      clear_lines(screen_last_line, screen_last_line);
      refresh_screen();
      return;
    }
  }
}

// In mode 2 one oscillator serves both directions and has to move at each change. In the other
// modes the key request alone is enough.
void set_si570_ptt() {
  if (!opened_unless_stopped()) return;
  enter_critical(CRITICAL_SI570);
  if (ui.transceiver_mode == 2) {
    const bool transmit = si570_ptt_state != 0;
    // The transmit frequency goes through the receiver's offset and multiplier, as it is the same
    // board.
    const double lo = transmit ? (si570_tx_frequency - si570_par[SI570_RX_LO_FREQ_OFFSET] * 0.001) * multiplier
                               : si570_rx_lo_mhz();
    // Before the PTT goes on, and for receiving after it went off, so that the oscillator does not
    // move while the transmitter is keyed.
    if (transmit) send_frequency(lo);
    send_key_request();
    if (!transmit) send_frequency(lo);
  } else {
    send_key_request();
  }
  leave_critical(CRITICAL_SI570);
}

void poll_si570_key() {
  if (!opened_unless_stopped()) return;
  enter_critical(CRITICAL_SI570);
  // The answer updates tx_hardware_key; the PTT state is sent along unchanged.
  send_key_request();
  leave_critical(CRITICAL_SI570);
}

// Asks for a library only if none was chosen; otherwise it is loaded without error messages, and a
// missing one just shows as not installed. Both set-ups start here, so the file exists afterwards
// with a complete set of values.
void prepare_si570_tx() {
  read_par_si570();
  if (si570_par[SI570_LIBUSB_VERSION] == -1) {
    const int chosen = select_libusb_version("SI570", "libusb0.dll", "libusb-1.0.dll");
    if (chosen >= 0) si570_par[SI570_LIBUSB_VERSION] = chosen;
  } else {
    load_chosen_library(0);
  }
  close_handle();
  write_par_si570();
}

// One round per key: the whole screen is drawn again from the saved settings, including a new
// search for the board, so a board plugged in meanwhile shows up.
void init_si570() {
  prepare_si570_tx();
  while (!kill_all_flag) {
    clear_screen();
    set_text_colour(14);
    write_text(2, 1, "CURRENT SETUP FOR RX 'SI570 USB DEVICE' ");
    set_text_colour(7);
    write_text(2, 3, "SI570 firmware-type               =");
    set_text_colour(14);
    write_text(38, 3,
               firmware() == SI570_FIFI     ? "FiFi-SDR firmware"
               : firmware() == SI570_WIDGET ? "SDR-Widget firmware"
                                            : "Velqor/Korven firmware");
    set_text_colour(7);
    write_text(2, 4, "Run-time library");
    write_textf(36, 4, "= %s", library_name());
    show_board_query(5);
    int32_t line = 8;
    show_settings(line);
    show_menu(line);
    if (!change_setting(get_command_key())) return;
  }
}

// Settles the transceiver mode (0 for separate hardware, 1 or 2 for one shared board), then asks
// for the passband direction. The file is written only at the very end; an early return leaves it
// as prepare_si570_tx saved it.
void init_si570_tx() {
  prepare_si570_tx();
  si570_open = false;
  clear_screen();
  int32_t line = 8;
  if (ui.rx_soundcard_radio == RADIO_SI570 && firmware() == SI570_VELQOR) {
    // Stays at -1, undecided, if the dialogue is left before an answer settles it.
    ui.transceiver_mode = -1;
    write_text(2, 8, "SI570 with Velqor/Korven firmware selected for RX.");
    write_text(3, 9, "Do you want to use the same unit for TX? (Y/N)");
    const int32_t answer = yes_no_key(false);
    if (answer == 0) return;
    if (answer == 'Y') {
      si570_par[SI570_TX_FIRMWARE] = SI570_VELQOR;
      const char* lines[] = {"Two modes are possible for Tx frequency:",
                             "1 = LO fixed (by Rx), Tx audio variable.",
                             "2 = Tx audio fixed, LO(Si570) different for Rx and Tx.",
                             "Select 2 if using more than 1 W. Use a lowpass filter between",
                             "soundcard and radio to eliminate noise with mode 2 above 1 W.",
                             "=>"};
      int32_t l = 11;
      for (const char* text : lines) write_text(2, l++, text);
      // The loop left `l` one past the prompt: six texts from row 11 put it on row 16.
      ui.transceiver_mode = input_integer(after_prompt("=>"), l - 1, 1, 1, 2);
      line = 20;
    } else if (selected_serial.empty()) {
      write_text(2, 11, "To use different si570 chips for Rx and Tx you must set the Rx");
      write_text(2, 12, "selection-mode to STATIC");
      write_text(2, 13, "Use 'U' in the main menu, then 'D'.");
      write_text(2, 15, "Press any key");
      refresh_wait_key();
      return;
    } else {
      ui.transceiver_mode = 0;
      line = 12;
    }
  } else {
    ui.transceiver_mode = 0;
  }
  if (kill_all_flag) return;
  ask_tx_direction(line);
  if (kill_all_flag) return;
  write_par_si570();
}
