/*
 * Holds the state shared by the replay code, converts samples of other formats in place, and finds
 * the file to replay. open_replay_file passes .wav replay on; for raw files choose_replay_entry
 * opens the list, lets the user pick a line if asked to, and has parse_replay_line split it into a
 * path and an optional second word. The path then goes to open_raw_file. The last selection and
 * entry are remembered, so a replay can be opened again without a question.
 */
#include "io/replay.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/keyboard.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/raw18.h"
#include "io/raw_recording.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "narrowband/mix1.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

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
std::atomic<double> replay_blocks_read;
double replay_start_block = -1;
double replay_end_block = -1;
int32_t replay_loop;
std::atomic<int32_t> replay_paused{0};
int32_t replay_settings_due;

static bool ends_word(char c) { return c == ' ' || c == '\r' || c == '\n' || c == 0; }

// Ends the path in place and copies a second word to `alt_parfile_name`: "a.raw par1" leaves
// "a.raw" and stores "par1". The second word counts only after a space; after a line break the
// rest belongs to the next entry. The name is cleared first, so none is left over from an earlier
// line.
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

// Goes from the last byte to the first, because the output is twice as long and would overwrite
// bytes not yet read. `block` must have room for 2 * `bytes_read`. Bytes 0, 128 and 255 become
// -32640, 128 and 32640.
void replay_bytes_to_int16(uint8_t* block, int32_t bytes_read) {
  for (int32_t i = bytes_read - 1; i >= 0; i--) {
    int16_t v = static_cast<int16_t>(block[i] * 256 - 32640);
    memcpy(block + 2 * i, &v, 2);
  }
}

// Works backwards as the output is longer, and within a sample from the top byte down: for sample
// 0 input and output start at the same address. `block` needs a third more room than `bytes_read`.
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
    // 0.5 becomes 1073741824. 1.0 would be 2147483648, one too many, and is limited. NaN fails
    // each comparison, including the one with itself, and leaves 0.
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

// The selection of the previous call, and the entry chosen on the list.
static int32_t previous_selection;
// Negative means that the user has yet to be asked.
static int32_t chosen_entry = -1;

// One line of the list into `text` (at most `size` - 1 characters kept, the
// rest skipped); false at the end of the list.
static bool read_list_line(FILE* list, char* text, size_t size) {
  size_t n = 0;
  int c;
  while ((c = fgetc(list)) != EOF && c != '\r' && c != '\n')
    if (n + 1 < size) text[n++] = static_cast<char>(c);
  text[n] = 0;
  // A last line without a line break still counts. The second half of a CR LF pair comes back as
  // an empty line, which show_replay_list skips.
  return c != EOF || n > 0;
}

// Leaves `list` at the start of the chosen line for the caller to read. The lines are gone through
// even when the entry is already known, since that is how their positions are found.
void show_replay_list(char* line, FILE* list) {
  bool ask = chosen_entry < 0;
  if (ask) write_text(10, 0, "SELECT A NUMBER FROM THE LIST:");
  std::vector<long> starts;
  int32_t column = 0, row = 2;
  for (;;) {
    long position = ftell(list);
    if (position < 0) {
      tmverr(1118);
      return;
    }
    if (!read_list_line(list, line, REPLAY_LINE_BYTES + 1)) break;
    if (!line[0]) continue;
    char text[80];
    snprintf(text, sizeof text, "%2d:%.68s", static_cast<int>(starts.size()), line);
    write_text(column, row, text);
    starts.push_back(position);
    if (starts.size() == REPLAY_LIST_ENTRIES) break;
    if (++row > screen_last_line) {
      row = 2;
      column += 75;
      if (column + 150 > screen_last_col) break;
    }
  }
  if (starts.empty()) return;
  if (ask) chosen_entry = input_integer(42, 0, 3, 0, static_cast<int32_t>(starts.size()) - 1);
  // The list may have become shorter since the entry was chosen; its last line is taken then.
  if (chosen_entry >= static_cast<int32_t>(starts.size())) chosen_entry = static_cast<int32_t>(starts.size()) - 1;
  if (fseek(list, starts[chosen_entry], SEEK_SET) != 0) tmverr(1119);
  clear_screen();
}

const char* choose_replay_entry(const char* name, int32_t help, int32_t selection, char* line) {
  clear_screen();
  FILE* list = open_replay_list(name);
  if (!list) {
    show_help(help);
    return nullptr;
  }
  if (selection) {
    show_replay_list(line, list);
    if (kill_all_flag) {
      fclose(list);
      return nullptr;
    }
  }
  // Without a selection this reads from the top of the list, so the first entry is used. It may
  // take in several lines; parse_replay_line cuts off what follows the entry. `line` needs one
  // byte more than REPLAY_LINE_BYTES for the final zero, and the path returned points into it.
  size_t n = fread(line, 1, REPLAY_LINE_BYTES, list);
  fclose(list);
  line[n] = 0;
  if (n < 2) {
    show_help(help);
    return nullptr;
  }
  char* path = line;
  while (*path == ' ' || *path == '\r' || *path == '\n') path++;
  if (parse_replay_line(path) || kill_all_flag) return nullptr;
  return path;
}

// -1 repeats the previous selection and keeps the chosen entry; any other value forgets the entry,
// so the list asks again.
int open_replay_file(int32_t selection) {
  if (selection == -1) {
    selection = previous_selection;
  } else {
    previous_selection = selection;
    chosen_entry = -1;
  }
  if (replay_is_wav) return open_wav_file(selection);
  char line[REPLAY_LINE_BYTES + 1];
  const char* path = choose_replay_entry("adfile", 314, selection, line);
  return path ? open_raw_file(path) : 1;
}
