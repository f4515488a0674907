// Libraries loaded while the program runs.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// The Linux file for a library name as the program's settings and messages
// know it: "rtlsdr.dll" -> "librtlsdr.so.0", "zembra.dll" -> "libzembra.so",
// "ExtIO_x.dll" -> "ExtIO_x.so". Names with a '/' are paths and stay.
std::string linux_library_name(const std::string& name);
// Loads by that mapping; our own libraries come from dll_directory() first.
// Null on failure, with the reason in library_error().
LibraryHandle library_load(const std::string& name);
void* library_symbol(LibraryHandle library, const char* symbol);
void library_free(LibraryHandle library);
std::string library_error();

}  // namespace platform
