#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/directories.h"

namespace platform {

namespace {

struct NameRow {
  const char* windows_name;  // lower case
  const char* linux_name;
  bool ours;  // built by this project, found in the library directory
};

// Third-party libraries map to their Debian sonames.
const NameRow name_table[] = {
    {"rtlsdr.dll", "librtlsdr.so.0", false},
    {"libairspy.dll", "libairspy.so.0", false},
    {"airspy.dll", "libairspy.so.0", false},
    {"airspyhf.dll", "libairspyhf.so.1", false},
    {"libairspyhf.dll", "libairspyhf.so.1", false},
    {"bladerf.dll", "libbladeRF.so.2", false},
    {"mirsdrapi-rsp.dll", "libmirisdr.so.0", false},
    {"mirisdr.dll", "libmirisdr.so.0", false},
    {"libusb-1.0.dll", "libusb-1.0.so.0", false},
    {"libusb0.dll", "libusb-0.1.so.4", false},
    {"ftd2xx.dll", "libftdi.so.1", false},
    {"libftdi.dll", "libftdi.so.1", false},
    {"portaudio.dll", "libportaudio.so.2", false},
    {"libportaudio.dll", "libportaudio.so.2", false},
    {"hidapi.dll", "libhidapi-hidraw.so.0", false},
    {"vt84rxapi.dll", "libVT84RXAPI.so", true},
    {"zembra.dll", "libzembra.so", true},
    {"inpout32.dll", "libinpout32.so", true},
    {"perseususb.dll", "libperseususb.so", true},
    {"wd-dask.dll", "libwd-dask.so", true},
};

std::string last_error;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const NameRow* find_row(const std::string& name) {
  std::string key = lower(name);
  for (const NameRow& row : name_table)
    if (key == row.windows_name) return &row;
  return nullptr;
}

}  // namespace

std::string linux_library_name(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  if (const NameRow* row = find_row(name)) return row->linux_name;
  if (ends_with(lower(name), ".dll")) return name.substr(0, name.size() - 4) + ".so";
  return name;
}

LibraryHandle library_load(const std::string& name) {
  std::string file = linux_library_name(name);
  LibraryHandle handle = nullptr;
  bool path_given = file.find('/') != std::string::npos;
  const NameRow* row = find_row(name);
  // A file of the library directory that is there but does not load says
  // why; the system's search that follows would only miss the name.
  std::string local_error;
  if (!path_given && (!row || row->ours)) {
    std::string local = dll_directory() + file;
    handle = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* why = handle ? nullptr : dlerror();
    if (why && access(local.c_str(), F_OK) == 0) local_error = why;
  }
  if (!handle) handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    last_error = !local_error.empty() ? local_error : why ? why : "unknown error";
  }
  return handle;
}

void* library_symbol(LibraryHandle library, const char* symbol) {
  return library ? dlsym(library, symbol) : nullptr;
}

void library_free(LibraryHandle library) {
  if (library) dlclose(library);
}

std::string library_error() { return last_error; }

}  // namespace platform
