// Libraries loaded while the program runs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using LibraryHandle = void*;

// The Linux file for a library name as the program's settings and messages
// know it: "rtlsdr.dll" -> "librtlsdr.so.0", "zembra.dll" -> "libzembra.so",
// "ExtIO_x.dll" -> "ExtIO_x.so". Names with a '/' are paths and stay.
std::string linux_library_name(const std::string& name);
// Where the program looks for it first: that file in dll_directory() (a
// path stays as it is).
std::string library_path(const std::string& name);
// Loads the file of library_path() when it is there, else the system's
// library of that file name. A file of the library directory that does not
// load is the answer: the user put it there. Null on failure, with the
// reason in library_error() and last_error().
LibraryHandle library_load(const std::string& name);
void* library_symbol(LibraryHandle library, const char* symbol);
void library_free(LibraryHandle library);
std::string library_error();

// The calling thread's last-error word, holding the error numbers that the
// callers test.
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;  // the file or a library it needs is missing
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;  // not a loadable library for this machine
uint32_t last_error();
void set_last_error(uint32_t code);
// The error number for a reason the system's loader gave.
uint32_t library_error_code(const std::string& reason);

}  // namespace platform
