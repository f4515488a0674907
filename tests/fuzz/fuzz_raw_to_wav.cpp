// Arbitrary bytes as the raw recording given to the raw to WAV converter,
// converted into a .wav file in the scratch directory. The converter must
// neither crash nor read outside its blocks, and a .wav file it finishes
// must give its true length in its header.
//
// The first byte answers the converter's question for 18-bit recordings
// (bit 0: 24-bit output).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "io/replay.h"
#include "io/wav_files.h"
#include "fuzz_support.h"

static bool prepare() {
  enter_scratch_dir("tamrel_fuzz_raw_to_wav");
  make_fuzz_screen();
  return true;
}

// The RIFF length of a .wav file against its size; true when there is none.
static bool riff_length_true(const char* path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return true;
  std::FILE* file = std::fopen(path, "rb");
  uint8_t head[8] = {};
  const bool read = file != nullptr && std::fread(head, 1, 8, file) == 8;
  if (file != nullptr) std::fclose(file);
  if (!read) return false;
  const uint32_t riff = head[4] | head[5] << 8 | head[6] << 16 | uint32_t{head[7]} << 24;
  return std::memcmp(head, "RIFF", 4) == 0 && riff == size - 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (size == 0) return 0;
  if (!write_input_file("r", data + 1, size - 1)) return 0;
  // The input's name, the answer and the output's name; a 16-bit recording
  // is not asked and takes the answer as the first letter of the name.
  const char answer = (data[0] & 1) ? 'Y' : 'N';
  // Every key takes a millisecond: the names are short.
  run_with_keys(std::string("r\n") + answer + "o\n", convert_raw_to_wav);
  const std::string outputs[2] = {"o.wav", std::string(1, answer) + "o.wav"};
  for (const std::string& output : outputs) {
    if (!riff_length_true(output.c_str())) __builtin_trap();
    std::filesystem::remove(output);
  }
  close_replay_file();
  replay_state = REPLAY_LIVE;
  return 0;
}
