// Files the user names at the screen: recordings, screen dumps, parameter
// files.
#pragma once

#include <cstdint>
#include <string>

// The name typed for a file, with `extension` appended unless it ends with
// it, in `default_directory` unless it names its own.
std::string complete_file_name(const std::string& name, const char* extension,
                               const std::string& default_directory);
// "Could not create file!!", the path and advice from text line `line` on;
// waits for a key.
void show_create_file_error(const std::string& path, int32_t line);
