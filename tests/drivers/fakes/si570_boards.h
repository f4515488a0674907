// The Si570 oscillator boards of the libusb fakes (vendor 0x16C0, product
// 0x05DC), set up by environment variables so that a test and the whole
// program see the same boards:
//   TAMREL_FAKE_SI570   comma list of boards "firmware[:serial]", firmware
//                       1 Velqor/Korven, 2 FiFi-SDR, 3 SDR-Widget;
//   TAMREL_FAKE_SCRIPT  si570_late_ms=N (the boards appear N ms after the
//                       fake's first use), si570_refuse_open,
//                       si570_refuse_frequency=N (the first N set-frequency
//                       requests of the process fail), si570_short (they take 2 bytes),
//                       si570_no_answer (requests to the device fail),
//                       si570_key=B (answer byte of the key request, 0x22
//                       key up when not given), si570_version=W,
//                       si570_svn=N, si570_fifi_028 (a FiFi-SDR names
//                       itself "028"/"O28").
// Every request is a line of TAMREL_FAKE_LOG: "si570 <board> request=0x32
// value=0x755 data=66 66 86 03".
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "drivers/si570.h"
#include "fake_kit.h"
#undef EXPORT

namespace si570_fake {

struct Board {
  int firmware;
  std::string serial;
};

// Parsed again whenever the variable changes, so a test can swap boards.
inline const std::vector<Board>& boards() {
  static std::string parsed = "-";
  static std::vector<Board> list;
  const char* text = getenv("TAMREL_FAKE_SI570");
  if (parsed == (text ? text : "")) return list;
  parsed = text ? text : "";
  list.clear();
  std::string rest = parsed;
  while (!rest.empty() && list.size() < 8) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const size_t colon = item.find(':');
    list.push_back({atoi(item.c_str()), colon == std::string::npos ? "" : item.substr(colon + 1)});
  }
  return list;
}

// The boards a device list shows now.
inline int present_count() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point first_use = clock::now();
  const long late = fake_setting("si570_late_ms", 0);
  if (clock::now() - first_use < std::chrono::milliseconds(late)) return 0;
  return static_cast<int>(boards().size());
}

inline bool refuses_open() { return fake_fault("si570_refuse_open"); }

// String descriptor 1 manufacturer, 2 product, 3 serial; null for others.
inline const char* board_string(int board, int index, bool usb1) {
  const Board& b = boards()[board];
  const bool named_028 = fake_fault("si570_fifi_028");
  switch (index) {
    case 1:
      if (b.firmware == 1) return SI570_VELQOR_MANUFACTURER;
      if (b.firmware == 2) return named_028 ? (usb1 ? "028" : "O28") : SI570_FIFI_MANUFACTURER;
      return "SDR-Widget";
    case 2: return b.firmware == 1 ? "VELQOR-I2C" : b.firmware == 2 ? "FiFi-SDR" : "Yoyodyne SDR-Widget";
    case 3: return b.serial.c_str();
    default: return nullptr;
  }
}

// A vendor request: the transfer's result, or `failure`.
inline int vendor_request(int board, int type, int request, int value, unsigned char* data, int size, int failure) {
  std::string bytes;
  if (type == 0x40)
    for (int i = 0; i < size; i++) {
      char hex[4];
      snprintf(hex, sizeof hex, "%s%02x", i ? " " : "", data[i]);
      bytes += hex;
    }
  fake_log("si570 %d request=0x%02x value=0x%x data=%s", board, request, value, bytes.c_str());
  if (fake_fault("si570_no_answer")) return failure;
  if (type == 0x40 && request == 0x32 && size == 4) {
    // Counted in the environment: the program unloads and reloads the
    // library between its retries.
    const char* counted = getenv("TAMREL_FAKE_SI570_REFUSED");
    const long refused = counted ? atol(counted) : 0;
    if (refused < fake_setting("si570_refuse_frequency", 0)) {
      setenv("TAMREL_FAKE_SI570_REFUSED", std::to_string(refused + 1).c_str(), 1);
      return failure;
    }
    return fake_fault("si570_short") ? 2 : 4;
  }
  if (type != 0xC0) return failure;
  if (request == 0x50 && size >= 1) {
    data[0] = static_cast<unsigned char>(fake_setting("si570_key", 0x22));
    return 1;
  }
  if (request == 0x00 && value == 0x0E00 && size >= 2) {
    const long word = fake_setting("si570_version", 0x0102);
    data[0] = static_cast<unsigned char>(word);
    data[1] = static_cast<unsigned char>(word >> 8);
    return 2;
  }
  if (request == 0xAB && size >= 4) {
    const long svn = fake_setting("si570_svn", 531);
    for (int i = 0; i < 4; i++) data[i] = static_cast<unsigned char>(svn >> (8 * i));
    return 4;
  }
  return failure;
}

}  // namespace si570_fake
