/*
 * Reads and writes the header of a raw recording, value by value in one fixed order that both
 * directions share. The sign of the first word selects the layout: a negative word is a marker,
 * any other is the format flags of the old, shorter header. The reader checks each group of values
 * before it goes on and stops at the first fault; the writer checks only that its writes succeed.
 */
#include "io/raw_header.h"

#include <cmath>
#include <cstring>

#include "io/file_values.h"

static bool known_marker(int32_t marker) { return marker >= RAWFILE_AUXI && marker <= RAWFILE_LIVE; }

static bool has_kept_chunk(int32_t marker) { return marker == RAWFILE_RCVR || marker == RAWFILE_AUXI; }

// `kept.length` becomes the number of bytes held, not the number announced: a chunk of 100 bytes
// keeps 60 and seeks over the other 40, so that the next read finds the start time.
static bool read_kept_chunk(FILE* file, int64_t file_bytes, WavExtraChunk& kept) {
  int32_t length;
  if (!read_value(file, length)) return false;
  // Taken after the length word, so it counts only what can follow it. An unknown file size of -1
  // makes it negative, and then even a length of 0 is refused.
  int64_t left = file_bytes - ftell(file);
  if (length < 0 || length > RAW_KEPT_CHUNK_LIMIT || length > left) return false;
  kept.length = length < KEPT_CHUNK_BYTES ? length : KEPT_CHUNK_BYTES;
  if (fread(kept.body, 1, kept.length, file) != static_cast<size_t>(kept.length)) return false;
  return length == kept.length || fseek(file, length - kept.length, SEEK_CUR) == 0;
}

std::string input_rate_fault(int64_t rate) {
  char text[96] = "";
  if (rate <= 0)
    snprintf(text, sizeof text, "Sampling rate %lld Hz is impossible.", static_cast<long long>(rate));
  else if (rate > LARGEST_INPUT_RATE)
    snprintf(text, sizeof text, "Sampling rate %lld Hz is above the fastest input (%d Hz).",
             static_cast<long long>(rate), LARGEST_INPUT_RATE);
  return text;
}

// Returns false in each case, so that a caller can report and fail in one statement. Formats with
// fewer than two numbers ignore the spare arguments.
static bool header_fault(std::string* fault, const char* format, int32_t a = 0, int32_t b = 0) {
  if (fault) {
    char text[96];
    snprintf(text, sizeof text, format, a, b);
    *fault = text;
  }
  return false;
}

bool read_raw_header(FILE* file, int64_t file_bytes, RawFileHeader& h, std::string* fault) {
  static const char* const cut_short = "The header ends early: the file is cut short.";
  h = {};
  int32_t first;
  if (!read_value(file, first)) return header_fault(fault, cut_short);
  if (first < 0) {
    h.marker = first;
    if (!known_marker(first)) return header_fault(fault, "Unknown marker %d in the first word.", first);
    if (has_kept_chunk(first) && !read_kept_chunk(file, file_bytes, h.kept))
      return header_fault(fault, "The receiver chunk does not fit in the file.");
    if (!read_value(file, h.start_time) || !read_value(file, h.centre_mhz) ||
        !read_value(file, h.direction) || !read_value(file, h.format_flags))
      return header_fault(fault, cut_short);
    if (!std::isfinite(h.start_time) || !std::isfinite(h.centre_mhz))
      return header_fault(fault, "The start time or the centre frequency is not a number.");
    if (h.direction != 1 && h.direction != -1)
      return header_fault(fault, "Frequency direction %d: it must be +1 or -1.", h.direction);
  } else {
    // The old layout has no marker of its own. With this one, write_raw_header stores such a
    // recording in the full layout.
    h.marker = RAWFILE_OLD;
    h.old_layout = true;
    h.format_flags = first;
    h.direction = 1;
  }
  if (h.format_flags < 0 || h.format_flags >= 256)
    return header_fault(fault, "Format flags %d: they must be 0 to 255.", h.format_flags);
  if (!read_value(file, h.rf_channels)) return header_fault(fault, cut_short);
  if (h.rf_channels != 1 && h.rf_channels != 2)
    return header_fault(fault, "%d RF channels: there must be 1 or 2.", h.rf_channels);
  // Two RF channels force this bit on, even when the file's own flags lack it.
  if (h.rf_channels == 2) h.format_flags |= 2;
  if (!read_value(file, h.ad_channels)) return header_fault(fault, cut_short);
  // One RF channel goes with 1 or 2 A/D channels, two with 2 or 4; 3 fails in both cases.
  if (h.ad_channels < 1 || h.ad_channels > 4 || (h.ad_channels != h.rf_channels && h.ad_channels != 2 * h.rf_channels))
    return header_fault(fault, "%d A/D channels do not suit %d RF channels.", h.ad_channels, h.rf_channels);
  if (!read_value(file, h.ad_rate)) return header_fault(fault, cut_short);
  std::string rate_fault = input_rate_fault(h.ad_rate);
  if (!rate_fault.empty()) {
    if (fault) *fault = rate_fault;
    return false;
  }
  return read_value(file, h.calibration_flags) || header_fault(fault, cut_short);
}

bool write_raw_header(FILE* file, const RawFileHeader& h) {
  bool ok = write_value(file, h.marker);
  if (has_kept_chunk(h.marker))
    ok = ok && write_value(file, h.kept.length) &&
         fwrite(h.kept.body, 1, h.kept.length, file) == static_cast<size_t>(h.kept.length);
  return ok && write_value(file, h.start_time) && write_value(file, h.centre_mhz) &&
         write_value(file, h.direction) && write_value(file, h.format_flags) &&
         write_value(file, h.rf_channels) && write_value(file, h.ad_channels) &&
         write_value(file, h.ad_rate) && write_value(file, h.calibration_flags);
}
