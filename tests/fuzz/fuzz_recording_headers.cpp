// The readers of recordings and replay lists on arbitrary bytes: the raw
// header, the WAV header and a replay list line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/fatal.h"
#include "io/raw_header.h"
#include "io/replay.h"
#include "io/wav_files.h"

// The first byte modulo 3 picks the reader: 0 the raw header, 1 the WAV header, 2 a replay list
// line; the rest is its input. Both header readers get an in-memory stream and its byte count.
// Errors go to a hook that drops them.
static void ignore_error(int32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tmverr_hook = ignore_error;
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
    case 1: {
      FILE* f = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
      if (!f) return 0;
      if (data[0] % 3 == 0) {
        RawFileHeader h;
        read_raw_header(f, static_cast<int64_t>(bytes.size()), h);
      } else {
        WavInput in;
        read_wav_header(f, static_cast<int64_t>(bytes.size()), in);
      }
      fclose(f);
      break;
    }
    default: {
      char line[REPLAY_LINE_BYTES + 1] = {};
      // The copy stops one byte short of the array, so a long input still ends in a zero.
      if (!bytes.empty()) memcpy(line, bytes.data(), bytes.size() < REPLAY_LINE_BYTES ? bytes.size() : REPLAY_LINE_BYTES);
      parse_replay_line(line);
      break;
    }
  }
  return 0;
}
