// The raw to WAV converter.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/raw18.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/wav_files.h"

// Headroom is how many times the largest sample fits into the 32-bit range. A largest of 200000000
// gives 10, so multiplier 8 and 16 bits; 500000000 gives 4, so multiplier 4 and 17 bits; anything
// above 1073741823 gives 1 and 18 bits. The multiplier never exceeds the headroom, so scaling
// cannot clip the sample it was worked out from.
RawToWavScale raw_to_wav_scale(int64_t largest) {
  RawToWavScale s;
  // A recording without data blocks has nothing to scale.
  s.headroom = largest > 0 ? static_cast<int32_t>(2147483647 / largest) : 2147483647;
  // A largest of 2147483648, the magnitude of INT32_MIN, divides to 0.
  if (s.headroom < 1) s.headroom = 1;
  s.multiplier = s.headroom > 7 ? 8 : s.headroom;
  s.significant_bits = s.headroom > 7 ? 16 : s.headroom == 1 ? 18 : 17;
  return s;
}

// Drops the lowest byte and stores the rest low byte first, as WAV data requires. Samples from
// raw18_unpack lose nothing, since their low 13 bits are zero.
void wav_samples_24(const int32_t* in, int32_t samples, uint8_t* out) {
  for (int32_t i = 0; i < samples; i++) {
    uint32_t v = static_cast<uint32_t>(in[i]);
    out[3 * i] = static_cast<uint8_t>(v >> 8);
    out[3 * i + 1] = static_cast<uint8_t>(v >> 16);
    out[3 * i + 2] = static_cast<uint8_t>(v >> 24);
  }
}

// Scales before cutting to the upper 16 bits, so that quiet recordings keep more of their low
// bits: 73728 times 8 is 0x90000 and gives 9, where the unscaled sample would give 1. The product
// is formed in 64 bits and limited, as it can exceed 32.
void wav_samples_16(const int32_t* in, int32_t samples, int32_t multiplier, uint8_t* out) {
  for (int32_t i = 0; i < samples; i++) {
    int64_t v = static_cast<int64_t>(in[i]) * multiplier;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
    out[2 * i] = static_cast<uint8_t>(u >> 16);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 24);
  }
}

// Exchanges the two values of each frame in place. A value may have at most 4 bytes, the size of
// `t`.
void swap_frame_values(uint8_t* data, int32_t frames, int32_t bytes_per_value) {
  uint8_t t[4];
  for (int32_t f = 0; f < frames; f++) {
    uint8_t* a = data + 2 * f * bytes_per_value;
    memcpy(t, a, bytes_per_value);
    memmove(a, a + bytes_per_value, bytes_per_value);
    memcpy(a + bytes_per_value, t, bytes_per_value);
  }
}

namespace {

// The converter's blocks: 8192 bytes of 32-bit or 16-bit samples, read
// packed (4608 bytes) or as they are.
constexpr int32_t BLOCK_BYTES = 8192;

// The buffers are sized for unpacked 16-bit data, the largest case. A packed block reads 4608
// bytes, and its 2048 samples give 6144 bytes at 24 bits or 4096 at 16. convert_raw_to_wav sets
// the members that have no initial value before the first read.
struct Conversion {
  bool packed;
  int32_t read_bytes;
  int32_t bytes_per_sample;
  int32_t multiplier = 8;
  bool swap_iq;
  std::vector<uint8_t> in = std::vector<uint8_t>(BLOCK_BYTES);
  std::vector<int32_t> samples = std::vector<int32_t>(BLOCK_BYTES / 4);
  std::vector<uint8_t> out = std::vector<uint8_t>(BLOCK_BYTES);
};

void show(int32_t column, int32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void show(int32_t column, int32_t line, const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_text(column, line, text);
}

// One block of the recording; false at its end (a short block is filled
// with zeros and still counts).
bool read_block(Conversion& c, bool& last) {
  // A file that ends exactly on a block boundary is noticed only here, by a read of nothing;
  // `last` is set for a short block alone.
  size_t got = fread(c.in.data(), 1, c.read_bytes, replay_file);
  if (got == 0) return false;
  if (got < static_cast<size_t>(c.read_bytes)) {
    memset(c.in.data() + got, 0, c.read_bytes - got);
    last = true;
  }
  if (c.packed) raw18_unpack(c.in.data(), c.read_bytes / RAW18_GROUP_BYTES, c.samples.data());
  return true;
}

// The largest |sample| of an 18-bit recording, shown block by block.
int64_t scan_largest(Conversion& c) {
  // 64 bits, because the magnitude of INT32_MIN does not fit in 32.
  int64_t largest = 0;
  double blocks = 0;
  bool last = false;
  while (!last && read_block(c, last)) {
    for (int32_t v : c.samples) largest = std::max<int64_t>(largest, std::llabs(int64_t{v}));
    show(0, 6, "Blk %.0f  (max ampl 0x%x)", blocks++, static_cast<unsigned>(largest));
  }
  return largest;
}

// The output bytes of the block just read.
int32_t convert_block(Conversion& c) {
  int32_t values = BLOCK_BYTES / 4;
  int32_t bytes;
  if (!c.packed) {
    memcpy(c.out.data(), c.in.data(), BLOCK_BYTES);
    bytes = BLOCK_BYTES;
  } else if (c.bytes_per_sample == 3) {
    wav_samples_24(c.samples.data(), values, c.out.data());
    bytes = 3 * values;
  } else {
    wav_samples_16(c.samples.data(), values, c.multiplier, c.out.data());
    bytes = 2 * values;
  }
  // Samples that were not packed are 16-bit and are copied unchanged, whatever `bytes_per_sample`
  // says. The swap needs the width of the output: 6144 bytes at 3 per value are 1024 frames.
  int32_t value_bytes = c.packed ? c.bytes_per_sample : 2;
  if (c.swap_iq) swap_frame_values(c.out.data(), bytes / (2 * value_bytes), value_bytes);
  return bytes;
}

void show_size(int64_t bytes) {
  if (bytes > 9999999)
    show(0, 9, "%.2f megabytes written", bytes / 1e6);
  else if (bytes > 99999)
    show(0, 9, "%.2f kilobytes written", bytes / 1e3);
  else
    show(0, 9, "%d bytes written", static_cast<int>(bytes));
}

// After the reason why the recording cannot be converted.
void refuse_input() {
  write_text(0, 6, "Press any key");
  close_replay_file();
  drain_wait_key();
}

// Asks for the recording until one opens; false when the user skips.
bool ask_input_file(std::string& path) {
  // open_raw_file shows its own message and waits for a key, so a failure just asks again.
  for (;;) {
    clear_screen();
    set_text_colour(14);
    write_text(10, 1, "RAW to WAV file converter. (Enter to skip.)");
    set_text_colour(7);
    write_text(0, 2, "Input file name:");
    char name[128] = {};
    if (input_filename(17, 2, name) <= 0 || kill_all_flag) return false;
    path = name;
    if (open_raw_file(name) == 0) return true;
  }
}

}  // namespace

// An 18-bit recording is read twice: once to find its largest sample, which sets the scale for
// 16-bit output, and again to convert it. A 16-bit recording is copied in one pass. The settings
// come from the globals that open_raw_file fills, so they are valid only after it has succeeded.
void convert_raw_to_wav() {
  std::string path;
  if (!ask_input_file(path)) return;
  Conversion c;
  c.packed = ui.rx_input_mode & DWORD_INPUT;
  if (ui.rx_ad_channels != 1 && ui.rx_ad_channels != 2) {
    write_text(0, 4, "Can only write 1 or 2 audio channels.");
    show(0, 5, "This file has %d channels.", ui.rx_ad_channels);
    refuse_input();
    return;
  }
  c.read_bytes = c.packed ? raw18_packed_bytes(BLOCK_BYTES) : BLOCK_BYTES;
  c.bytes_per_sample = c.packed ? 3 : 2;
  show(0, 3, "Input file %s uses %d bits per sample", path.c_str(), c.packed ? 18 : 16);
  // The exchange makes sense only for I/Q data in one pair of channels with a reversed frequency
  // direction.
  c.swap_iq = replay_direction < 0 && (ui.rx_input_mode & IQ_DATA) && ui.rx_ad_channels == 2;
  if (c.swap_iq) write_text(0, 4, "The passband direction flag is set, I and Q will be exchanged");
  int32_t line = 5;
  if (c.packed) {
    write_text(0, 5, "Scanning file for largest sample.");
    if (!check_raw_calibration()) {
      show_size(0);
      close_replay_file();
      return;
    }
    RawToWavScale scale = raw_to_wav_scale(scan_largest(c));
    show(0, 7, "Headroom to saturation is a factor %d", scale.headroom);
    c.multiplier = scale.multiplier;
    if (scale.headroom > 7)
      write_text(0, 8, "The .WAV file can be written in 16 bit format (left shifted by 2)");
    else
      show(0, 8, "The input file uses %d significant bits", scale.significant_bits);
    write_text(0, 9, "Do you wish to use 24 bit .WAV format (Y/N)?");
    int32_t key;
    do {
      key = wait_key_upper();
    } while (key != 'Y' && key != 'N' && !kill_all_flag);
    if (key == 'N') c.bytes_per_sample = 2;
    // The scan has used up the file. Opening it again puts it back behind the header, which is why
    // the calibration blocks are checked, and so passed, a second time below.
    close_replay_file();
    if (open_raw_file(path.c_str()) != 0) {
      tmverr(954362);
      return;
    }
    line = 10;
  }
  int32_t channels = ui.rx_ad_channels, rate = ui.rx_ad_speed;
  if (ask_audio_file(line, channels, rate, c.bytes_per_sample) != 0) {
    audio_recording_active = 0;
    close_replay_file();
    return;
  }
  // The count starts at 48, not 0, so both the size limit and the size shown at the end include
  // those bytes.
  int64_t written = 48;
  bool failed = !check_raw_calibration();
  if (failed) show_size(48);
  double blocks = 0;
  bool last = false;
  while (!failed && !last && read_block(c, last)) {
    int32_t bytes = convert_block(c);
    show(1, 7, "%.0f ", blocks++);
    // The size is tested first, so a block that would take the total above 2147483647 is not
    // written at all.
    if (written + bytes > 2147483647 || !write_audio_recording(c.out.data(), bytes)) {
      toggle_audio_recording(0);
      write_text(0, 7, "ERROR on write. File too big?");
      failed = true;
      break;
    }
    written += bytes;
  }
  if (audio_recording_active == 1) toggle_audio_recording(0);
  if (!failed) write_text(0, 7, "Conversion sucessful.");
  show_size(written);
  write_text(5, 11, "Press any key");
  close_replay_file();
  // The recording was open only for the conversion.
  replay_state = REPLAY_LIVE;
  drain_wait_key();
}
