// Replay of recordings: the replay lists, the opener and thread Rxfi, which
// feeds a recording into the timf1 ring block by block.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/raw_header.h"

enum ReplayState : int32_t {
  REPLAY_LIVE = 0,
  REPLAY_OPEN = 2,
  REPLAY_RUN_OUT = 4,
  REPLAY_OVER = 8,
};
extern std::atomic<int32_t> replay_state;

// The recording being replayed, null when none; while the receive chain is
// allocated it stands at the calibration blocks its header announces
// (`replay_calibration_flags` bit 0 filter, bit 1 I/Q).
extern FILE* replay_file;
extern int32_t replay_calibration_flags;
// What its header said: the marker and the chunk a .wav file hands on,
// the start time (seconds since 1970, or of the day), the centre frequency
// (MHz) and the frequency direction.
extern int32_t replay_marker;
extern WavExtraChunk replay_kept_chunk;
extern double replay_start_time;
extern double replay_center_freq;
extern int32_t replay_direction;
constexpr size_t REPLAY_PATH_CHARS = 100;
// Its name, shown in the per-mode menu and the playback editor.
extern std::string replay_file_name;
// Stream positions of the first data block and of the chosen start.
extern int64_t replay_data_start;
extern int64_t replay_start_position;
// Blocks read since the start; where to start (negative: the first data
// block) and to stop (-1 or any value up to 0: at the end of the file).
extern std::atomic<double> replay_blocks_read;
extern double replay_start_block;
extern double replay_end_block;
// 1: start again at the end (the replay flags of the mode's parameter file).
extern int32_t replay_loop;
// Toggled by a key of the running mode.
extern std::atomic<int32_t> replay_paused;
// 1 while the replayed recording is plain audio: the frequency box is
// neither read nor made.
extern int32_t audio_replay;
// The replay's choices of the mode's parameter file: a stereo .wav read as
// I/Q and with the frequency scale inverted; the corrections in parts per
// billion.
extern int32_t replay_wav_iq;
extern int32_t replay_wav_invert;
extern int32_t replay_freq_ppb;
extern int32_t replay_rate_ppb;
// 1 from each opening of a recording until the mode's parameters have taken
// its replay settings and applied the corrections. A mode start reads the
// parameters twice, and a recording chosen once is not asked about again.
extern int32_t replay_settings_due;

// The longest line a replay list may hold, and its most entries.
constexpr int32_t REPLAY_LINE_BYTES = 256;
constexpr int32_t REPLAY_LIST_ENTRIES = 256;

// 0 when a recording is open and its header read, 1 otherwise. 0 takes the
// list's first entry, another value shows the list, -1 repeats the previous
// call's choice.
int open_replay_file(int32_t selection);
// The selection screen; leaves `list` at the chosen entry.
void show_replay_list(char* line, FILE* list);
// Ends the path in `line` at its first blank and copies the next word into
// `alt_parfile_name`. 0, or 1 after a fatal error for a word too long.
int parse_replay_line(char* line);
// The list to read: "<name>" or else "<name>.txt"; null when neither opens.
FILE* open_replay_list(const char* name);
// The path of the chosen entry of the list `name` (its help entry `help`
// when it is missing or empty), kept in `line`; null when none was chosen.
const char* choose_replay_entry(const char* name, int32_t help, int32_t selection, char* line);

void run_raw_replay_thread();

// The conversions of the stored sample formats into timf1 samples, in
// place; each takes what one read brought.
// 8-bit unsigned bytes to int16 (b * 256 - 32640), from the end.
void replay_bytes_to_int16(uint8_t* block, int32_t bytes_read);
// 3-byte samples to 4-byte samples with a zero low byte, from the end.
void replay_pcm24_to_int32(uint8_t* block, int32_t bytes_read);
// Floats of [-1, 1) to int32 (value * 2^31); values outside are held at the
// ends of the range, NaN becomes 0.
void replay_float_to_int32(uint8_t* block, int32_t bytes_read);

// The longest alternative mode parameter file name a list line may give.
constexpr size_t ALT_PARFILE_CHARS = 99;

// Closes the recording when one is open.
void close_replay_file();
