// Replay of recordings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// 0 live input, 2 a recording is open, 4 its end was reached and the
// processing runs out, 8 the replay is over.
extern int32_t replay_state;
// The recording being replayed; null when none.
extern std::FILE* replay_file;
// Its name, shown in the per-mode menu.
extern char replay_file_name[256];
// The alternative parameter file named on the chosen replay-list line;
// empty when none.
extern std::string alt_parfile_name;

void run_raw_replay_thread();
// 0 when a recording is open and its header read, 1 otherwise. Selection 0
// takes the list's first entry, other values show the selection screen.
int open_replay_file(int selection);
// Closes the recording when one is open.
void close_replay_file();
