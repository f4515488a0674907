/*
 * Turns a Windows-style library name into a Linux file name, picks the copy in the library
 * directory or leaves the search to the system loader, and keeps the reason when loading fails.
 * The loader reports failures only as text, so that text is matched against known phrases to get
 * the error number callers test. Text and number are kept per thread, so a failure must be read on
 * the thread that made the load.
 */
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
};

// Third-party libraries map to their Debian sonames, ours to lib<name>.so.
const NameRow name_table[] = {
    {"rtlsdr.dll", "librtlsdr.so.0"},
    {"libairspy.dll", "libairspy.so.0"},
    {"airspy.dll", "libairspy.so.0"},
    {"airspyhf.dll", "libairspyhf.so.1"},
    {"libairspyhf.dll", "libairspyhf.so.1"},
    {"bladerf.dll", "libbladeRF.so.2"},
    {"mirsdrapi-rsp.dll", "libmirisdr.so.0"},
    {"mirisdr.dll", "libmirisdr.so.0"},
    {"libusb-1.0.dll", "libusb-1.0.so.0"},
    {"libusb0.dll", "libusb-0.1.so.4"},
    {"ftd2xx.dll", "libftd2xx.so"},
    {"libftdi.dll", "libftdi.so.1"},
    {"portaudio.dll", "libportaudio.so.2"},
    {"libportaudio.dll", "libportaudio.so.2"},
    {"hidapi.dll", "libhidapi-hidraw.so.0"},
    {"vt84rxapi.dll", "libVT84RXAPI.so"},
    {"zembra.dll", "libzembra.so"},
    {"inpout32.dll", "libinpout32.so"},
    {"perseususb.dll", "libperseususb.so"},
    {"wd-dask.dll", "libwd-dask.so"},
};

thread_local std::string error_text;
thread_local uint32_t error_word;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string linux_library_name(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const std::string key = lower(name);
  for (const NameRow& row : name_table)
    if (key == row.windows_name) return row.linux_name;
  // The lower-case key serves only for comparing; the result keeps the caller's spelling, because
  // Linux file names are case-sensitive: "ExtIO_x.DLL" gives "ExtIO_x.so".
  if (ends_with(key, ".dll")) return name.substr(0, name.size() - 4) + ".so";
  return name;
}

std::string library_path(const std::string& name) {
  const std::string file = linux_library_name(name);
  return file.find('/') != std::string::npos ? file : dll_directory() + file;
}

// The first matching phrase decides, so the order of the tests matters. A reason that matches none
// becomes the general failure.
uint32_t library_error_code(const std::string& reason) {
  if (contains(reason, "No such file or directory")) return ERROR_MOD_NOT_FOUND;
  if (contains(reason, "invalid ELF header") || contains(reason, "file too short") || contains(reason, "ELF") ||
      contains(reason, "ET_DYN") || contains(reason, "cannot dynamically load"))
    return ERROR_BAD_EXE_FORMAT;
  if (contains(reason, "Permission denied")) return ERROR_ACCESS_DENIED;
  if (contains(reason, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  return ERROR_GEN_FAILURE;
}

LibraryHandle library_load(const std::string& name) {
  const std::string path = library_path(name);
  // A bare name without '/' makes dlopen search the system's library folders, while a name with
  // '/' is opened exactly there.
  const std::string file = access(path.c_str(), F_OK) == 0 ? path : linux_library_name(name);
  // RTLD_NOW makes a missing function fail here rather than at its first call; RTLD_LOCAL keeps
  // the library's symbols from satisfying those of libraries loaded later.
  LibraryHandle handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once read, so it is called a single time and the text copied.
    const char* why = dlerror();
    error_text = why ? why : path + ": No such file or directory";
    error_word = library_error_code(error_text);
    // The loader says a file that is there is not found when it was built
    // for another machine; a missing library it needs names that one.
    if (error_word == ERROR_MOD_NOT_FOUND && file == path && error_text.rfind(path + ":", 0) == 0)
      error_word = ERROR_BAD_EXE_FORMAT;
  }
  return handle;
}

void* library_symbol(LibraryHandle library, const char* symbol) {
  return library ? dlsym(library, symbol) : nullptr;
}

void library_free(LibraryHandle library) {
  if (library) dlclose(library);
}

// A successful load does not clear this text, so it means something only after library_load has
// returned null. A failed library_symbol does not change it either.
std::string library_error() { return error_text; }

uint32_t last_error() { return error_word; }
void set_last_error(uint32_t code) { error_word = code; }

}  // namespace platform
