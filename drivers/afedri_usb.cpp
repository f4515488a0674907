// The Afedri USB: its samples come through a sound card; over USB HID the
// program only tunes it and sets its gain.
#include "drivers/afedri_usb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "io/sound_setup.h"

namespace {

// The values index both the key names and the parameter array. The jump to 6 leaves places 3 to 5
// for the serial words that follow the first, which are reached as AFEDRI_SERNO1 + w.
enum AfedriParKey : int32_t {
  AFEDRI_VID,
  AFEDRI_PID,
  AFEDRI_SERNO1,
  AFEDRI_FREQ_ADJUST = 6,
  AFEDRI_VGA_TYPE,
  AFEDRI_CHECK,
  AFEDRI_PAR_COUNT
};
constexpr const char* afedriusb_keys[AFEDRI_PAR_COUNT] = {"VID",    "PID",         "Serno1",   "Serno2", "Serno3",
                                                          "Serno4", "Freq adjust", "VGA type", "Check"};
constexpr const char* AFEDRIUSB_PAR_FILE = "par_afedriusb";
constexpr int32_t AFEDRIUSB_CHECK = 40351;
constexpr int32_t VGA_AD8330 = 0, VGA_AD8369 = 1;
// Four parameter words hold 16 of the 40 characters, so two units whose serials agree in the first
// 16 characters count as the same.
constexpr int32_t SERIAL_WIDTH = 40, SERIAL_BYTES_KEPT = 16;
constexpr int32_t MAX_LISTED = 10;

struct VendorProduct {
  unsigned short vendor, product;
};
constexpr VendorProduct known_units[] = {{0x255D, 0x0002}, {0x255D, 0x0006}, {0x0483, 0x5932}, {0x255D, 0x0001}};

int32_t afedriusb_par[AFEDRI_PAR_COUNT];
hid_device* afedriusb_device;
// Some units take only 5-byte reports.
int32_t report_length = 7;

// A serial number as the file keeps it: narrow, padded with blanks.
std::string padded_serial(const wchar_t* serial) {
  // A null serial gives 40 blanks, so a unit without one can still be stored and matched.
  // Characters outside ASCII become '?'.
  std::string text;
  for (const wchar_t* c = serial; c != nullptr && *c != 0 && text.size() < SERIAL_WIDTH; c++)
    text += *c > 0 && *c < 128 ? static_cast<char>(*c) : '?';
  text.resize(SERIAL_WIDTH, ' ');
  return text;
}

void store_serial_words(const std::string& serial) {
  for (int32_t w = 0; w < 4; w++) {
    uint32_t word = 0;
    // The first character ends up in the lowest byte: "ABCD" is stored as 0x44434241.
    // serial_matches takes the bytes out in the same order, whatever the byte order of the
    // machine.
    for (int32_t b = 3; b >= 0; b--) word = (word << 8) | static_cast<uint8_t>(serial[4 * w + b]);
    afedriusb_par[AFEDRI_SERNO1 + w] = static_cast<int32_t>(word);
  }
}

bool serial_matches(const std::string& serial) {
  for (int32_t b = 0; b < SERIAL_BYTES_KEPT; b++) {
    const uint32_t word = static_cast<uint32_t>(afedriusb_par[AFEDRI_SERNO1 + b / 4]);
    if (static_cast<uint8_t>(serial[b]) != ((word >> (8 * (b % 4))) & 0xFF)) return false;
  }
  return true;
}

}  // namespace

// Writes the report at the current length, switching between 7 and 5 bytes
// while the device refuses it, then reads the answer into the report.
int afedriusb_transfer(unsigned char* report) {
  // Starting from 7, four refusals try 7, 5, 7 and 5 bytes. The length that worked stays in
  // report_length for later calls. The read waits up to 100 ms and overwrites the caller's report,
  // even when no write succeeded.
  for (int32_t tries = 0; tries < 4; tries++) {
    if (hidapi.hid_write(afedriusb_device, report, static_cast<size_t>(report_length)) != -1) break;
    report_length = report_length == 7 ? 5 : 7;
  }
  return hidapi.hid_read_timeout(afedriusb_device, report, static_cast<size_t>(report_length), 100);
}

// Discards old replies until four reads have come back empty or failed, with at most 64 reads of
// 10 ms, so a device that keeps sending cannot hold the program here.
void drain_afedriusb() {
  unsigned char answer[8];
  int32_t empty = 0;
  for (int32_t n = 0; n < 64 && empty < 4; n++)
    if (hidapi.hid_read_timeout(afedriusb_device, answer, static_cast<size_t>(report_length), 10) <= 0) empty++;
}

void set_afedriusb_frequency() {
  if (afedriusb_device == nullptr) return;
  // The adjustment is in parts per billion: 10 MHz with 1000 ppb asks for 9999990 Hz.
  const double exact = fg_par.center_freq * 1e6 * (1 - afedriusb_par[AFEDRI_FREQ_ADJUST] * 1e-9);
  const double rounded = std::round(exact);
  hw_freq_rounding_error = static_cast<float>(rounded - exact);
  // A double outside the range of uint32_t has no defined conversion, so such a frequency is sent
  // as 0.
  const uint32_t hz = rounded > 0 && rounded < 4294967295.0 ? static_cast<uint32_t>(rounded) : 0;
  // The frequency goes out lowest byte first: 9999990 is 0x989676 and is sent as 76 96 98 00.
  unsigned char report[7] = {3, static_cast<unsigned char>(hz), static_cast<unsigned char>(hz >> 8),
                             static_cast<unsigned char>(hz >> 16), static_cast<unsigned char>(hz >> 24), 0, 0};
  afedriusb_transfer(report);
}

void set_afedriusb_gain() {
  int32_t g = fg_par.gain;
  int32_t main_gain, extra = 0;
  if (afedriusb_par[AFEDRI_VGA_TYPE] == VGA_AD8369) {
    // This type moves in 3 dB steps from -10. A request of 40 gives c = 16 and g = 38, which is
    // sent as main gain 35 plus extra code 2.
    fg_par.gain_inc = 3;
    g = std::clamp(g, -10, 47);
    const int32_t c = (g + 10) / 3;
    g = 3 * c - 10;
    main_gain = g;
    if (g >= 34) {
      main_gain = 35;
      static const int32_t extra_codes[] = {0, 2, 3, 5, 6};
      // On this grid the gains from 34 up are 35, 38, 41, 44 and 47, so c - 15 runs from 0 to 4
      // and stays inside the table.
      extra = extra_codes[c - 15];
    }
  } else if (afedriusb_par[AFEDRI_VGA_TYPE] == VGA_AD8330) {
    fg_par.gain_inc = 1;
    // Steps of 1 dB up to 41: beyond 35 the main gain stays put and the extra part takes the rest,
    // so 38 becomes 35 + 3.
    g = std::max(g, -10);
    main_gain = g;
    if (g > 41) {
      g = 41;
      main_gain = 35;
      extra = 6;
    } else if (g >= 35) {
      main_gain = 35;
      extra = g - 35;
    }
  } else {
    return;
  }
  // The adjusted gain is stored before the device test, so the shown value follows the limits even
  // with no device open.
  fg_par.gain = g;
  if (afedriusb_device == nullptr) return;
  // Maps -10 to 0 and 35 to 120; the division drops fractions, so -9 gives 2.
  unsigned char main_report[7] = {2, 8, static_cast<unsigned char>((main_gain * 8 + 80) / 3), 0, 0, 0, 0};
  afedriusb_transfer(main_report);
  unsigned char extra_report[7] = {2, 2, static_cast<unsigned char>(extra + 1), 0, 0, 0, 0};
  afedriusb_transfer(extra_report);
}

void open_afedriusb() {
  if (read_par_file(AFEDRIUSB_PAR_FILE, AFEDRI_PAR_COUNT, afedriusb_keys, afedriusb_par) != 0 ||
      afedriusb_par[AFEDRI_CHECK] != AFEDRIUSB_CHECK) {
    tmverr(1389);
    return;
  }
  if (!load_hidapi()) return;
  hid_device_info* devices = hidapi.hid_enumerate(static_cast<unsigned short>(afedriusb_par[AFEDRI_VID]),
                                                  static_cast<unsigned short>(afedriusb_par[AFEDRI_PID]));
  if (devices == nullptr) {
    tmverr(1394);
    return;
  }
  // The first unit whose serial matches is taken. d->path belongs to the enumeration, so the list
  // is freed only after its last use.
  for (hid_device_info* d = devices; d != nullptr; d = d->next) {
    if (!serial_matches(padded_serial(d->serial_number))) continue;
    afedriusb_device = hidapi.hid_open_path(d->path);
    if (afedriusb_device == nullptr) {
      clear_screen();
      write_textf(5, 5, "ERROR: COULD NOT OPEN  %s", d->path);
      write_text(5, 7, "Press any key");
      refresh_wait_key();
      hidapi.hid_free_enumeration(devices);
      tmverr(1393);
      return;
    }
    // Each opening starts again at 7 bytes, and old replies are drained first so that they are not
    // read as answers to the tuning reports.
    report_length = 7;
    drain_afedriusb();
    set_afedriusb_frequency();
    set_afedriusb_gain();
    hidapi.hid_free_enumeration(devices);
    return;
  }
  hidapi.hid_free_enumeration(devices);
  tmverr(1390);
}

void close_afedriusb() {
  if (afedriusb_device == nullptr) return;
  drain_afedriusb();
  hidapi.hid_close(afedriusb_device);
  afedriusb_device = nullptr;
}

void init_afedriusb() {
  if (!load_hidapi()) return;
  clear_screen();
  set_text_colour(14);
  write_text(2, 2, "Use an appropriate software tool from the manufacturer");
  write_text(2, 3, "to configure your hardware");
  set_text_colour(7);
  // Copies of what the choice needs, since each enumeration is freed before the user answers.
  struct Unit {
    unsigned short vendor, product;
    std::string serial;
  };
  std::vector<Unit> units;
  int32_t line = 7;
  for (const VendorProduct& known : known_units) {
    hid_device_info* devices = hidapi.hid_enumerate(known.vendor, known.product);
    for (hid_device_info* d = devices; d != nullptr && units.size() < MAX_LISTED; d = d->next) {
      write_textf(2, line, "%2d: Product %ls", static_cast<int>(units.size()),
                  d->product_string != nullptr ? d->product_string : L"");
      write_textf(36, line, "Type: %04hx %04hx", d->vendor_id, d->product_id);
      write_textf(53, line, "Serial: %ls", d->serial_number != nullptr ? d->serial_number : L"");
      units.push_back({d->vendor_id, d->product_id, padded_serial(d->serial_number)});
      line++;
    }
    if (devices != nullptr) hidapi.hid_free_enumeration(devices);
  }
  line++;
  int32_t chosen = 0;
  if (units.empty()) {
    write_text(2, line, "No Afedri device found on the USB system.");
    write_text(2, line + 1, "Press any key");
    refresh_wait_key();
    return;
  }
  if (units.size() == 1) {
    write_text(2, line++, "Unit autoselected.");
  } else {
    const char* prompt = "Select radio hardware by line number. =>";
    write_text(2, line, prompt);
    chosen = input_integer(after_prompt(prompt), line++, 2, 0, static_cast<int32_t>(units.size()) - 1);
    // Checked before chosen is used as an index, as the input may have been cut short.
    if (kill_all_flag) return;
  }
  afedriusb_par[AFEDRI_VID] = units[chosen].vendor;
  afedriusb_par[AFEDRI_PID] = units[chosen].product;
  store_serial_words(units[chosen].serial);
  afedriusb_par[AFEDRI_CHECK] = AFEDRIUSB_CHECK;
  line++;
  write_text(2, line++, "0:  AD8330");
  write_text(2, line++, "1:  AD8369");
  const char* vga_prompt = "Select VGA type by line number.";
  write_text(2, line, vga_prompt);
  afedriusb_par[AFEDRI_VGA_TYPE] = input_integer(after_prompt(vga_prompt), line, 1, 0, 1);
  line += 2;
  if (!kill_all_flag) {
    const char* ppb_prompt = "LO frequency error in ppb =>";
    write_text(2, line, ppb_prompt);
    afedriusb_par[AFEDRI_FREQ_ADJUST] = input_integer(after_prompt(ppb_prompt), line, 7, -500000, 500000);
  }
  if (kill_all_flag) return;
  // Written only now, so that a set-up left half way keeps the old file.
  FILE* file = fopen(AFEDRIUSB_PAR_FILE, "w");
  if (file == nullptr) {
    tmverr(384268);
    return;
  }
  for (int32_t k = 0; k < AFEDRI_PAR_COUNT; k++) fprintf(file, "%s [%d]\n", afedriusb_keys[k], afedriusb_par[k]);
  write_par_trailer(file);
  // The new settings reach the unit once.
  open_afedriusb();
  // Opening reads the new file back, finds the unit by the stored serial and sends frequency and
  // gain.
  close_afedriusb();
}
