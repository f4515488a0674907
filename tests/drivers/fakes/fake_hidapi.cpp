// hidapi with the HID units a test names, built against the installed
// header; -DOMIT_<entry> leaves an entry out.
//
//   FAKE_HID_DEVICES  units separated by ';', each
//                     "<vid>:<pid>:<serial>:<product>[:<flags>]" with the ids in
//                     hexadecimal and the flags any of "no7" (refuses 7-byte
//                     writes) and "noopen" (cannot be opened).
//   FAKE_HID_LOG      a file that gets one line a call: "open <path>",
//                     "write <hex bytes>", "read <timeout ms>", "close".
// A unit answers every write with its echo; a read with nothing to answer
// returns 0 after its time-out, as hidapi does.
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define EXPORT __attribute__((visibility("default")))

namespace {

std::mutex fake_mutex;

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
    if (u.path == path && u.flags.find("noopen") == std::string::npos) return new hid_device_{u, {}};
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
  if (length == 7 && device->unit.flags.find("no7") != std::string::npos) return -1;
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
