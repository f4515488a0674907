// Replay of recordings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

void run_raw_replay_thread();

// The alternative parameter file named on the chosen replay-list line;
// empty when none.
extern std::string alt_parfile_name;

// 0 live input, 2 a recording is replayed, 4 its end is being run out, 8
// the replay is over.
extern std::atomic<int32_t> replay_state;
// The recording being replayed, its name and its start (seconds since 1970).
extern FILE* replay_file;
extern std::string replay_file_name;
extern double replay_start_time;
// Stream positions of the first data block and of the start that the
// playback editor chose.
extern int64_t replay_data_start;
extern int64_t replay_start_position;
// Input blocks skipped at the start (negative: start at the first data
// block) and the block after which the replay stops (-1: at the end).
extern double replay_start_block;
extern double replay_end_block;
