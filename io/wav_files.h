// WAV files: the replay opener, the audio-output recording and the raw to
// WAV converter.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/raw_header.h"

// The header of a written file: 44 bytes, and 8 + the body with a kept chunk.
constexpr int32_t WAV_HEADER_BYTES = 44;
constexpr int32_t WAV_HEADER_MAX_BYTES = WAV_HEADER_BYTES + 8 + KEPT_CHUNK_BYTES;
// The length a file is written with until it is complete.
constexpr uint32_t WAV_OPEN_LENGTH = 2147483647u;

// Builds the header for a file of `file_length` bytes; the kept chunk is
// written for markers -3 ("rcvr") and -4 ("auxi"), null or another marker
// writes none. Returns its length.
int32_t make_wav_header(uint8_t* out, int32_t channels, int32_t rate, int32_t bytes_per_sample,
                        int32_t marker, const WavExtraChunk* kept, uint32_t file_length);

// What a .wav file's header tells the replay, or what is wrong with it.
struct WavInput {
  RawFileHeader header;  // marker, kept chunk, start time, centre, channels, rate, format flags
  int32_t freq_from_input;
  std::string fault;  // in words, when the header failed
};
// The largest "auxi" chunk taken; its text form is searched whole.
constexpr int32_t WAV_AUXI_LIMIT = 1 << 20;
// Reads the header of `file` (`file_bytes` long) and leaves it at the first
// sample. 0, or the stage at which the header failed (`input.fault` says
// why).
int32_t read_wav_header(FILE* file, int64_t file_bytes, WavInput& input);

// 1 recording, 0 off, -1 the last start failed.
extern std::atomic<int32_t> audio_recording_active;
// Record only while the squelch is open.
extern std::atomic<int32_t> audio_squelch_only;

// 0 when a .wav recording of the list "adwav" is open at its first sample
// and the input settings follow it; 1 otherwise.
int open_wav_file(int32_t selection);
// The header of the audio file: 1 at its start with the largest lengths,
// 0 patched with the true lengths.
void write_wav_header(int32_t at_start);
// Starts (asking for the file from text line `line` on) or ends the
// recording of the RX output.
void toggle_audio_recording(int32_t line);
// The file-name prompt over a saved area from text line `line` on, then
// start_audio_file with this format; 0 when the recording runs.
int32_t ask_audio_file(int32_t line, int32_t channels, int32_t rate, int32_t bytes_per_sample);
// Creates the audio file with this format and writes its first header; 0,
// or 1 (state -1) after the message from text line `line` on.
int32_t start_audio_file(const std::string& path, int32_t line, int32_t channels, int32_t rate,
                         int32_t bytes_per_sample);
// One block of the RX output into the recording while it runs; false when
// the write failed.
bool write_audio_recording(const void* data, int32_t bytes);
// The main-menu converter; returns when done or skipped.
void convert_raw_to_wav();

// The converter's scale for 18-bit recordings from the largest |sample|:
// the headroom factor to full scale, the multiplier for 16-bit output (8
// when the headroom exceeds 7) and the significant bits the file uses.
struct RawToWavScale {
  int32_t headroom;
  int32_t multiplier;
  int32_t significant_bits;
};
RawToWavScale raw_to_wav_scale(int64_t largest);
// 32-bit samples to output bytes: the upper 24 bits, or the upper 16 bits
// of the sample times the multiplier (held at full scale).
void wav_samples_24(const int32_t* in, int32_t samples, uint8_t* out);
void wav_samples_16(const int32_t* in, int32_t samples, int32_t multiplier, uint8_t* out);
// Exchanges the two values of every frame (I and Q).
void swap_frame_values(uint8_t* data, int32_t frames, int32_t bytes_per_value);
