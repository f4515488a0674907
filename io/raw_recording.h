// Raw recordings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

void run_raw_recording_thread();
// 1 while a raw recording runs.
extern std::atomic<int32_t> raw_recording_active;

// A recording opened for replay; null when it would not open, after a line
// that says why (not found, a directory, no permission) and a key.
FILE* open_recording(const char* path);

// Key S: asks for a file name, then begin_raw_recording.
void start_raw_recording();
// Creates the recording at `path`, writes its header and calibration
// blocks and starts thread WRAW; 0, or 1 after the message from text line
// `line` on.
int begin_raw_recording(const std::string& path, int32_t line);
// Key S while recording, and the end of the mode; also collects the thread
// of a recording that a failed write ended.
void stop_raw_recording();
// "S" and "W" at the top right of the wide graph while recording, and the
// text of an open entry field over them.
void show_recording_flags(int32_t colour);

// 0 when the header was read up to the calibration flags (the file then
// stands at the calibration blocks and the input settings follow it), 1
// after the message and a key.
int open_raw_file(const char* path);
// 1 when the announced calibration blocks are complete and their trailers
// equal their headers (the file then stands at the first data block), else 0
// after "ERROR. File corrupted".
int check_raw_calibration();
// The file's length; -1 when unknown.
int64_t file_size_of(FILE* file);

// The 18-bit packing of one input block: the block WRAW is at into the
// recording's pack buffer; the block at timf1 offset `offset` into the
// network pack buffer; the packed block into the block at `timf1_wr`.
void pack_raw18_record();
void pack_raw18_net(int32_t offset);
void unpack_raw18(const uint8_t* packed);
