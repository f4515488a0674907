// libftdi (0.x) with the FTDI devices a test names, built against the
// installed header; -DOMIT_<entry> leaves an entry out.
//
// The test sets, before the calls it wants to see:
//   FAKE_FTDI_DEVICES  serials of the devices found, separated by blanks; "?"
//                      is a device whose strings cannot be read. Unset or
//                      empty: no device, and every open fails.
//   FAKE_FTDI_FAIL     entries that fail: any of "mode", "baud", "write",
//                      "read", "open", "init", "chunk".
//   FAKE_FTDI_FAIL_FILE a file whose words, while it exists, fail as those
//                      of FAKE_FTDI_FAIL do: failures of a running program.
//   FAKE_FTDI_PINS     the byte ftdi_read_pins answers (strtoul, base 0);
//                      unset, it answers the board's output lines: the last
//                      byte written (fake_ftdi_set_lines sets them).
//   FAKE_FTDI_LOG      a file that gets one line a call: "find <vid> <pid>",
//                      "open <serial>", "mode <mask> <mode>", "baud <rate>",
//                      "write <hex bytes>", "read", "free", and for the
//                      boards opened by their ids "usb_open <vid> <pid>",
//                      "chunk <size>" and "close": one transaction from
//                      "usb_open" to "close". An open while another context
//                      holds the board fails and logs "usb_open busy".
#include <ftdi.h>
#include <usb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define EXPORT __attribute__((visibility("default")))

namespace {

std::mutex log_mutex;

// The one board that ftdi_usb_open reaches: who holds it, and its lines.
std::mutex board_mutex;
struct ftdi_context* board_holder;
unsigned char board_lines;

void log_call(const std::string& line) {
  const char* path = getenv("FAKE_FTDI_LOG");
  if (path == nullptr) return;
  std::lock_guard lock(log_mutex);
  if (FILE* log = fopen(path, "a")) {
    fprintf(log, "%s\n", line.c_str());
    fclose(log);
  }
}

bool listed(const std::string& list, const char* entry) {
  std::string words = " " + list + " ";
  for (char& c : words)
    if (c == '\n') c = ' ';
  return words.find(std::string(" ") + entry + " ") != std::string::npos;
}

std::string fail_file_words() {
  const char* path = getenv("FAKE_FTDI_FAIL_FILE");
  if (path == nullptr) return "";
  std::string words;
  if (FILE* file = fopen(path, "r")) {
    for (int c; (c = fgetc(file)) != EOF;) words += static_cast<char>(c);
    fclose(file);
  }
  return words;
}

bool fails(const char* entry) {
  const char* list = getenv("FAKE_FTDI_FAIL");
  return (list != nullptr && listed(list, entry)) || listed(fail_file_words(), entry);
}

std::vector<std::string> device_serials() {
  std::vector<std::string> serials;
  const char* list = getenv("FAKE_FTDI_DEVICES");
  if (list == nullptr) return serials;
  std::string word;
  for (const char* p = list;; p++) {
    if (*p == ' ' || *p == 0) {
      if (!word.empty()) serials.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  return serials;
}

// A failure as libftdi reports it: its code, the text in the context.
int failed(struct ftdi_context* ftdi, int code, const char* text) {
  if (ftdi != nullptr) ftdi->error_str = const_cast<char*>(text);
  return code;
}

// A listed device carries its serial in the usb_device's file name.
std::string serial_of(const struct usb_device* dev) { return dev != nullptr ? dev->filename : ""; }

void copy_text(char* to, int size, const std::string& text) {
  if (to == nullptr || size <= 0) return;
  strncpy(to, text.c_str(), static_cast<size_t>(size) - 1);
  to[size - 1] = 0;
}

}  // namespace

extern "C" {
#ifndef OMIT_ftdi_write_data
EXPORT int ftdi_write_data(struct ftdi_context* ftdi, unsigned char* buffer, int size) {
  std::string line = "write";
  char hex[4];
  for (int i = 0; i < size; i++) {
    snprintf(hex, sizeof hex, " %02x", buffer[i]);
    line += hex;
  }
  log_call(line);
  if (fails("write")) return failed(ftdi, -1, "usb bulk write failed");
  if (size > 0) {
    std::lock_guard lock(board_mutex);
    board_lines = buffer[size - 1];
  }
  return size;
}
#endif
#ifndef OMIT_ftdi_set_baudrate
EXPORT int ftdi_set_baudrate(struct ftdi_context*, int baudrate) {
  log_call("baud " + std::to_string(baudrate));
  return fails("baud") ? -1 : 0;
}
#endif
#ifndef OMIT_ftdi_set_bitmode
EXPORT int ftdi_set_bitmode(struct ftdi_context*, unsigned char mask, unsigned char mode) {
  log_call("mode " + std::to_string(mask) + " " + std::to_string(mode));
  return fails("mode") ? -1 : 0;
}
#endif
#ifndef OMIT_ftdi_read_data
EXPORT int ftdi_read_data(struct ftdi_context*, unsigned char*, int) { return 0; }
#endif
#ifndef OMIT_ftdi_free
EXPORT void ftdi_free(struct ftdi_context* ftdi) {
  log_call("free");
  free(ftdi);
}
#endif
#ifndef OMIT_ftdi_usb_find_all
EXPORT int ftdi_usb_find_all(struct ftdi_context*, struct ftdi_device_list** list, int vendor, int product) {
  log_call("find " + std::to_string(vendor) + " " + std::to_string(product));
  *list = nullptr;
  const std::vector<std::string> serials = device_serials();
  struct ftdi_device_list** next = list;
  for (const std::string& serial : serials) {
    auto* entry = static_cast<ftdi_device_list*>(calloc(1, sizeof(ftdi_device_list)));
    entry->dev = static_cast<struct usb_device*>(calloc(1, sizeof(struct usb_device)));
    copy_text(entry->dev->filename, sizeof entry->dev->filename, serial);
    *next = entry;
    next = &entry->next;
  }
  return static_cast<int>(serials.size());
}
#endif
#ifndef OMIT_ftdi_get_error_string
EXPORT char* ftdi_get_error_string(struct ftdi_context* ftdi) {
  return ftdi != nullptr && ftdi->error_str != nullptr ? ftdi->error_str : const_cast<char*>("device not found");
}
#endif
#ifndef OMIT_ftdi_new
EXPORT struct ftdi_context* ftdi_new(void) { return static_cast<ftdi_context*>(calloc(1, sizeof(ftdi_context))); }
#endif
#ifndef OMIT_ftdi_usb_open
EXPORT int ftdi_usb_open(struct ftdi_context* ftdi, int vendor, int product) {
  if (device_serials().empty() || fails("open")) return failed(ftdi, -3, "device not found");
  std::lock_guard lock(board_mutex);
  if (board_holder != nullptr && board_holder != ftdi) {
    log_call("usb_open busy");
    return failed(ftdi, -5, "unable to claim usb device");
  }
  board_holder = ftdi;
  log_call("usb_open " + std::to_string(vendor) + " " + std::to_string(product));
  return 0;
}
#endif
#ifndef OMIT_ftdi_init
EXPORT int ftdi_init(struct ftdi_context* ftdi) {
  if (fails("init")) return failed(ftdi, -1, "out of memory");
  if (ftdi != nullptr) ftdi->error_str = nullptr;
  return 0;
}
#endif
#ifndef OMIT_ftdi_write_data_set_chunksize
EXPORT int ftdi_write_data_set_chunksize(struct ftdi_context* ftdi, unsigned int size) {
  log_call("chunk " + std::to_string(size));
  return fails("chunk") ? failed(ftdi, -1, "ftdi context invalid") : 0;
}
#endif
#ifndef OMIT_ftdi_deinit
EXPORT void ftdi_deinit(struct ftdi_context*) {}
#endif
#ifndef OMIT_ftdi_read_pins
EXPORT int ftdi_read_pins(struct ftdi_context* ftdi, unsigned char* pins) {
  log_call("read");
  const char* value = getenv("FAKE_FTDI_PINS");
  std::lock_guard lock(board_mutex);
  *pins = value != nullptr ? static_cast<unsigned char>(strtoul(value, nullptr, 0)) : board_lines;
  return fails("read") ? failed(ftdi, -1, "read pins failed") : 0;
}
#endif
#ifndef OMIT_ftdi_usb_close
EXPORT int ftdi_usb_close(struct ftdi_context* ftdi) {
  std::lock_guard lock(board_mutex);
  if (board_holder == ftdi) {
    board_holder = nullptr;
    log_call("close");
  }
  return 0;
}
#endif
#ifndef OMIT_ftdi_usb_get_strings
EXPORT int ftdi_usb_get_strings(struct ftdi_context*, struct usb_device* dev, char* manufacturer, int manufacturer_len,
                                char* description, int description_len, char* serial, int serial_len) {
  const std::string name = serial_of(dev);
  if (name.empty() || name == "?") return -7;
  copy_text(manufacturer, manufacturer_len, "FTDI");
  copy_text(description, description_len, "Zembra DX");
  copy_text(serial, serial_len, name);
  return 0;
}
#endif
#ifndef OMIT_ftdi_usb_open_dev
EXPORT int ftdi_usb_open_dev(struct ftdi_context*, struct usb_device* dev) {
  if (dev == nullptr) return -3;
  log_call("open " + serial_of(dev));
  return fails("open") ? -8 : 0;
}
#endif
#ifndef OMIT_ftdi_list_free
EXPORT void ftdi_list_free(struct ftdi_device_list** list) {
  for (ftdi_device_list* entry = *list; entry != nullptr;) {
    ftdi_device_list* next = entry->next;
    free(entry->dev);
    free(entry);
    entry = next;
  }
  *list = nullptr;
}
#endif

// The board's output lines, as a test sets them before its first call.
EXPORT void fake_ftdi_set_lines(unsigned char lines) {
  std::lock_guard lock(board_mutex);
  board_lines = lines;
}
}
