/*
 * Stores and loads the two kinds of calibration block, both built as a ten-word header, the
 * values, and the header again as a trailer. A loader picks its stream with open_source, checks
 * the header against the current input before it allocates anything, then reads the values and
 * hands them to the routines that install the correction. The trailer check reveals a block that
 * was cut off or damaged. A file that is absent or does not match the input leads to default
 * corrections, while a bad block inside a recording is a fatal error. The input mode, rates and
 * floats_per_bin must be set before a load.
 */
#include "wideband/calibration_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/network.h"
#include "io/replay.h"
#include "wideband/calibration.h"
#include "wideband/fft1_corrections.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

int32_t filter_corr_file_points;
int32_t filter_corr_file_n;
int32_t iq_corr_segments;
float* iq_corr_segment_data;
int32_t corr_orientation = 1;

namespace {

constexpr int32_t HEADER_WORDS = 10;
// Lies just below the largest finite float, about 3.4e38, so infinities fail the test as well.
constexpr float IQ_VALUE_LIMIT = 3e38f;

// Little-endian words and floats, whatever the host.
uint32_t load_le32(const uint8_t* p) {
  // The bytes are widened to unsigned before the shift; as plain int, a top byte of 128 or more
  // would be shifted into the sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Reads `count` 32-bit values; false on a short read.
bool read_le(std::FILE* file, void* values, size_t count) {
  uint8_t chunk[4096];
  uint8_t* out = static_cast<uint8_t*>(values);
  while (count > 0) {
    // Values pass through a buffer of 1024 words at a time. On a short read, the chunks before it
    // have already been stored in `values`, so the caller must discard the contents.
    size_t n = std::min(count, sizeof chunk / 4);
    if (std::fread(chunk, 4, n, file) != n) return false;
    for (size_t i = 0; i < n; i++) {
      uint32_t v = load_le32(chunk + 4 * i);
      std::memcpy(out + 4 * i, &v, 4);
    }
    out += 4 * n;
    count -= n;
  }
  return true;
}

bool write_le(std::FILE* file, const void* values, size_t count) {
  uint8_t chunk[4096];
  const uint8_t* in = static_cast<const uint8_t*>(values);
  while (count > 0) {
    size_t n = std::min(count, sizeof chunk / 4);
    for (size_t i = 0; i < n; i++) {
      uint32_t v;
      // Copying by memcpy takes the bit pattern of a float without breaking the aliasing rules,
      // and the caller's array stays unchanged.
      std::memcpy(&v, in + 4 * i, 4);
      store_le32(chunk + 4 * i, v);
    }
    if (std::fwrite(chunk, 4, n, file) != n) return false;
    in += 4 * n;
    count -= n;
  }
  return true;
}

// Bytes from the current position to the end, -1 when the stream cannot tell.
int64_t bytes_left(std::FILE* file) {
  long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  // The position is put back so that the next read continues right behind the header.
  if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

// An unknown length counts as fitting; a stream that is too short is then noticed by the read
// itself.
bool fits(int64_t bytes, int64_t available) { return available < 0 || bytes <= available; }

// The stream a block is read from: the replayed recording when its header
// announces the block, else the calibration file.
struct CalSource {
  std::FILE* file = nullptr;
  // True means that the handle is borrowed from the replay and must stay open, so close_source
  // merely forgets it.
  bool recording = false;
};

CalSource open_source(int32_t flag_bit, void (*make_name)(char*)) {
  CalSource source;
  if (replay_state == 2 && replay_file != nullptr && (replay_calibration_flags & flag_bit)) {
    source.file = replay_file;
    source.recording = true;
    return source;
  }
  char name[32];
  make_name(name);
  // The result may be null when the file does not exist. Callers test for that and fall back to
  // defaults.
  source.file = std::fopen(name, "rb");
  return source;
}

void close_source(CalSource& source) {
  if (source.file != nullptr && !source.recording) std::fclose(source.file);
  source.file = nullptr;
}

bool same_words(const void* a, const void* b) { return std::memcmp(a, b, HEADER_WORDS * 4) == 0; }

}  // namespace

int32_t copy_mode_parfile_stem(char* buffer) {
  // The mode is clamped to the table, so an out-of-range mode picks the first or last name.
  const char* stem = mode_par_file_names[std::clamp(rx_mode, 0, MODE_COUNT - 1)];
  int32_t length = static_cast<int32_t>(std::strlen(stem));
  std::memcpy(buffer, stem, length);
  buffer[length] = '_';
  buffer[length + 1] = 0;
  // The length leaves out the terminator, so it is also the position where the caller appends the
  // next part.
  return length + 1;
}

void append_corr_suffix(char* buffer, int32_t position) {
  // Five bytes include the terminator. The prefix is overwritten in place, so a stem of the form
  // abc_x ends up as dsp_x_corr; the stem needs at least three characters.
  std::memcpy(buffer + position, "corr", 5);
  std::memcpy(buffer, "dsp", 3);
}

void make_filtercorr_filename(char* buffer) { append_corr_suffix(buffer, copy_mode_parfile_stem(buffer)); }

void make_iqcorr_filename(char* buffer) {
  int32_t position = copy_mode_parfile_stem(buffer);
  // No terminator is written here; the suffix appended two characters further on supplies it.
  std::memcpy(buffer + position, "iq", 2);
  append_corr_suffix(buffer, position + 2);
}

bool filter_header_usable(const FilterCorrHeader& h, int64_t available) {
  // The cast makes negative modes large, so one comparison rejects both ends of the range.
  if (static_cast<uint32_t>(h.mode) > 10) return false;
  if ((h.input_flags & IQ_DATA) != (ui.rx_input_mode & IQ_DATA)) return false;
  // The rates agree within 0.05 %; computed so that no value can overflow.
  double stored = h.sample_rate;
  double current = ui.rx_ad_speed;
  if (stored <= 0 || current <= 0) return false;
  // The difference is taken as a percentage of the mean. 48000 against 48020 gives about 0.042 and
  // passes, 48025 gives about 0.052 and is refused.
  if (std::fabs((stored - current) * 200 / (stored + current)) > 0.05) return false;
  if (h.rf_channels != ui.rx_rf_channels) return false;
  if (h.reserved8 != 0 || h.reserved9 != 0) return false;
  // Sizes the installation can handle and the file really holds.
  int32_t points;
  if (h.reduced_points == 0) {
    // The exponent is checked before the shift uses it, because shifting by a wild value from the
    // file would be undefined. The accepted range is 8 to 65536 points.
    if (h.size_log2 < 3 || h.size_log2 > 16 || h.points != (1 << h.size_log2)) return false;
    points = h.points;
  } else {
    // A time-form block may have any size in this range; it need not be a power of two.
    if (h.reduced_points < 8 || h.reduced_points > FILTER_CORR_MAX_POINTS) return false;
    points = h.reduced_points;
  }
  // The trailer is not counted: a short one is caught when it is read.
  int64_t data_bytes = int64_t{points} * (4 * floats_per_bin + 4);
  // A point holds floats_per_bin correction floats and one amplitude. With four floats per bin,
  // 1024 points need 1024 x 20 = 20480 bytes.
  return fits(data_bytes, available);
}

bool iq_header_usable(const IqCorrHeader& h) {
  // The sample rate must match exactly here, unlike the tolerance that the filter header gets.
  return h.iq_flag == (ui.rx_input_mode & IQ_DATA) && h.sample_rate == ui.rx_ad_speed &&
         h.rf_channels == ui.rx_rf_channels && h.magic == IQCORR_MAGIC && h.segments > 0;
}

void normalise_filter_corr(float* destination) {
  const int32_t n = floats_per_bin;
  const int32_t total = fft1_size * n;
  // The factor cancels for a channel that has power, since the later division by its RMS value
  // contains it too. A skipped channel keeps it.
  for (int32_t i = 0; i < total; i++) destination[i] = 1e9f * fft1_filter_corr[i];
  double w_sum = 0;
  double power[2] = {0, 0};
  for (int32_t k = 0; k < fft1_size; k++) {
    // Bins are weighted by the square of their amplitude, so strong parts of the passband dominate
    // the mean. Two bins of equal weight with powers 4 and 16 give an RMS value of about 3.16, by
    // which the channel is divided.
    float w = fft1_filter_ampl[k] * fft1_filter_ampl[k];
    w_sum += w;
    for (int32_t c = 0; c < n / 2; c++) {
      float re = destination[k * n + 2 * c];
      float im = destination[k * n + 2 * c + 1];
      power[c] += w * (re * re + im * im);
    }
  }
  for (int32_t c = 0; c < n / 2; c++) {
    double r = w_sum > 0 ? std::sqrt(power[c] / w_sum) : 0;
    // A channel without power stays as it is rather than turning into NaN.
    if (!(r > 0) || !std::isfinite(r)) continue;
    for (int32_t k = 0; k < fft1_size; k++) {
      destination[k * n + 2 * c] = static_cast<float>(destination[k * n + 2 * c] / r);
      destination[k * n + 2 * c + 1] = static_cast<float>(destination[k * n + 2 * c + 1] / r);
    }
  }
}

void save_filter_corr(int32_t count) {
  char name[32];
  make_filtercorr_filename(name);
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    tmverr(1144);
    return;
  }
  const int32_t n = floats_per_bin;
  FilterCorrHeader h{};
  h.mode = rx_mode;
  h.input_flags = ui.rx_input_mode;
  h.fft1_version = genparm[GENPARM_FIRST_FFT_VERSION];
  h.sample_rate = ui.rx_ad_speed;
  h.rf_channels = ui.rx_rf_channels;
  // The header starts zeroed, so reduced_points stays 0 both here and for a count of zero. The
  // reader then takes either block as the frequency form.
  if (count < 0) {
    h.size_log2 = cal_n;
    h.points = cal_size;
  } else {
    h.size_log2 = fft1_n;
    h.points = fft1_size;
    h.reduced_points = count;
  }
  bool ok = write_le(file, &h, HEADER_WORDS);
  if (count == 0) {
    // Normalising into a work array leaves the installed correction untouched.
    std::vector<float> work(static_cast<size_t>(fft1_size) * n);
    normalise_filter_corr(work.data());
    ok = ok && write_le(file, work.data(), work.size());
    ok = ok && write_le(file, fft1_filter_ampl, fft1_size);
  } else if (count > 0) {
    std::vector<float> ampl(count);
    // The amplitudes exist at fft1 size, so they are resampled to the number of points in the time
    // response they accompany.
    resample_amplitude_linear(fft1_size, fft1_filter_ampl, count, ampl.data());
    ok = ok && write_le(file, pulse_time, static_cast<size_t>(count) * n);
    ok = ok && write_le(file, ampl.data(), count);
  } else {
    ok = ok && write_le(file, cal_result_corr, static_cast<size_t>(cal_size) * n);
    ok = ok && write_le(file, cal_result_ampl, cal_size);
  }
  ok = ok && write_le(file, &h, HEADER_WORDS);
  // Buffered data may not reach the disk until the file is closed, so a failing close counts as a
  // failed save.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) tmverr(1145);
}

void load_filter_corr() {
  corr_orientation = 1;
  if (ui.rx_ad_device_no == RXDEV_NETWORK && (ui.network_flag & NET_RECEIVE_TIMF2)) {
    set_default_filter_corr();
    return;
  }
  CalSource source = open_source(1, make_filtercorr_filename);
  if (source.file == nullptr) {
    set_default_filter_corr();
    return;
  }
  // A block that cannot be used: fatal inside a recording, the flat
  // default for a file.
  auto refuse = [&]() {
    // Ends just the lambda: the loader must return by itself after calling it. tmverr comes back
    // to its caller as well.
    if (source.recording) {
      tmverr(1059);
      return;
    }
    close_source(source);
    set_default_filter_corr();
  };
  FilterCorrHeader h;
  // The header fields are examined only after a complete read, and the remaining bytes are
  // measured from behind the header.
  if (!read_le(source.file, &h, HEADER_WORDS) || !filter_header_usable(h, bytes_left(source.file))) {
    refuse();
    return;
  }
  const int32_t n = floats_per_bin;
  const bool reduced = h.reduced_points != 0;
  const int32_t points = reduced ? h.reduced_points : h.points;
  // One allocation holds the corrections of all points, followed by one amplitude per point.
  float* buffer = static_cast<float*>(std::malloc(static_cast<size_t>(points) * (4 * n + 4)));
  if (buffer == nullptr) {
    close_source(source);
    tmverr(reduced ? 1292 : 1143);
    return;
  }
  float* response = buffer;
  float* amplitudes = buffer + static_cast<size_t>(points) * n;
  if (!read_le(source.file, response, static_cast<size_t>(points) * n) ||
      !read_le(source.file, amplitudes, points)) {
    std::free(buffer);
    refuse();
    return;
  }
  if (reduced) {
    // The size is rounded because the log2 on the next line needs a power of two; the exact point
    // count still goes to the installer.
    filter_corr_file_points = round_to_power_of_two(points);
    filter_corr_file_n = log2_of_power_of_two(filter_corr_file_points);
    install_filter_corr(points, response, amplitudes);
  } else {
    filter_corr_file_n = h.size_log2;
    filter_corr_file_points = h.points;
    convert_and_install_filter_corr(h.size_log2, h.points, response, amplitudes);
  }
  // Installing can end with the stop flag set. The trailer is then not examined, but the buffer
  // and the stream are still released.
  if (kill_all_flag) {
    std::free(buffer);
    close_source(source);
    return;
  }
  FilterCorrHeader trailer;
  bool trailer_ok = read_le(source.file, &trailer, HEADER_WORDS) && same_words(&trailer, &h);
  const bool recording = source.recording;
  close_source(source);
  std::free(buffer);
  // The correction is already installed by now, so a bad trailer is reported without undoing it.
  if (!trailer_ok) tmverr(recording ? 1198 : 1052);
}

void load_iq_corr() {
  // The correction applies to I/Q input that is not digital; other modes leave without touching
  // the table.
  if (!(ui.rx_input_mode & IQ_DATA) || (ui.rx_input_mode & DIGITAL_IQ)) return;
  CalSource source = open_source(2, make_iqcorr_filename);
  if (source.file == nullptr) {
    clear_iq_corr();
    return;
  }
  IqCorrHeader h;
  if (!read_le(source.file, &h, HEADER_WORDS)) {
    close_source(source);
    tmverr(1060);
    return;
  }
  // A complete header that does not match just clears the correction when it comes from a file,
  // whereas a header cut short is fatal from either source.
  if (!iq_header_usable(h)) {
    if (source.recording) {
      tmverr(1060);
      return;
    }
    close_source(source);
    clear_iq_corr();
    return;
  }
  const int32_t n = floats_per_bin;
  // Computed in 64 bits because the segment count comes from the file and is only known to be
  // positive. Eight segments with four floats per bin make 128 values, or 512 bytes.
  const int64_t values = int64_t{4} * h.segments * n;
  // A block longer than the stream is a short read; find that out before
  // asking for the memory.
  if (!fits(4 * values, bytes_left(source.file))) {
    close_source(source);
    tmverr(1053);
    return;
  }
  iq_corr_segments = h.segments;
  // This memory belongs to the loader, which frees it and nulls the global. During calibration the
  // same pointer refers to the calibration block, so a load must not run while that block exists.
  iq_corr_segment_data = static_cast<float*>(std::malloc(static_cast<size_t>(values) * 4));
  if (iq_corr_segment_data == nullptr) {
    close_source(source);
    tmverr(1171);
    return;
  }
  auto release = [&]() {
    std::free(iq_corr_segment_data);
    iq_corr_segment_data = nullptr;
    close_source(source);
  };
  if (!read_le(source.file, iq_corr_segment_data, static_cast<size_t>(values))) {
    release();
    tmverr(1053);
    return;
  }
  for (int64_t i = 0; i < values; i++) {
    float v = iq_corr_segment_data[i];
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(v <= IQ_VALUE_LIMIT && v >= -IQ_VALUE_LIMIT)) {
      release();
      tmverr(1202);
      return;
    }
  }
  IqCorrHeader trailer;
  if (!read_le(source.file, &trailer, HEADER_WORDS) || !same_words(&trailer, &h)) {
    release();
    tmverr(1053);
    return;
  }
  close_source(source);
  // Has to come before the free, because the table is built from the segment data.
  build_iq_corr_table();
  std::free(iq_corr_segment_data);
  iq_corr_segment_data = nullptr;
  // What memory holds is what the file holds: nothing new to save, and
  // not the cleared state an earlier mode may have left.
  iq_corr_ram_state = -1;
}

void write_iq_corr_file() {
  const int32_t n = floats_per_bin;
  const size_t values = static_cast<size_t>(4) * iq_corr_segments * n;
  // All values are tested before the file is opened. Opening for writing empties an existing file,
  // so a bad value found later would cost the old calibration.
  for (size_t i = 0; i < values; i++) {
    float v = iq_corr_segment_data[i];
    if (!(v <= IQ_VALUE_LIMIT && v >= -IQ_VALUE_LIMIT)) {
      tmverr(1225);
      return;
    }
  }
  char name[32];
  make_iqcorr_filename(name);
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    tmverr(1087);
    return;
  }
  IqCorrHeader h{};
  h.segments = iq_corr_segments;
  h.iq_flag = ui.rx_input_mode & IQ_DATA;
  h.sample_rate = ui.rx_ad_speed;
  h.rf_channels = ui.rx_rf_channels;
  h.magic = IQCORR_MAGIC;
  bool ok = write_le(file, &h, HEADER_WORDS) && write_le(file, iq_corr_segment_data, values) &&
            write_le(file, &h, HEADER_WORDS);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    tmverr(1116);
    return;
  }
  // Reached after a complete write, so a failed save leaves the previous state in place.
  iq_corr_ram_state = -1;
}
