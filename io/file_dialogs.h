// Screens around the files the user names.
#pragma once

#include <cstdint>

// "Could not create file!!", the path and the hints at that screen line;
// waits for a key.
void show_create_file_error(const char* path, int32_t line);
