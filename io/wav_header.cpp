// The WAV header: written for recordings, read for replay.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "io/file_values.h"
#include "io/wav_files.h"

static uint8_t* put_id(uint8_t* p, const char* id) {
  memcpy(p, id, 4);
  return p + 4;
}

// memcpy allows any alignment and keeps the machine's byte order, which has to be little-endian
// for a WAV file.
template <typename T>
static uint8_t* put(uint8_t* p, T value) {
  memcpy(p, &value, sizeof(T));
  return p + sizeof(T);
}

// The result is 44 bytes, or 52 plus the kept length with a chunk: a kept chunk of 36 bytes gives
// 88. kept->length must not exceed KEPT_CHUNK_BYTES, or a buffer of WAV_HEADER_MAX_BYTES is too
// small.
int32_t make_wav_header(uint8_t* out, int32_t channels, int32_t rate, int32_t bytes_per_sample,
                        int32_t marker, const WavExtraChunk* kept, uint32_t file_length) {
  bool with_chunk = kept && (marker == RAWFILE_RCVR || marker == RAWFILE_AUXI);
  int32_t header_bytes = WAV_HEADER_BYTES + (with_chunk ? 8 + kept->length : 0);
  uint8_t* p = put_id(out, "RIFF");
  // The RIFF length leaves out the id and the length field itself. A file of 1044 bytes with the
  // plain header gets 1036 here and 1000 as its data length.
  p = put<uint32_t>(p, file_length - 8);
  p = put_id(p, "WAVE");
  p = put_id(p, "fmt ");
  p = put<uint32_t>(p, 16);
  p = put<uint16_t>(p, 1);
  p = put<uint16_t>(p, static_cast<uint16_t>(channels));
  p = put<uint32_t>(p, static_cast<uint32_t>(rate));
  // Two channels of 2 bytes at 48000 give 192000 bytes a second, then a frame of 4 bytes and 16
  // bits.
  p = put<uint32_t>(p, static_cast<uint32_t>(rate) * bytes_per_sample * channels);
  p = put<uint16_t>(p, static_cast<uint16_t>(bytes_per_sample * channels));
  p = put<uint16_t>(p, static_cast<uint16_t>(8 * bytes_per_sample));
  if (with_chunk) {
    p = put_id(p, marker == RAWFILE_RCVR ? "rcvr" : "auxi");
    p = put<uint32_t>(p, static_cast<uint32_t>(kept->length));
    memcpy(p, kept->body, kept->length);
    p += kept->length;
  }
  p = put_id(p, "data");
  put<uint32_t>(p, file_length - static_cast<uint32_t>(header_bytes));
  return header_bytes;
}

namespace {

// Reads the header one field at a time, remembering how far it came and,
// on a failure, saying what is wrong.
struct WavReader {
  FILE* file;
  int64_t file_bytes;
  std::string& fault;
  // read, id and skip set it before they touch the file, so on a failure it names the step that
  // failed and serves as the return value.
  int32_t stage = 0;

  int64_t left() const { return file_bytes - ftell(file); }
  template <typename T>
  bool read(int32_t at, T& value) {
    stage = at;
    return read_value(file, value) || cut_short();
  }
  bool id(int32_t at, char (&out)[5]) {
    stage = at;
    out[4] = 0;
    return fread(out, 1, 4, file) == 4 || cut_short();
  }
  bool skip(int32_t at, int64_t bytes, const char* chunk) {
    stage = at;
    // fseek may succeed beyond the end of a file, so the length is compared with the bytes left
    // first.
    if (bytes >= 0 && bytes <= left() && fseek(file, bytes, SEEK_CUR) == 0) return true;
    return fail("The \"%s\" chunk is longer than the file.", chunk);
  }
  bool cut_short() { return fail("The header ends early: the file is cut short."); }
  // Gives false in every case, so a caller can return it straight away or join it to a test with
  // ||.
  template <typename... A>
  bool fail(const char* format, A... values) {
    if constexpr (sizeof...(A) == 0) {
      fault = format;
    } else {
      char text[128];
      snprintf(text, sizeof text, format, values...);
      fault = text;
    }
    return false;
  }
};

// The "auxi" chunk written as XML text in 16-bit characters: its low bytes.
std::string low_bytes(const std::vector<uint8_t>& body) {
  std::string text;
  // The bytes 3C 00 3F 00 become "<?"; the high bytes are dropped.
  for (size_t i = 0; i < body.size(); i += 2) text.push_back(static_cast<char>(body[i]));
  return text;
}

// The time follows the first blank after CurrentTimeUTC, and the frequency starts one character
// past the equals sign, behind the opening quote. A time of 12:30:15 becomes 45015 seconds, and
// 7100000 Hz becomes 7.1 MHz. Nothing is stored until all values have passed.
bool parse_auxi_text(const std::string& text, WavInput& input) {
  size_t t = text.find("CurrentTimeUTC=");
  size_t f = text.find("RadioCenterFreq=");
  if (t == std::string::npos || f == std::string::npos) return false;
  size_t blank = text.find(' ', t);
  int hour, minute, second;
  if (blank == std::string::npos || sscanf(text.c_str() + blank + 1, "%d:%d:%d", &hour, &minute, &second) != 3)
    return false;
  size_t value = f + strlen("RadioCenterFreq=") + 1;
  long hz;
  if (value >= text.size() || sscanf(text.c_str() + value, "%ld", &hz) != 1) return false;
  if (hour < 0 || hour > 24 || minute < 0 || minute > 60 || second < 0 || second > 60) return false;
  input.header.start_time = hour * 3600.0 + minute * 60.0 + second;
  input.header.centre_mhz = hz * 1e-6;
  return true;
}

}  // namespace

static bool is_xml(const std::string& text) { return text.rfind("<?xml version=\"1.0\"?>", 0) == 0; }

// Takes both forms of the chunk. The XML form yields time and frequency and leaves the marker at
// RAWFILE_OLD, so its body is not kept; the binary form sets the marker and keeps its body.
static bool read_kept_auxi(WavReader& r, uint32_t length, WavInput& input) {
  // The length is checked against the file and the limit before memory is reserved, so a damaged
  // value cannot ask for gigabytes.
  if (length > r.left()) return r.fail("The \"auxi\" chunk is longer than the file.");
  if (length > static_cast<uint32_t>(WAV_AUXI_LIMIT))
    return r.fail("The \"auxi\" chunk of %u bytes is longer than %d bytes.", length, WAV_AUXI_LIMIT);
  std::vector<uint8_t> body;
  try {
    body.resize(length);
  } catch (const std::bad_alloc&) {
    tmverr(373896);
    return false;
  }
  if (fread(body.data(), 1, length, r.file) != length) return r.cut_short();
  if (is_xml(low_bytes(body)))
    return parse_auxi_text(low_bytes(body), input) ||
           r.fail("The \"auxi\" text lacks a readable CurrentTimeUTC or RadioCenterFreq.");
  // The last field read is 4 bytes at offset 32, hence 36.
  if (length < 36) return r.fail("The \"auxi\" chunk of %u bytes is shorter than 36 bytes.", length);
  RawFileHeader& h = input.header;
  h.marker = RAWFILE_AUXI;
  h.kept.length = length < KEPT_CHUNK_BYTES ? static_cast<int32_t>(length) : KEPT_CHUNK_BYTES;
  memcpy(h.kept.body, body.data(), h.kept.length);
  h.start_time = value_at<uint16_t>(body.data(), 8) * 3600.0 + value_at<uint16_t>(body.data(), 10) * 60.0 +
                 value_at<uint16_t>(body.data(), 12);
  h.centre_mhz = value_at<uint32_t>(body.data(), 32) * 1e-6;
  return true;
}

static bool read_kept_rcvr(WavReader& r, uint32_t length, WavInput& input) {
  // The last field read is 4 bytes at offset 8, hence 12. The body goes directly into the kept
  // array, which sets the upper limit.
  if (length < 12 || length > static_cast<uint32_t>(KEPT_CHUNK_BYTES))
    return r.fail("The \"rcvr\" chunk holds %u bytes: it must hold 12 to %d.", length, KEPT_CHUNK_BYTES);
  RawFileHeader& h = input.header;
  if (fread(h.kept.body, 1, length, r.file) != length) return r.cut_short();
  h.marker = RAWFILE_RCVR;
  h.kept.length = static_cast<int32_t>(length);
  h.start_time = value_at<int32_t>(h.kept.body, 8);
  h.centre_mhz = value_at<uint32_t>(h.kept.body, 0) * 1e-6;
  return true;
}

// The format flags of the sample format; false when it cannot be replayed.
static bool sample_format(WavReader& r, bool is_float, int32_t bytes, int32_t& flags) {
  static const int32_t pcm_flags[] = {8, 0, 9, 0x81};
  // The stage names the size found (10 to 13); larger sizes count as 13.
  r.stage = bytes >= 1 && bytes <= 3 ? 9 + bytes : 13;
  if (bytes < 1 || bytes > 4) return r.fail("%d bytes per sample: only 1 to 4 can be replayed.", bytes);
  if (is_float && bytes != 4)
    return r.fail("Float samples of %d bytes: only 4-byte floats can be replayed.", bytes);
  flags = is_float ? 0x41 : pcm_flags[bytes - 1];
  return true;
}

int32_t read_wav_header(FILE* file, int64_t file_bytes, WavInput& input) {
  input = {};
  RawFileHeader& h = input.header;
  h.marker = RAWFILE_OLD;
  WavReader r{file, file_bytes, input.fault};
  char id[5];
  uint32_t length;
  if (!r.id(1, id)) return r.stage;
  if (strcmp(id, "RIFF") != 0) {
    r.fail("It does not begin with \"RIFF\": it is not a .wav file.");
    return r.stage;
  }
  if (!r.read(2, length) || !r.id(2, id)) return r.stage;
  if (strcmp(id, "WAVE") != 0) {
    r.fail("Its RIFF form is \"%s\", not \"WAVE\".", id);
    return r.stage;
  }
  if (!r.id(3, id)) return r.stage;
  if (strcmp(id, "fmt ") != 0) {
    r.fail("Its first chunk is \"%s\", not the format chunk \"fmt \".", id);
    return r.stage;
  }
  uint32_t fmt_length;
  if (!r.read(4, fmt_length)) return r.stage;
  // Tag, channels, rate, byte rate and frame size take 2 + 2 + 4 + 4 + 2 = 14 bytes. The rest of
  // the chunk is skipped below.
  if (fmt_length < 14) {
    r.fail("The format chunk holds %u bytes: it must hold at least 14.", fmt_length);
    return r.stage;
  }
  uint16_t tag, channels, align;
  uint32_t rate, byte_rate;
  if (!r.read(5, tag)) return r.stage;
  if (tag != 1 && tag != 3) {
    r.fail("Unknown wFormatTag. It is %u: only 1 (PCM) and 3 (float) can be replayed.", tag);
    return r.stage;
  }
  if (!r.read(6, channels)) return r.stage;
  if (channels != 1 && channels != 2) {
    r.fail("%u channels: only 1 or 2 can be replayed.", channels);
    return r.stage;
  }
  if (!r.read(7, rate)) return r.stage;
  input.fault = input_rate_fault(rate);
  if (!input.fault.empty()) return r.stage;
  if (!r.read(8, byte_rate) || !r.read(9, align)) return r.stage;
  int32_t flags;
  // The sample size comes from the frame size: 6 bytes with two channels are 3 per sample, while a
  // frame smaller than its channels gives 0 and is refused.
  if (!sample_format(r, tag == 3, align / channels, flags)) return r.stage;
  if (!r.skip(11, static_cast<int64_t>(fmt_length) - 14, "fmt ")) return r.stage;
  h.ad_channels = channels;
  h.rf_channels = 1;
  h.ad_rate = static_cast<int32_t>(rate);
  bool digital_iq = false, kept = false;
  // Walks the chunks until "data". A file without one ends at a failed id read, stage 12.
  for (;;) {
    if (!r.id(12, id)) return r.stage;
    if (strcmp(id, "data") == 0) {
      // Read to move past it; its value is not used, so a header still holding WAV_OPEN_LENGTH
      // opens too.
      if (!r.read(25, length)) return r.stage;
      if (digital_iq) {
        if (!r.skip(25, 1, "data")) return r.stage;
        flags |= 0x20;
      }
      h.format_flags = flags;
      h.direction = 0;
      h.calibration_flags = 0;
      return 0;
    }
    bool rcvr = strcmp(id, "rcvr") == 0, auxi = strcmp(id, "auxi") == 0;
    if (!r.read(rcvr ? 13 : auxi ? 14 : strcmp(id, "esdr") == 0 ? 15 : 12, length)) return r.stage;
    if (rcvr || auxi) {
      // One receiver chunk of either kind is allowed, since both fill the same start time and
      // centre frequency.
      if (kept) {
        tmverr(rcvr ? 1522318 : 1522319);
        r.fail("A second receiver chunk \"%s\".", id);
        return r.stage;
      }
      kept = true;
      if (!(rcvr ? read_kept_rcvr(r, length, input) : read_kept_auxi(r, length, input))) return r.stage;
      input.freq_from_input = 1;
      continue;
    }
    // Stage 15 was set by the length read just above and stands for "esdr".
    if (r.stage == 15) digital_iq = true;
    if (!r.skip(r.stage, length, id)) return r.stage;
  }
}
