#include "io/raw_header.h"

#include <cmath>
#include <cstring>

#include "io/file_values.h"

static bool known_marker(int32_t marker) { return marker >= RAWFILE_AUXI && marker <= RAWFILE_LIVE; }

static bool has_kept_chunk(int32_t marker) { return marker == RAWFILE_RCVR || marker == RAWFILE_AUXI; }

static bool read_kept_chunk(FILE* file, int64_t file_bytes, WavExtraChunk& kept) {
  int32_t length;
  if (!read_value(file, length)) return false;
  int64_t left = file_bytes - ftell(file);
  if (length < 0 || length > RAW_KEPT_CHUNK_LIMIT || length > left) return false;
  kept.length = length < KEPT_CHUNK_BYTES ? length : KEPT_CHUNK_BYTES;
  if (fread(kept.body, 1, kept.length, file) != static_cast<size_t>(kept.length)) return false;
  return length == kept.length || fseek(file, length - kept.length, SEEK_CUR) == 0;
}

bool read_raw_header(FILE* file, int64_t file_bytes, RawFileHeader& h) {
  h = {};
  int32_t first;
  if (!read_value(file, first)) return false;
  if (first < 0) {
    h.marker = first;
    if (!known_marker(first)) return false;
    if (has_kept_chunk(first) && !read_kept_chunk(file, file_bytes, h.kept)) return false;
    if (!read_value(file, h.start_time) || !read_value(file, h.centre_mhz) ||
        !read_value(file, h.direction) || !read_value(file, h.format_flags))
      return false;
    if (!std::isfinite(h.start_time) || !std::isfinite(h.centre_mhz)) return false;
    if (h.direction != 1 && h.direction != -1) return false;
  } else {
    h.marker = RAWFILE_OLD;
    h.old_layout = true;
    h.format_flags = first;
    h.direction = 1;
  }
  if (h.format_flags < 0 || h.format_flags >= 256) return false;
  if (!read_value(file, h.rf_channels) || (h.rf_channels != 1 && h.rf_channels != 2)) return false;
  if (h.rf_channels == 2) h.format_flags |= 2;
  if (!read_value(file, h.ad_channels) || h.ad_channels < 1 || h.ad_channels > 4) return false;
  if (h.ad_channels != h.rf_channels && h.ad_channels != 2 * h.rf_channels) return false;
  if (!read_value(file, h.ad_rate) || h.ad_rate <= 0) return false;
  return read_value(file, h.calibration_flags);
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
