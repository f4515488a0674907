// Raw recordings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

void run_raw_recording_thread();
// 1 while a raw recording runs.
extern std::atomic<int32_t> raw_recording_active;

// The name typed for a file, with `extension` appended unless it ends with
// it, in `default_directory` unless it names its own.
std::string complete_file_name(const std::string& name, const char* extension,
                               const std::string& default_directory);
// "Could not create file!!", the path and advice from text line `line` on;
// waits for a key.
void show_create_file_error(const std::string& path, int32_t line);

// Key S: asks for a file name and starts the recording.
void start_raw_recording();
// Key S while recording, and the end of the mode.
void stop_raw_recording();
