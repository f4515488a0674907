// hidapi with the HID units a test names, built against the installed
// header; -DOMIT_<entry> leaves an entry out.
//
//   FAKE_HID_DEVICES  units separated by ';', each
//                     "<vid>:<pid>:<serial>:<product>[:<flags>]" with the ids in
//                     hexadecimal and the flags any of "no7" (refuses 7-byte
//                     writes) and "noopen" (cannot be opened); flags are
//                     separated by ','.
//   FAKE_HID_LOG      a file that gets one line a call: "open <path>",
//                     "write <hex bytes>", "read <timeout ms>", "close".
// A unit answers every write with its echo; a read with nothing to answer
// returns 0 after its time-out, as hidapi does.
//
// A unit of vendor 04d8, product fb31 is a FunCube Dongle Pro+ (found by
// hid_open): it answers a report [0, command, argument (4 bytes LE)] with
// [command, 1, data...]: the frequency set for 101 (with the flag
// "freq=<Hz>" that frequency in place of the asked one), the setting for
// the reads 150, 154, 157 and 166 (stored by 110, 114, 117 and 126; the
// flags "lna=", "mixer=", "if=" and "bias=" give the settings it starts
// with). Its settings outlive one open. The flag "bootloader" makes it
// answer as its boot loader does (no echo), "silent" not at all, "refuse"
// with the echo and 0.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define EXPORT __attribute__((visibility("default")))

namespace {

std::mutex fake_mutex;

constexpr unsigned short FCD_VENDOR = 0x04D8, FCD_PRODUCT = 0xFB31;

struct Unit {
  unsigned short vendor = 0, product = 0;
  std::string serial, product_name, flags, path;
};

std::vector<Unit> units() {
  std::vector<Unit> all;
  const char* text = getenv("FAKE_HID_DEVICES");
  if (text == nullptr) return all;
  std::stringstream list(text);
  std::string entry;
  while (std::getline(list, entry, ';')) {
    std::stringstream fields(entry);
    std::string vid, pid;
    Unit u;
    if (!std::getline(fields, vid, ':') || !std::getline(fields, pid, ':')) continue;
    std::getline(fields, u.serial, ':');
    std::getline(fields, u.product_name, ':');
    std::getline(fields, u.flags, ':');
    u.vendor = static_cast<unsigned short>(strtoul(vid.c_str(), nullptr, 16));
    u.product = static_cast<unsigned short>(strtoul(pid.c_str(), nullptr, 16));
    u.path = "/dev/hidraw" + std::to_string(all.size());
    all.push_back(u);
  }
  return all;
}

void log_call(const std::string& line) {
  const char* path = getenv("FAKE_HID_LOG");
  if (path == nullptr) return;
  if (FILE* log = fopen(path, "a")) {
    fprintf(log, "%s\n", line.c_str());
    fclose(log);
  }
}

bool has_flag(const std::string& flags, const std::string& name) {
  std::stringstream list(flags);
  for (std::string flag; std::getline(list, flag, ',');)
    if (flag == name) return true;
  return false;
}

// The value of a "<name>=<number>" flag, or `otherwise`.
long flag_value(const std::string& flags, const std::string& name, long otherwise) {
  std::stringstream list(flags);
  for (std::string flag; std::getline(list, flag, ',');)
    if (flag.rfind(name + "=", 0) == 0) return strtol(flag.c_str() + name.size() + 1, nullptr, 10);
  return otherwise;
}

// The dongle's settings by command that sets them, kept from one open to the next.
std::map<int, int>& dongle_settings() {
  static std::map<int, int> settings;
  static std::string made_from;
  const char* text = getenv("FAKE_HID_DEVICES");
  if (made_from != (text ? text : "")) {
    made_from = text ? text : "";
    settings.clear();
    for (const Unit& u : units())
      if (u.vendor == FCD_VENDOR && u.product == FCD_PRODUCT)
        settings = {{110, static_cast<int>(flag_value(u.flags, "lna", 1))},
                    {114, static_cast<int>(flag_value(u.flags, "mixer", 1))},
                    {117, static_cast<int>(flag_value(u.flags, "if", 0))},
                    {126, static_cast<int>(flag_value(u.flags, "bias", 0))}};
  }
  return settings;
}

// What the dongle answers a report.
std::vector<unsigned char> dongle_answer(const Unit& u, const unsigned char* report, size_t length) {
  if (length < 6 || has_flag(u.flags, "silent")) return {};
  std::vector<unsigned char> answer(64, 0);
  const int command = report[1];
  const long argument = report[2] | report[3] << 8 | report[4] << 16 | static_cast<long>(report[5]) << 24;
  if (has_flag(u.flags, "bootloader")) return answer;
  answer[0] = static_cast<unsigned char>(command);
  if (has_flag(u.flags, "refuse")) return answer;
  answer[1] = 1;
  std::map<int, int>& settings = dongle_settings();
  long data = 0;
  if (command == 101) {
    data = flag_value(u.flags, "freq", argument);
  } else if (settings.count(command)) {
    settings[command] = static_cast<int>(argument);
  } else if (settings.count(command - 40)) {
    data = settings[command - 40];
  }
  for (int b = 0; b < 4; b++) answer[2 + b] = static_cast<unsigned char>(data >> (8 * b));
  return answer;
}

wchar_t* wide(const std::string& text) {
  auto* out = static_cast<wchar_t*>(calloc(text.size() + 1, sizeof(wchar_t)));
  for (size_t i = 0; i < text.size(); i++) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

}  // namespace

// An open unit: what it was made from and the answer it owes.
struct hid_device_ {
  Unit unit;
  std::vector<unsigned char> answer;
};

extern "C" {
#ifndef OMIT_hid_enumerate
EXPORT struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  std::lock_guard lock(fake_mutex);
  hid_device_info* first = nullptr;
  hid_device_info** next = &first;
  for (const Unit& u : units()) {
    if ((vendor_id != 0 && u.vendor != vendor_id) || (product_id != 0 && u.product != product_id)) continue;
    auto* info = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
    info->path = strdup(u.path.c_str());
    info->vendor_id = u.vendor;
    info->product_id = u.product;
    info->serial_number = wide(u.serial);
    info->manufacturer_string = wide("Afedri");
    info->product_string = wide(u.product_name);
    *next = info;
    next = &info->next;
  }
  return first;
}
#endif
#ifndef OMIT_hid_free_enumeration
EXPORT void hid_free_enumeration(struct hid_device_info* devices) {
  while (devices != nullptr) {
    hid_device_info* next = devices->next;
    free(devices->path);
    free(devices->serial_number);
    free(devices->manufacturer_string);
    free(devices->product_string);
    free(devices);
    devices = next;
  }
}
#endif
#ifndef OMIT_hid_open_path
EXPORT hid_device* hid_open_path(const char* path) {
  std::lock_guard lock(fake_mutex);
  log_call(std::string("open ") + path);
  for (const Unit& u : units())
    if (u.path == path && !has_flag(u.flags, "noopen")) return new hid_device_{u, {}};
  return nullptr;
}
#endif
#ifndef OMIT_hid_open
EXPORT hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
  std::lock_guard lock(fake_mutex);
  if (serial_number != nullptr) return nullptr;
  for (const Unit& u : units())
    if (u.vendor == vendor_id && u.product == product_id) {
      log_call("open " + u.path);
      return has_flag(u.flags, "noopen") ? nullptr : new hid_device_{u, {}};
    }
  return nullptr;
}
#endif
#ifndef OMIT_hid_write
EXPORT int hid_write(hid_device* device, const unsigned char* data, size_t length) {
  std::lock_guard lock(fake_mutex);
  std::string line = "write";
  char hex[4];
  for (size_t i = 0; i < length; i++) {
    snprintf(hex, sizeof hex, " %02x", data[i]);
    line += hex;
  }
  log_call(line);
  if (length == 7 && has_flag(device->unit.flags, "no7")) return -1;
  if (device->unit.vendor == FCD_VENDOR && device->unit.product == FCD_PRODUCT)
    device->answer = dongle_answer(device->unit, data, length);
  else
    device->answer.assign(data, data + length);
  return static_cast<int>(length);
}
#endif
#ifndef OMIT_hid_read_timeout
EXPORT int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  std::lock_guard lock(fake_mutex);
  log_call("read " + std::to_string(milliseconds));
  if (device->answer.empty()) return 0;
  const size_t n = std::min(length, device->answer.size());
  memcpy(data, device->answer.data(), n);
  device->answer.clear();
  return static_cast<int>(n);
}
#endif
#ifndef OMIT_hid_close
EXPORT void hid_close(hid_device* device) {
  log_call("close");
  delete device;
}
#endif
}
