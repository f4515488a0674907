// The header of a raw recording, and the chunk that a replayed .wav file
// hands on to the recordings made while it plays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum RawFileMarker : int32_t {
  RAWFILE_LIVE = -1,
  RAWFILE_OLD = -2,
  RAWFILE_RCVR = -3,
  RAWFILE_AUXI = -4,
};

// A "rcvr" chunk, or the first bytes of an "auxi" chunk.
constexpr int32_t KEPT_CHUNK_BYTES = 60;
struct WavExtraChunk {
  int32_t length;
  uint8_t body[KEPT_CHUNK_BYTES];
};

// Bits of the calibration flags.
constexpr uint8_t RAW_FILTER_BLOCK = 1;
constexpr uint8_t RAW_IQ_BLOCK = 2;

struct RawFileHeader {
  int32_t marker;
  WavExtraChunk kept;  // markers -3 and -4
  double start_time;   // seconds
  double centre_mhz;
  int32_t direction;
  int32_t format_flags;
  int32_t rf_channels;
  int32_t ad_channels;
  int32_t ad_rate;
  uint8_t calibration_flags;
  bool old_layout;  // read from a header without marker, time and frequency
};

// The largest kept chunk a raw header may announce.
constexpr int32_t RAW_KEPT_CHUNK_LIMIT = 1 << 20;

// The fastest input of any receiver: the PCIe-9842 digitizer's 200 MHz
// clock undivided, at its largest clock correction (+300000 ppb). A
// recording that claims more was made by no input.
constexpr int32_t LARGEST_INPUT_RATE = 200060000;
// Why a recording's sampling rate cannot be replayed, in words; empty when
// it can.
std::string input_rate_fault(int64_t rate);

// Reads a header from the start of `file` (`file_bytes` long) up to the
// calibration flags; false when it is short or breaks a rule, with what is
// wrong in words in `fault`. A longer kept chunk is skipped past its first
// KEPT_CHUNK_BYTES.
bool read_raw_header(FILE* file, int64_t file_bytes, RawFileHeader& header, std::string* fault = nullptr);
// Writes it field by field up to the calibration flags; false on a short
// write.
bool write_raw_header(FILE* file, const RawFileHeader& header);
