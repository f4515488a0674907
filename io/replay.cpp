#include "io/replay.h"

#include <cmath>
#include <cstring>

#include "frame/fatal.h"

std::atomic<int32_t> replay_state{REPLAY_LIVE};
FILE* replay_file;
int32_t replay_calibration_flags;
int32_t replay_marker = RAWFILE_LIVE;
WavExtraChunk replay_kept_chunk;
double replay_start_time;
double replay_center_freq;
int32_t replay_direction = 1;
std::string replay_file_name;
int64_t replay_data_start;
int64_t replay_start_position;
double replay_blocks_read;
double replay_start_block = -1;
double replay_end_block = -1;
int32_t replay_loop;
std::atomic<int32_t> replay_paused{0};
std::string alt_parfile_name;

static bool ends_word(char c) { return c == ' ' || c == '\r' || c == '\n' || c == 0; }

int parse_replay_line(char* line) {
  size_t n = 0;
  while (!ends_word(line[n])) n++;
  if (n > static_cast<size_t>(REPLAY_PATH_CHARS)) {
    tmverr(1104);
    return 1;
  }
  char end = line[n];
  line[n] = 0;
  alt_parfile_name.clear();
  if (end != ' ') return 0;
  char* word = line + n + 1;
  while (*word == ' ') word++;
  size_t k = 0;
  while (!ends_word(word[k])) k++;
  if (k > ALT_PARFILE_CHARS) {
    tmverr(1115);
    return 1;
  }
  alt_parfile_name.assign(word, k);
  return 0;
}

FILE* open_replay_list(const char* name) {
  FILE* list = fopen(name, "rb");
  if (list) return list;
  char with_txt[64];
  snprintf(with_txt, sizeof with_txt, "%s.txt", name);
  return fopen(with_txt, "rb");
}

void replay_bytes_to_int16(uint8_t* block, int32_t bytes_read) {
  for (int32_t i = bytes_read - 1; i >= 0; i--) {
    int16_t v = static_cast<int16_t>(block[i] * 256 - 32640);
    memcpy(block + 2 * i, &v, 2);
  }
}

void replay_pcm24_to_int32(uint8_t* block, int32_t bytes_read) {
  for (int32_t i = bytes_read / 3 - 1; i >= 0; i--) {
    uint8_t* out = block + 4 * i;
    const uint8_t* in = block + 3 * i;
    out[3] = in[2];
    out[2] = in[1];
    out[1] = in[0];
    out[0] = 0;
  }
}

void replay_float_to_int32(uint8_t* block, int32_t bytes_read) {
  for (int32_t i = 0; i + 4 <= bytes_read; i += 4) {
    float f;
    memcpy(&f, block + i, 4);
    double v = std::trunc(static_cast<double>(f) * 2147483648.0);
    int32_t s = 0;
    if (v >= 2147483647.0)
      s = INT32_MAX;
    else if (v <= -2147483648.0)
      s = INT32_MIN;
    else if (v == v)
      s = static_cast<int32_t>(v);
    memcpy(block + i, &s, 4);
  }
}

void close_replay_file() {
  if (replay_file) fclose(replay_file);
  replay_file = nullptr;
}
