// Replay of recordings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

void run_raw_replay_thread();
// 0 the first entry of the replay list, -1 the previous selection, other
// values the selection screen; 1 when nothing was opened, else 0.
int32_t open_replay_file(int32_t selection);
// Closes the recording when one is open.
void close_replay_file();

// Blocks read since the start of the file or of the start position.
extern double replay_blocks_read;
// The alternative parameter file named on the chosen replay-list line;
// empty when none.
extern std::string alt_parfile_name;

// 0 live input, 2 a recording is replayed, 4 its end is being run out, 8
// the replay is over.
extern std::atomic<int32_t> replay_state;
// The recording being replayed, its name and its start (seconds since 1970).
// While the receive chain is allocated the stream stands at the calibration
// blocks its header announces (`replay_calibration_flags` bit 0 filter,
// bit 1 I/Q).
extern FILE* replay_file;
extern std::string replay_file_name;
extern double replay_start_time;
extern int32_t replay_calibration_flags;
// Stream positions of the first data block and of the start that the
// playback editor chose.
extern int64_t replay_data_start;
extern int64_t replay_start_position;
// Input blocks skipped at the start (negative: start at the first data
// block) and the block after which the replay stops (-1: at the end).
extern double replay_start_block;
extern double replay_end_block;
// The replay's choices: repeat endlessly; a stereo .wav read as I/Q and with
// the frequency scale inverted; the corrections in parts per billion.
extern int32_t replay_repeat;
extern int32_t replay_wav_iq;
extern int32_t replay_wav_invert;
extern int32_t replay_freq_ppb;
extern int32_t replay_rate_ppb;
// The recording's centre frequency, MHz.
extern double replay_center_freq;

// Toggled by a key of the running mode: the replay holds while it is set.
extern std::atomic<int32_t> replay_paused;
// 1 while the replayed recording is plain audio: the frequency box is
// neither read nor made.
extern int32_t audio_replay;
